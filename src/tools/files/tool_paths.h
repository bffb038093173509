#pragma once
// The main folders, tool paths ("Downloads/report.pdf") and how they resolve to items on disk.
#include <dirent.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/user_folders.h"
#include "tools/files/file_tool_error.h"

namespace brimvale::tools::files {

namespace fs = std::filesystem;

struct MainFolder {
    std::string label;
    fs::path path;  // canonical: links followed, no "." or ".." parts

    bool operator==(const MainFolder&) const = default;
};
using MainFolders = std::vector<MainFolder>;

// The path with every link followed, or nothing when it cannot be resolved.
std::optional<fs::path> canonical_path(const fs::path& path);

std::optional<MainFolder> canonicalize_roots(const platform::UserFolder& folder);
// The canonical folders in order; one that is `home` ($HOME when not given) or above it is left out.
MainFolders build_file_tool_roots(std::vector<platform::UserFolder> folders);
MainFolders build_file_tool_roots(std::vector<platform::UserFolder> folders, const fs::path& home);

struct ParsedToolPath {
    fs::path root;                   // the canonical path of the named main folder
    std::vector<std::string> names;  // the names below it, as written
};
Result<ParsedToolPath, FileToolError> parse_tool_path(const MainFolders& roots, std::string_view text);

// An existing item, every link followed, inside some main folder.
Result<fs::path, FileToolError> resolve_existing(const MainFolders& roots, std::string_view text);
// The item the path names, for the change tools: only its parent folder is made canonical (and
// must lie inside a main folder); a link at the last name is the item itself, not its target.
Result<fs::path, FileToolError> resolve_named_item(const MainFolders& roots, std::string_view text);

// The entry of `dir` that `name` names: the exact name first, then the one entry whose name
// equals it ignoring letter case. Nothing when there is none, or more than one.
std::optional<std::string> find_entry_name(const fs::path& dir, const std::string& name);
// Whether `name` is taken in `dir`: something (even a dangling link) has that name, or another
// entry differs from it only in letter case. The entry `except` (the item itself) does not count.
bool name_taken(const fs::path& dir, const std::string& name, const std::string& except = {});

// Whether a folder is there, links followed.
bool is_folder(const fs::path& path);
// Whether anything, even a dangling link, has this path.
bool exists_no_follow(const fs::path& path);

bool is_valid_windows_name(std::string_view name);
// Component-wise: `path` is `folder` or lies below it.
bool is_within(const fs::path& path, const fs::path& folder);
bool is_main_folder(const MainFolders& roots, const fs::path& path);
bool is_inside_main_folder(const MainFolders& roots, const fs::path& path);
// Some main folder is `item` or lies below it, so changing `item` would change a main folder.
bool holds_main_folder(const MainFolders& roots, const fs::path& item);

std::string display_form_of(const fs::path& path);
std::string tool_path_of(const MainFolders& roots, const fs::path& path);
// A file or folder name as text; bytes that are not UTF-8 become U+FFFD.
std::string name_text(const fs::path& name);

// Whether the text holds a control character (C0, DEL or C1).
bool holds_control(std::string_view text);
// Whether two names are the same, ignoring the case of ASCII letters only.
bool same_ascii_name(std::string_view a, std::string_view b);

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace brimvale::tools::files
