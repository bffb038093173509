#pragma once
// How X11 selection targets and the clipboard's numbered formats stand for each other: text as
// UTF-16 blocks, file lists as DROPFILES blocks, and URI lists of local files.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform::x11 {

// UTF-8 (repaired where ill-formed) to a UTF-16 block ending in a zero unit.
std::vector<std::uint8_t> utf16_block_from_utf8(std::string_view utf8);
// ISO 8859-1 (the STRING target) to a UTF-16 block ending in a zero unit.
std::vector<std::uint8_t> utf16_block_from_latin1(std::string_view latin1);
// The units of a UTF-16 block up to the first zero unit, as UTF-8.
std::string utf8_from_utf16_block(std::span<const std::uint8_t> block);
// UTF-8 as ISO 8859-1; characters it lacks become '?'.
std::string latin1_from_utf8(std::string_view utf8);

// The local paths of `text/uri-list` or `x-special/gnome-copied-files` text: `file://` URIs with
// no host or "localhost", percent-decoded; comments, the leading "copy"/"cut" line and every other
// URI are left out.
std::vector<std::string> local_paths_from_uri_list(std::string_view text);
// `file://` URIs, one per line with CRLF ends (text/uri-list).
std::string uri_list_from_paths(const std::vector<std::string>& paths);
// "copy" and the URIs, one per line (x-special/gnome-copied-files).
std::string gnome_copied_files_from_paths(const std::vector<std::string>& paths);

// A DROPFILES block of UTF-16 paths; and its paths back (wide or 8-bit names).
std::vector<std::uint8_t> drop_files_block_from_paths(const std::vector<std::string>& paths);
std::vector<std::string> paths_from_drop_files_block(std::span<const std::uint8_t> block);

}  // namespace brimvale::platform::x11
