#pragma once
// Opening a folder, opening a passive file, and showing an item in its folder.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tools/files/tool_paths.h"

namespace brimvale::tools::files {

// The display form of the folder to open.
Result<std::string, FileToolError> open_folder_target(const MainFolders& roots, std::string_view path);
// The display form of the folder or allowed file to open.
Result<std::string, FileToolError> open_file_target(const MainFolders& roots, std::string_view path);
// The display form of the item whose folder is shown (a file, a folder or a main folder).
Result<std::string, FileToolError> show_in_folder_target(const MainFolders& roots, std::string_view path);

bool is_openable_extension(const fs::path& name);

// The command line of a file manager asked to select an item: the program always quoted, and the
// select argument always quoted too, so a comma or a quote in the path cannot split it.
std::string select_command_line(const std::string& program, const std::string& select_prefix, const std::string& path);
// The Windows explorer of `system_root` (falling back to C:\Windows) selecting `display_path`.
std::string explorer_select_command_line(const std::optional<std::string>& system_root, const std::string& display_path);

}  // namespace brimvale::tools::files
