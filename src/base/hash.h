#pragma once
// Digests (OpenSSL) and SipHash, the keyed hash for hash tables and fingerprints.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brimvale {

using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lower-case hex of the digest.
std::string sha256_hex(ByteView bytes);
std::string sha384_hex(ByteView bytes);
inline std::string sha256_hex(std::string_view text) { return sha256_hex(as_bytes(text)); }
inline std::string sha384_hex(std::string_view text) { return sha384_hex(as_bytes(text)); }
std::array<std::uint8_t, 48> sha384_bytes(ByteView bytes);
inline std::array<std::uint8_t, 48> sha384_bytes(std::string_view text) {
    return sha384_bytes(as_bytes(text));
}

// Lower-case hex of any bytes.
std::string to_hex(ByteView bytes);

// SipHash-c-d with the 128-bit key k0 (bytes 0..7, little-endian) and k1 (bytes 8..15).
template <int CompressionRounds, int FinalizationRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, ByteView bytes) {
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    auto load = [&](std::size_t at, std::size_t n) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{bytes[at + i]} << (8 * i);
        return m;
    };
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        const std::uint64_t m = load(at, 8);
        v3 ^= m;
        for (int r = 0; r < CompressionRounds; ++r) round();
        v0 ^= m;
    }
    const std::uint64_t last =
        load(whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xFF} << 56);
    v3 ^= last;
    for (int r = 0; r < CompressionRounds; ++r) round();
    v0 ^= last;
    v2 ^= 0xFF;
    for (int r = 0; r < FinalizationRounds; ++r) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, ByteView bytes) {
    return siphash<1, 3>(k0, k1, bytes);
}
inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
    return siphash<1, 3>(k0, k1, as_bytes(text));
}

}  // namespace brimvale
