#pragma once
// Bytes of a screen picture (captured pixels, a PNG, a JPEG preview, a copy of one): the whole
// allocation, spare capacity included, is overwritten with zeros before the memory goes back.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/secure.h"

namespace brimvale::region {

inline void wipe_bytes(std::vector<std::uint8_t>& bytes) {
    if (bytes.capacity() > 0) secure_zero(bytes.data(), bytes.capacity());
    bytes.clear();
}

// Wipes and frees.
inline void drop_bytes(std::vector<std::uint8_t>& bytes) {
    wipe_bytes(bytes);
    std::vector<std::uint8_t>().swap(bytes);
}

// Move-only owner of screen bytes; wipes on destruction, on reset and on assignment.
class ScreenBytes {
public:
    ScreenBytes() = default;
    explicit ScreenBytes(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    ~ScreenBytes() { drop_bytes(m_bytes); }
    ScreenBytes(ScreenBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) { other.m_bytes.clear(); }
    ScreenBytes& operator=(ScreenBytes&& other) noexcept {
        if (this != &other) {
            drop_bytes(m_bytes);
            m_bytes = std::move(other.m_bytes);
            other.m_bytes.clear();
        }
        return *this;
    }
    ScreenBytes(const ScreenBytes&) = delete;
    ScreenBytes& operator=(const ScreenBytes&) = delete;

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    void reset() { drop_bytes(m_bytes); }
    // Hands the buffer over unwiped: its new owner wipes it.
    std::vector<std::uint8_t> release() {
        std::vector<std::uint8_t> out = std::move(m_bytes);
        m_bytes.clear();
        return out;
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace brimvale::region
