#pragma once
// The tools that change files: new folders, moves, copies, renames, recycling, and one undo.
// Nothing is ever overwritten and nothing is deleted for good.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tools/files/file_tool_state.h"

namespace brimvale::tools::files {

Result<std::string, FileToolError> create_folder(FileToolState& state, std::string_view path);
Result<std::vector<std::string>, FileToolError> move_items(FileToolState& state, const std::vector<std::string>& paths,
                                                           std::string_view destination);
Result<std::vector<std::string>, FileToolError> copy_items(FileToolState& state, const std::vector<std::string>& paths,
                                                           std::string_view destination);
Result<std::string, FileToolError> rename_item(FileToolState& state, std::string_view path, std::string_view new_name);
Result<std::size_t, FileToolError> recycle_items(FileToolState& state, const std::vector<std::string>& paths);
Result<std::string, FileToolError> undo_file_change(FileToolState& state);

}  // namespace brimvale::tools::files
