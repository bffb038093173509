#pragma once
// File operations on the local file system, with the freedesktop Trash as the recycle bin.
#include <filesystem>
#include <memory>

#include "platform/file_ops.h"

namespace brimvale::platform {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or relative; empty without a home.
std::filesystem::path default_data_home();

// Items on the device of `data_home` go to `data_home`/Trash; items on other mounts go to the
// trash at the top of their mount (.Trash/$uid when an administrator made .Trash, else .Trash-$uid).
std::shared_ptr<FileOps> make_posix_file_ops(std::filesystem::path data_home = default_data_home());

}  // namespace brimvale::platform
