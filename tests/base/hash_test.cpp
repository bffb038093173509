#include <gtest/gtest.h>

#include <vector>

#include "base/hash.h"

using namespace brimvale;

namespace {
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00..07
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;  // key bytes 08..0f

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> m(n);
    for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
    return m;
}
std::uint64_t le(std::array<std::uint8_t, 8> b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}
}  // namespace

TEST(Hash, Sha256AndSha384OfAbc) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha384_hex("abc"),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
              "8086072ba1e7cc2358baeca134c825a7");
    const auto raw = sha384_bytes("abc");
    EXPECT_EQ(raw[0], 0xcb);
    EXPECT_EQ(raw[47], 0xa7);
    EXPECT_EQ(to_hex(raw), sha384_hex("abc"));
}

// Published vectors: key 00..0f, message 00..(n-1).
TEST(Hash, SipHash13Vectors) {
    struct Case { std::size_t n; std::array<std::uint8_t, 8> out; };
    const Case cases[] = {
        {0, {0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab}},
        {1, {0x93, 0xca, 0x57, 0x7d, 0xf3, 0x9b, 0xf4, 0xc9}},
        {7, {0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3}},
        {8, {0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36}},
        {15, {0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3}},
        {63, {0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d}},
    };
    for (const auto& c : cases) EXPECT_EQ(siphash13(kK0, kK1, counting(c.n)), le(c.out)) << c.n;
}

TEST(Hash, SipHash24VectorsFromTheSameCode) {
    struct Case { std::size_t n; std::uint64_t out; };
    const Case cases[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
    };
    for (const auto& c : cases) EXPECT_EQ((siphash<2, 4>(kK0, kK1, counting(c.n))), c.out) << c.n;
}
