#include "store/sqlite_memory.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/big_buffer.h"

namespace brimvale::store {

namespace {

// Each block starts with its size; 16 bytes keep the block aligned as malloc's are.
constexpr std::size_t kHeader = 16;

unsigned char* base_of(void* block) { return static_cast<unsigned char*>(block) - kHeader; }

void* with_size(unsigned char* base, std::size_t size) {
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}

void* memory_malloc(int n) {
    const auto size = static_cast<std::size_t>(n > 0 ? n : 0);
    auto* base = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (!base) return nullptr;
    advise_huge_pages(base, kHeader + size);
    return with_size(base, size);
}

void memory_free(void* block) {
    if (block) std::free(base_of(block));
}

void* memory_realloc(void* block, int n) {
    if (!block) return memory_malloc(n);
    const auto size = static_cast<std::size_t>(n > 0 ? n : 0);
    auto* base = static_cast<unsigned char*>(std::realloc(base_of(block), kHeader + size));
    return base ? with_size(base, size) : nullptr;
}

int memory_size(void* block) {
    if (!block) return 0;
    std::size_t size = 0;
    std::memcpy(&size, base_of(block), sizeof size);
    return static_cast<int>(size);
}

int memory_roundup(int n) { return (n + 7) & ~7; }
int memory_init(void*) { return SQLITE_OK; }
void memory_shutdown(void*) {}

}  // namespace

void configure_sqlite_memory() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const sqlite3_mem_methods methods{memory_malloc,  memory_free, memory_realloc, memory_size,
                                                 memory_roundup, memory_init, memory_shutdown, nullptr};
        // Refused once SQLite has started (another part of the process opened a database first):
        // its own allocator then serves, which is only slower for large blocks.
        (void)sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    });
}

}  // namespace brimvale::store
