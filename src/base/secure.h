#pragma once
// Wiping of secret bytes before their memory is handed back.
#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale {

// Overwrites the bytes with zeros in a way the compiler does not drop.
void secure_zero(void* data, std::size_t size);

// Owns a secret text (an API key) and zeroes its whole buffer, capacity included, whenever the
// buffer is released: on destruction, on clear() and on assignment. Move-only; a moved-from value
// is empty. Reading gives a view, so no unmanaged copy is made by accident.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    // Takes the buffer of `text` over and wipes what the source keeps.
    explicit SecretString(std::string&& text);
    ~SecretString();

    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    std::string_view view() const { return m_text; }
    const char* data() const { return m_text.data(); }
    std::size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }
    void clear();

private:
    void wipe();
    std::string m_text;
};

}  // namespace brimvale
