#include "platform/user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "base/text.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/unique_fd.h"

namespace brimvale::platform {

namespace {

// The user-dirs file holds a line per folder: far less than this.
constexpr std::size_t kUserDirsLimit = 64 * 1024;

struct KnownFolder {
    std::string_view label;
    std::string_view key;
    std::string_view fallback;  // under home
};

constexpr std::array<KnownFolder, 6> kKnownFolders{{
    {"Desktop", "XDG_DESKTOP_DIR", "Desktop"},
    {"Documents", "XDG_DOCUMENTS_DIR", "Documents"},
    {"Downloads", "XDG_DOWNLOAD_DIR", "Downloads"},
    {"Pictures", "XDG_PICTURES_DIR", "Pictures"},
    {"Music", "XDG_MUSIC_DIR", "Music"},
    {"Videos", "XDG_VIDEOS_DIR", "Videos"},
}};

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

struct XdgValue {
    bool under_home = false;  // written as "$HOME/..."
    std::string path;
};

// The quoted value of one line, unescaped as a shell would inside double quotes; nothing when the
// line is malformed or asks for an expansion other than a leading $HOME.
std::optional<XdgValue> quoted_value(std::string_view s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    s.remove_prefix(1);
    XdgValue value;
    std::string& out = value.path;
    if (s.starts_with("$HOME") && (s.size() == 5 || s[5] == '/' || s[5] == '"')) {
        value.under_home = true;
        s.remove_prefix(5);
    }
    while (!s.empty()) {
        char c = s.front();
        s.remove_prefix(1);
        if (c == '"') {
            s = skip_blanks(s);
            if (!s.empty() && s.front() != '#') return std::nullopt;
            // Only "$HOME/..." and absolute paths have a meaning.
            if (!value.under_home && !out.starts_with('/')) return std::nullopt;
            return value;
        }
        if (c == '\\' && !s.empty() && std::string_view("\"\\$`").find(s.front()) != std::string_view::npos) {
            out += s.front();
            s.remove_prefix(1);
            continue;
        }
        if (c == '$' || c == '`') return std::nullopt;
        out += c;
    }
    return std::nullopt;  // no closing quote
}

// The last well-formed value for `key`, as a shell sourcing the file would keep it.
std::optional<XdgValue> find_value(std::string_view text, std::string_view key) {
    std::optional<XdgValue> found;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = skip_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with(key)) continue;
        line = skip_blanks(line.substr(key.size()));
        if (line.empty() || line.front() != '=') continue;
        if (auto value = quoted_value(skip_blanks(line.substr(1)))) found = std::move(value);
    }
    return found;
}

std::filesystem::path without_trailing_separator(std::filesystem::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Links resolved as far as the path exists; the rest as written.
std::filesystem::path resolved(const std::filesystem::path& p) {
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(p, ec);
    return without_trailing_separator(ec ? p : real);
}

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    auto p = path.begin();
    for (auto f = prefix.begin(); f != prefix.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return true;
}

}  // namespace

bool holds_home(const std::filesystem::path& folder, const std::filesystem::path& home) {
    if (folder.empty() || home.empty()) return false;
    if (starts_with_components(without_trailing_separator(home), without_trailing_separator(folder))) return true;
    return starts_with_components(resolved(home), resolved(folder));
}

std::vector<UserFolder> user_folders_from_xdg(std::optional<std::string_view> file_text,
                                              std::optional<std::string_view> home) {
    std::vector<UserFolder> folders;
    // A relative home would make relative roots; treat it as no home at all.
    if (!home || home->empty() || home->front() != '/') return folders;
    const auto home_path = without_trailing_separator(std::filesystem::path(*home));

    for (const auto& known : kKnownFolders) {
        std::optional<XdgValue> value;
        if (file_text) value = find_value(*file_text, known.key);
        std::filesystem::path path;
        if (!value) {
            path = home_path / known.fallback;
        } else if (value->under_home) {
            path = home_path / std::filesystem::path(value->path).relative_path();
        } else {
            path = value->path;
        }
        path = without_trailing_separator(std::move(path));
        // A folder set to home is disabled; one above home would hand out all of it.
        if (holds_home(path, home_path)) continue;
        if (!is_valid_utf8(path.native())) continue;
        folders.push_back({std::string(known.label), std::move(path)});
    }
    return folders;
}

std::vector<UserFolder> user_folders() {
    const char* home = std::getenv("HOME");
    if (!home || *home == '\0') return {};
    std::filesystem::path config;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // The base-directory rules ignore a relative config home.
    if (config_home && config_home[0] == '/') config = config_home;
    else config = std::filesystem::path(home) / ".config";

    // A link to the file is followed (as a dotfiles manager leaves it); anything but a plain file
    // (a folder of that name, a pipe that never ends) is no file, and a huge one is not read whole.
    const UniqueFd file(::open((config / "user-dirs.dirs").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return user_folders_from_xdg(std::nullopt, home);
    return user_folders_from_xdg(read_text_from(file.get(), kUserDirsLimit), home);
}

}  // namespace brimvale::platform
