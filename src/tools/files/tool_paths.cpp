#include "tools/files/tool_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "base/text.h"

namespace brimvale::tools::files {

namespace {

constexpr std::size_t kMaxToolPathChars = 400;
constexpr std::size_t kMaxNameChars = 200;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Every entry name of `dir` but "." and "..".
std::vector<std::string> entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    DirHandle d(::opendir(dir.c_str()));
    if (!d) return names;
    while (auto* e = ::readdir(d.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    return names;
}

// Follows `names[0..count)` below `root`, each by `find_entry_name`.
Result<fs::path, FileToolError> walk_names(const ParsedToolPath& parsed, std::size_t count, const std::string& given) {
    fs::path at = parsed.root;
    for (std::size_t i = 0; i < count; ++i) {
        auto name = find_entry_name(at, parsed.names[i]);
        if (!name) return fail(file_error(FileToolErrorKind::NotFound, given));
        at /= *name;
    }
    return at;
}

}  // namespace

bool holds_control(std::string_view text) {
    for (char32_t c : utf8_to_utf32(text))
        if (is_control(c)) return true;
    return false;
}

bool same_ascii_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<fs::path> canonical_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return fs::path(real.get());
}

std::optional<MainFolder> canonicalize_roots(const platform::UserFolder& folder) {
    auto real = canonical_path(folder.path);
    if (!real || !is_folder(*real)) return std::nullopt;
    return MainFolder{folder.label, std::move(*real)};
}

MainFolders build_file_tool_roots(std::vector<platform::UserFolder> folders) {
    const char* home = std::getenv("HOME");
    return build_file_tool_roots(std::move(folders), home && home[0] == '/' ? fs::path(home) : fs::path());
}

MainFolders build_file_tool_roots(std::vector<platform::UserFolder> folders, const fs::path& home) {
    MainFolders roots;
    for (const auto& f : folders) {
        auto root = canonicalize_roots(f);
        // Home itself, or a folder above it, would open the keys and settings kept there.
        if (root && !platform::holds_home(root->path, home)) roots.push_back(std::move(*root));
    }
    return roots;
}

Result<ParsedToolPath, FileToolError> parse_tool_path(const MainFolders& roots, std::string_view text) {
    const auto not_allowed = file_error(FileToolErrorKind::PathNotAllowed);
    const std::string trimmed = trim_white_space(text);
    if (trimmed.empty() || scalar_count(trimmed) > kMaxToolPathChars || holds_control(trimmed)) return fail(not_allowed);

    std::vector<std::string> pieces;
    std::string piece;
    for (char c : trimmed) {
        if (c == '/' || c == '\\') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.empty()) return fail(not_allowed);

    const MainFolder* root = nullptr;
    for (const auto& r : roots) {
        if (same_ascii_name(pieces.front(), r.label)) {
            root = &r;
            break;
        }
    }
    if (!root) return fail(file_error(FileToolErrorKind::OutsideMainFolders));

    ParsedToolPath parsed{root->path, {}};
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (p == "." || p == ".." || p.find(':') != std::string::npos || !is_valid_windows_name(p))
            return fail(not_allowed);
        parsed.names.push_back(p);
    }
    return parsed;
}

Result<fs::path, FileToolError> resolve_existing(const MainFolders& roots, std::string_view text) {
    BRIMVALE_TRY(auto parsed, parse_tool_path(roots, text));
    const std::string given = trim_white_space(text);
    BRIMVALE_TRY(auto joined, walk_names(parsed, parsed.names.size(), given));
    auto real = canonical_path(joined);
    if (!real) return fail(file_error(FileToolErrorKind::NotFound, given));
    if (!is_inside_main_folder(roots, *real)) return fail(file_error(FileToolErrorKind::OutsideMainFolders));
    return *real;
}

Result<fs::path, FileToolError> resolve_named_item(const MainFolders& roots, std::string_view text) {
    BRIMVALE_TRY(auto parsed, parse_tool_path(roots, text));
    if (parsed.names.empty()) return parsed.root;
    const std::string given = trim_white_space(text);
    BRIMVALE_TRY(auto parent_named, walk_names(parsed, parsed.names.size() - 1, given));
    auto parent = canonical_path(parent_named);
    if (!parent) return fail(file_error(FileToolErrorKind::NotFound, given));
    if (!is_inside_main_folder(roots, *parent)) return fail(file_error(FileToolErrorKind::OutsideMainFolders));
    if (!is_folder(*parent)) return fail(file_error(FileToolErrorKind::NotFound, given));
    auto name = find_entry_name(*parent, parsed.names.back());
    if (!name) return fail(file_error(FileToolErrorKind::NotFound, given));
    return *parent / *name;
}

std::optional<std::string> find_entry_name(const fs::path& dir, const std::string& name) {
    if (exists_no_follow(dir / name)) return name;
    const std::string wanted = to_lower_full(name);
    std::optional<std::string> found;
    for (auto& entry : entry_names(dir)) {
        if (to_lower_full(entry) != wanted) continue;
        if (found) return std::nullopt;  // ambiguous
        found = std::move(entry);
    }
    return found;
}

bool name_taken(const fs::path& dir, const std::string& name, const std::string& except) {
    if (name != except && exists_no_follow(dir / name)) return true;
    const std::string wanted = to_lower_full(name);
    for (const auto& entry : entry_names(dir))
        if (entry != except && to_lower_full(entry) == wanted) return true;
    return false;
}

bool is_valid_windows_name(std::string_view name) {
    if (name.empty() || trim_white_space(name) != name) return false;
    if (scalar_count(name) > kMaxNameChars) return false;
    if (name == "." || name == ".." || name.back() == '.') return false;
    if (holds_control(name)) return false;
    if (name.find_first_of("<>:\"/\\|?*") != std::string_view::npos) return false;
    std::string stem(name.substr(0, name.find('.')));
    for (char& c : stem) c = ascii_upper(c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return false;
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9')
        return false;
    return true;
}

bool is_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

bool is_main_folder(const MainFolders& roots, const fs::path& path) {
    for (const auto& r : roots)
        if (is_within(path, r.path) && is_within(r.path, path)) return true;
    return false;
}

bool is_inside_main_folder(const MainFolders& roots, const fs::path& path) {
    for (const auto& r : roots)
        if (is_within(path, r.path)) return true;
    return false;
}

bool holds_main_folder(const MainFolders& roots, const fs::path& item) {
    for (const auto& r : roots)
        if (is_within(r.path, item)) return true;
    return false;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string name_text(const fs::path& name) { return to_valid_utf8(name.native()); }

std::string display_form_of(const fs::path& path) {
    std::string text = to_valid_utf8(path.native());
    if (text.starts_with("\\\\?\\") && !text.substr(4).starts_with("UNC\\")) return text.substr(4);
    return text;
}

std::string tool_path_of(const MainFolders& roots, const fs::path& path) {
    for (const auto& r : roots) {
        if (!is_within(path, r.path)) continue;
        std::string out = r.label;
        auto p = path.begin();
        for (auto f = r.path.begin(); f != r.path.end(); ++f) ++p;
        for (; p != path.end(); ++p) {
            const auto part = p->native();
            if (part.empty() || part == "." || part == ".." || part == "/") continue;
            out += "/" + name_text(*p);
        }
        return out;
    }
    return name_text(path.filename());
}

}  // namespace brimvale::tools::files
