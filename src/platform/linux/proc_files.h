#pragma once
// Small files of /proc and /sys, read plainly: they are read many times a sample.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::platform {

// The file `name` below the directory handle `dir` (or AT_FDCWD), up to `limit` bytes; none when
// it cannot be opened or read (a process that ended answers ESRCH).
std::optional<std::string> read_text_at(int dir, const char* name, std::size_t limit = 1 << 20);
// What is left to read of an open file, up to `limit` bytes; none when a read fails.
std::optional<std::string> read_text_from(int fd, std::size_t limit);
// The bytes of a "Key:   123 kB" line of `text`.
std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key);

}  // namespace brimvale::platform
