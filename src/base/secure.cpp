#include "base/secure.h"

#include <openssl/crypto.h>

#include <utility>

namespace brimvale {

void secure_zero(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

SecretString::SecretString(std::string_view text) {
    // Reserve first so the text never sits in a buffer that is later reallocated unwiped.
    m_text.reserve(text.size());
    m_text.append(text);
}

SecretString::SecretString(std::string&& text) : SecretString(std::string_view(text)) {
    // A short text lives inside the source object, which a move would leave intact; copying and
    // wiping the source covers both the short and the heap case the same way.
    secure_zero(text.data(), text.capacity());
    text.clear();
}

SecretString::~SecretString() { wipe(); }

SecretString::SecretString(SecretString&& other) noexcept {
    m_text.reserve(other.m_text.size());
    m_text.append(other.m_text);
    other.wipe();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        m_text.reserve(other.m_text.size());
        m_text.append(other.m_text);
        other.wipe();
    }
    return *this;
}

void SecretString::clear() { wipe(); }

void SecretString::wipe() {
    // The whole capacity: an earlier, longer value may still sit beyond size().
    secure_zero(m_text.data(), m_text.capacity());
    m_text.clear();
}

}  // namespace brimvale
