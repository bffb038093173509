#pragma once
// The read-only tools: what a folder holds, and finding items by the words of their names.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "tools/files/tool_paths.h"

namespace brimvale::tools::files {

struct FileEntry {
    std::string path;  // tool path
    bool folder = false;
    std::optional<std::uint64_t> size_kb;
    std::string modified;  // local time, "%Y-%m-%d %H:%M"
};
Json file_entry_json(const FileEntry& entry);

// Nothing when the item's metadata cannot be read.
std::optional<FileEntry> describe_entry(const MainFolders& roots, const fs::path& path);

struct FolderListing {
    std::vector<FileEntry> items;  // at most 60: folders first, then by lower-cased name
    std::size_t total = 0;
};
Result<FolderListing, FileToolError> list_folder_entries(const MainFolders& roots, std::string_view path);

// At most 15 matches, newest first. The walk is breadth-first, reads folders down to six levels
// below each start folder, never follows links and stops after 25,000 entries.
Result<std::vector<FileEntry>, FileToolError> find_matching_entries(const MainFolders& roots, std::string_view name,
                                                                    const std::optional<std::string>& within);

}  // namespace brimvale::tools::files
