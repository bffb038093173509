#pragma once
// Buffers of many megabytes: whole pictures, their encodings, their sealed copies. Each 4 KiB page
// a fresh buffer touches costs a page fault, and for a 4K picture those faults cost more than the
// work done on its pixels. Buffers made here ask the kernel for huge pages, one fault per 2 MiB;
// where it gives none they are ordinary buffers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brimvale {

// Asks for huge pages behind the whole 2 MiB pages of [data, data + size), for memory not yet
// touched; below a few megabytes it does nothing.
void advise_huge_pages(void* data, std::size_t size);

// Makes room for `capacity` bytes in an empty `buffer`; smaller requests are a plain reserve.
void reserve_big(std::vector<std::uint8_t>& buffer, std::size_t capacity);

// A zero-filled buffer of `size` bytes.
std::vector<std::uint8_t> big_buffer(std::size_t size);

// A copy of `bytes`.
std::vector<std::uint8_t> big_copy(std::span<const std::uint8_t> bytes);

}  // namespace brimvale
