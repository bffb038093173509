#pragma once
// The program's files are its user's alone: folders 0700, files 0600, also when an older run or
// another tool left them open to others.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace brimvale::store {

// Creates `folder` (and missing parents) as 0700, or tightens an existing one to 0700.
Result<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Creates the database file 0600 when absent and tightens it, its `-wal` and its `-shm` to 0600
// when present. The engine gives the log files the database file's own mode.
Result<void, std::string> make_database_files_private(const std::filesystem::path& database);

}  // namespace brimvale::store
