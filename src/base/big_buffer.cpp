#include "base/big_buffer.h"

#include <sys/mman.h>


namespace brimvale {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the few faults saved are not worth a call.
constexpr std::size_t kWorthAsking = 4 * kHugePage;

}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
    if (size < kWorthAsking) return;
    // Only the whole huge pages inside the allocation can be advised.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void reserve_big(std::vector<std::uint8_t>& buffer, std::size_t capacity) {
    buffer.reserve(capacity);
    if (buffer.empty()) advise_huge_pages(buffer.data(), buffer.capacity());
}

std::vector<std::uint8_t> big_buffer(std::size_t size) {
    std::vector<std::uint8_t> buffer;
    reserve_big(buffer, size);
    buffer.resize(size);
    return buffer;
}

std::vector<std::uint8_t> big_copy(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> buffer;
    reserve_big(buffer, bytes.size());
    buffer.assign(bytes.begin(), bytes.end());
    return buffer;
}

}  // namespace brimvale
