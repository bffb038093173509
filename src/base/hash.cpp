#include "base/hash.h"

#include <openssl/evp.h>

namespace brimvale {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteView bytes) {
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    // One-shot digest of in-memory bytes; only fails on allocation failure, which aborts anyway.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
    return out;
}

}  // namespace

std::string to_hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

std::string sha256_hex(ByteView bytes) { return to_hex(digest<32>(EVP_sha256(), bytes)); }

std::string sha384_hex(ByteView bytes) { return to_hex(sha384_bytes(bytes)); }

std::array<std::uint8_t, 48> sha384_bytes(ByteView bytes) { return digest<48>(EVP_sha384(), bytes); }

}  // namespace brimvale
