#pragma once
// SQLite's memory, on the C library's allocator, with one difference: a block of many megabytes
// (a picture being written or read) asks for huge pages, as the program's own picture buffers do.
namespace brimvale::store {

// Hands SQLite these routines; once per process, before its first connection opens. Later calls
// do nothing.
void configure_sqlite_memory();

}  // namespace brimvale::store
