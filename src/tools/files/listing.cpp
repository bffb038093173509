#include "tools/files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <memory>

#include "base/text.h"

namespace brimvale::tools::files {

namespace {

constexpr std::size_t kMaxListed = 60;
constexpr std::size_t kMaxMatches = 15;
constexpr std::size_t kMaxQueryChars = 100;
constexpr std::size_t kMaxExamined = 25'000;
constexpr int kMaxDepth = 6;

// Most names are ASCII; they skip the full Unicode mapping, which gives the same result for them.
std::string lowered_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) return to_lower_full(name);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string local_minutes(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

}  // namespace

Json file_entry_json(const FileEntry& entry) {
    Json j;
    j["path"] = entry.path;
    j["kind"] = entry.folder ? "folder" : "file";
    j["size_kb"] = entry.size_kb ? Json(*entry.size_kb) : Json(nullptr);
    j["modified"] = entry.modified;
    return j;
}

std::optional<FileEntry> describe_entry(const MainFolders& roots, const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    struct stat own {};
    const bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    FileEntry entry;
    entry.path = tool_path_of(roots, path);
    entry.folder = S_ISDIR(st.st_mode) && !link;
    if (S_ISREG(st.st_mode) && !link) entry.size_kb = (static_cast<std::uint64_t>(st.st_size) + 1023) / 1024;
    entry.modified = local_minutes(st.st_mtim.tv_sec);
    return entry;
}

Result<FolderListing, FileToolError> list_folder_entries(const MainFolders& roots, std::string_view path) {
    BRIMVALE_TRY(auto folder, resolve_existing(roots, path));
    if (!is_folder(folder)) return fail(file_error(FileToolErrorKind::NotAFolder));
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return fail(file_error(FileToolErrorKind::WindowsFailed));

    struct Listed {
        bool folder;
        std::string key;
        fs::path path;
    };
    std::vector<Listed> listed;
    while (auto* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || same_ascii_name(name, "desktop.ini")) continue;
        fs::path full = folder / name;
        listed.push_back({is_folder(full), to_lower_full(name), std::move(full)});
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.folder != b.folder) return a.folder;
        return a.key < b.key;
    });

    FolderListing out;
    out.total = listed.size();
    for (std::size_t i = 0; i < listed.size() && i < kMaxListed; ++i)
        if (auto entry = describe_entry(roots, listed[i].path)) out.items.push_back(std::move(*entry));
    return out;
}

Result<std::vector<FileEntry>, FileToolError> find_matching_entries(const MainFolders& roots, std::string_view name,
                                                                    const std::optional<std::string>& within) {
    const std::string trimmed = trim_white_space(name);
    if (trimmed.empty() || scalar_count(trimmed) > kMaxQueryChars)
        return fail(file_error(FileToolErrorKind::PathNotAllowed));

    std::deque<std::pair<fs::path, int>> queue;
    if (within) {
        BRIMVALE_TRY(auto start, resolve_existing(roots, *within));
        queue.emplace_back(std::move(start), 0);
    } else {
        for (const auto& r : roots) queue.emplace_back(r.path, 0);
    }
    const auto words = split_white_space(to_lower_full(trimmed));

    struct Match {
        fs::path path;
        std::optional<std::int64_t> mtime;
        std::int64_t mtime_ns = 0;
    };
    std::vector<Match> matches;
    std::size_t examined = 0;
    bool done = false;
    while (!queue.empty() && !done) {
        auto [folder, depth] = std::move(queue.front());
        queue.pop_front();
        DirHandle dir(::opendir(folder.c_str()));
        if (!dir) continue;
        const int fd = ::dirfd(dir.get());
        while (auto* e = ::readdir(dir.get())) {
            std::string_view entry_name = e->d_name;
            if (entry_name == "." || entry_name == "..") continue;
            if (++examined > kMaxExamined) {
                done = true;
                break;
            }
            unsigned char type = e->d_type;
            struct stat st {};
            bool have_stat = false;
            if (type == DT_UNKNOWN) {
                have_stat = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                if (have_stat) type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_LNK) continue;  // neither matched nor entered

            const std::string lowered = lowered_name(entry_name);
            bool hit = std::all_of(words.begin(), words.end(),
                                   [&](const std::string& w) { return lowered.find(w) != std::string::npos; });
            if (hit) {
                Match m{folder / entry_name, std::nullopt, 0};
                if (!have_stat) have_stat = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                if (have_stat) {
                    m.mtime = st.st_mtim.tv_sec;
                    m.mtime_ns = st.st_mtim.tv_nsec;
                }
                matches.push_back(std::move(m));
            }
            if (type == DT_DIR && depth < kMaxDepth && !entry_name.starts_with('.') && lowered != "appdata" &&
                lowered != "node_modules" && lowered != "$recycle.bin")
                queue.emplace_back(folder / entry_name, depth + 1);
        }
    }

    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.mtime.has_value() != b.mtime.has_value()) return a.mtime.has_value();
        if (!a.mtime) return false;
        if (*a.mtime != *b.mtime) return *a.mtime > *b.mtime;
        return a.mtime_ns > b.mtime_ns;
    });
    std::vector<FileEntry> out;
    for (std::size_t i = 0; i < matches.size() && i < kMaxMatches; ++i)
        if (auto entry = describe_entry(roots, matches[i].path)) out.push_back(std::move(*entry));
    return out;
}

}  // namespace brimvale::tools::files
