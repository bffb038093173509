#include "clipboard/secret_copies.h"

#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/secure.h"

namespace brimvale::clipboard {

namespace {

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

}  // namespace

SecretCopies::SecretCopies(std::size_t capacity) : m_capacity(std::max<std::size_t>(capacity, 1)) {
    // Without a key nothing is fingerprinted: marked copies are still skipped, only not
    // recognised when they come back unmarked.
    m_keyed = RAND_bytes(m_key.data(), static_cast<int>(m_key.size())) == 1;
}

SecretCopies::~SecretCopies() {
    secure_zero(m_key.data(), m_key.size());
    for (auto& kept : m_kept) secure_zero(kept.data(), kept.size());
}

void SecretCopies::remember(const ClipCapture& capture) {
    Fingerprint print{};
    if (!fingerprint(capture, print)) return;
    if (std::find(m_kept.begin(), m_kept.end(), print) != m_kept.end()) return;
    if (m_kept.size() >= m_capacity) m_kept.pop_front();
    m_kept.push_back(print);
}

bool SecretCopies::holds(const ClipCapture& capture) const {
    if (m_kept.empty()) return false;
    Fingerprint print{};
    if (!fingerprint(capture, print)) return false;
    return std::find(m_kept.begin(), m_kept.end(), print) != m_kept.end();
}

// The kind comes first, and each path ends with a zero byte, so no text, file list and picture
// share a fingerprint by their bytes alone.
bool SecretCopies::fingerprint(const ClipCapture& capture, Fingerprint& out) const {
    if (!m_keyed) return false;
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return false;
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) return false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx.get(), m_key.data(), m_key.size(), params) != 1) return false;
    auto add = [&](const void* data, std::size_t size) {
        return EVP_MAC_update(ctx.get(), static_cast<const unsigned char*>(data), size) == 1;
    };
    const bool fed = std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, TextCapture>) {
                return add("t", 1) && add(c.text.data(), c.text.size());
            } else if constexpr (std::is_same_v<T, FilesCapture>) {
                if (!add("f", 1)) return false;
                for (const auto& path : c.paths) {
                    if (!add(path.data(), path.size()) || !add("", 1)) return false;
                }
                return true;
            } else {
                return add("i", 1) && add(c.png.data(), c.png.size());
            }
        },
        capture);
    if (!fed) return false;
    std::size_t length = 0;
    return EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) == 1 && length == out.size();
}

}  // namespace brimvale::clipboard
