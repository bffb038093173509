#include "store/protector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/big_buffer.h"
#include "base/secure.h"
#include "store/private_files.h"

namespace brimvale::store {

namespace {

// The fixed optional entropy: 23 ASCII bytes, part of the stored format.
constexpr char kEntropy[] = "Brimvale local payloads";
static_assert(sizeof(kEntropy) - 1 == 23);

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Contexts with the key already expanded, kept for the next call: setting up AES-GCM costs more
// than sealing a small payload. A context that failed is dropped, not given back.
class CipherPool {
public:
    explicit CipherPool(bool encrypt) : m_encrypt(encrypt) {}

    // A context keyed with `key`, ready for its nonce; null when OpenSSL refuses.
    CipherPtr take(const std::uint8_t* key) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                CipherPtr ctx = std::move(m_idle.back());
                m_idle.pop_back();
                return ctx;
            }
        }
        CipherPtr ctx(EVP_CIPHER_CTX_new());
        if (!ctx) return nullptr;
        const bool ok = EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, m_encrypt) == 1 &&
                        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nullptr, m_encrypt) == 1;
        return ok ? std::move(ctx) : nullptr;
    }

    void give_back(CipherPtr ctx) {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < kKept) m_idle.push_back(std::move(ctx));
    }

private:
    static constexpr std::size_t kKept = 8;
    const int m_encrypt;
    std::mutex m_mutex;
    std::vector<CipherPtr> m_idle;
};

bool read_exact(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    std::uint8_t extra;
    return ::read(fd, &extra, 1) == 0;  // exactly the key, nothing more
}

bool write_exact(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool load_key(const std::filesystem::path& path, std::array<std::uint8_t, kKeySize>& key) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0) return false;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 0077) != 0) ::fchmod(file.fd, 0600);
    // The folder is tightened with the file: an older run may have left it open to others.
    (void)make_private_folder(path.parent_path());
    return read_exact(file.fd, key.data(), key.size());
}

// Writes a fresh key beside the target and links it into place, so a reader never sees half a
// key and two first uses agree on one key.
bool create_key(const std::filesystem::path& path, std::array<std::uint8_t, kKeySize>& key) {
    if (!make_private_folder(path.parent_path())) return false;
    std::array<std::uint8_t, kKeySize> fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return false;
    std::string temp = path.string() + ".tmp-XXXXXX";
    FileDescriptor file{::mkostemp(temp.data(), O_CLOEXEC)};
    if (file.fd < 0) return false;
    bool ok = ::fchmod(file.fd, 0600) == 0 && write_exact(file.fd, fresh.data(), fresh.size()) && ::fsync(file.fd) == 0;
    OPENSSL_cleanse(fresh.data(), fresh.size());
    if (ok) ok = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    ::unlink(temp.c_str());
    return ok && load_key(path, key);
}

class KeyFileProtector final : public Protector {
public:
    // The associated data is the version byte followed by the entropy, fed to the cipher in one piece.
    KeyFileProtector(std::filesystem::path path, std::span<const std::uint8_t> entropy)
        : m_path(std::move(path)), m_aad(1 + entropy.size(), kVersion) {
        std::copy(entropy.begin(), entropy.end(), m_aad.begin() + 1);
    }
    ~KeyFileProtector() override { OPENSSL_cleanse(m_key.data(), m_key.size()); }

    Result<std::vector<std::uint8_t>, ProtectError> protect(std::span<const std::uint8_t> plain) const override {
        if (plain.size() >= (std::uint64_t{1} << 32)) return fail(ProtectError::too_large);
        const auto* key = ensure_key();
        if (!key) return fail(ProtectError::protect_failed);
        std::vector<std::uint8_t> out = big_buffer(1 + kNonceSize + plain.size() + kTagSize);
        out[0] = kVersion;
        if (RAND_bytes(out.data() + 1, kNonceSize) != 1) return fail(ProtectError::protect_failed);
        CipherPtr ctx = m_sealers.take(key->data());
        EVP_CIPHER_CTX* c = ctx.get();
        int len = 0;
        bool ok = c && EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, out.data() + 1) == 1 &&
                  EVP_EncryptUpdate(c, nullptr, &len, m_aad.data(), static_cast<int>(m_aad.size())) == 1;
        std::uint8_t* cipher = out.data() + 1 + kNonceSize;
        std::size_t written = 0;
        // EVP takes int lengths: feed large inputs in pieces.
        while (ok && written < plain.size()) {
            const std::size_t piece = std::min<std::size_t>(plain.size() - written, 1 << 30);
            ok = EVP_EncryptUpdate(c, cipher + written, &len, plain.data() + written, static_cast<int>(piece)) == 1;
            written += static_cast<std::size_t>(len);
        }
        ok = ok && EVP_EncryptFinal_ex(c, cipher + written, &len) == 1 &&
             EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) == 1;
        if (!ok) return fail(ProtectError::protect_failed);
        m_sealers.give_back(std::move(ctx));
        return out;
    }

    Result<std::vector<std::uint8_t>, ProtectError> unprotect(std::span<const std::uint8_t> sealed) const override {
        std::vector<std::uint8_t> plain;
        BRIMVALE_TRY_VOID(unprotect_into(sealed, plain));
        return plain;
    }

    Result<void, ProtectError> unprotect_into(std::span<const std::uint8_t> sealed,
                                              std::vector<std::uint8_t>& plain) const override {
        // A buffer that must grow is zeroed first: the allocation it leaves behind still holds the
        // last payload opened through it.
        if (plain.capacity() < sealed.size()) secure_zero(plain);
        plain.clear();
        if (sealed.size() >= (std::uint64_t{1} << 32)) return fail(ProtectError::too_large);
        if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kVersion) return fail(ProtectError::unprotect_failed);
        const auto* key = ensure_key();
        if (!key) return fail(ProtectError::unprotect_failed);
        const std::size_t size = sealed.size() - 1 - kNonceSize - kTagSize;
        const std::uint8_t* cipher = sealed.data() + 1 + kNonceSize;
        if (plain.capacity() < size) {
            plain = {};
            reserve_big(plain, size);
        }
        plain.resize(size);
        std::array<std::uint8_t, kTagSize> tag{};
        std::copy_n(cipher + size, kTagSize, tag.begin());
        CipherPtr ctx = m_openers.take(key->data());
        EVP_CIPHER_CTX* c = ctx.get();
        int len = 0;
        bool ok = c && EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, sealed.data() + 1) == 1 &&
                  EVP_DecryptUpdate(c, nullptr, &len, m_aad.data(), static_cast<int>(m_aad.size())) == 1;
        std::size_t written = 0;
        while (ok && written < size) {
            const std::size_t piece = std::min<std::size_t>(size - written, 1 << 30);
            ok = EVP_DecryptUpdate(c, plain.data() + written, &len, cipher + written, static_cast<int>(piece)) == 1;
            written += static_cast<std::size_t>(len);
        }
        ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
             EVP_DecryptFinal_ex(c, plain.data() + written, &len) == 1;
        if (!ok) {
            secure_zero(plain);
            return fail(ProtectError::unprotect_failed);
        }
        m_openers.give_back(std::move(ctx));
        return {};
    }

private:
    const std::array<std::uint8_t, kKeySize>* ensure_key() const {
        std::lock_guard lock(m_mutex);
        if (m_loaded) return &m_key;
        if (m_path.empty()) return nullptr;
        m_loaded = load_key(m_path, m_key) || create_key(m_path, m_key);
        return m_loaded ? &m_key : nullptr;
    }

    std::filesystem::path m_path;
    std::vector<std::uint8_t> m_aad;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::array<std::uint8_t, kKeySize> m_key{};
    mutable CipherPool m_sealers{true};
    mutable CipherPool m_openers{false};
};

}  // namespace

Result<void, ProtectError> Protector::unprotect_into(std::span<const std::uint8_t> sealed,
                                                     std::vector<std::uint8_t>& plain) const {
    secure_zero(plain);
    auto opened = unprotect(sealed);
    if (!opened) return fail(opened.error());
    plain = std::move(*opened);
    return {};
}

std::optional<std::filesystem::path> default_protector_key_path() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "brimvale" / "protector.key";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / "brimvale" / "protector.key";
    return std::nullopt;
}

std::shared_ptr<Protector> make_key_file_protector(std::filesystem::path key_path) {
    const auto* e = reinterpret_cast<const std::uint8_t*>(kEntropy);
    return make_key_file_protector(std::move(key_path), std::span<const std::uint8_t>(e, sizeof(kEntropy) - 1));
}

std::shared_ptr<Protector> make_key_file_protector(std::filesystem::path key_path, std::span<const std::uint8_t> entropy) {
    return std::make_shared<KeyFileProtector>(std::move(key_path), entropy);
}

std::shared_ptr<Protector> make_user_protector() {
    return make_key_file_protector(default_protector_key_path().value_or(std::filesystem::path{}));
}

void secure_zero(std::vector<std::uint8_t>& bytes) {
    if (bytes.capacity() > 0) brimvale::secure_zero(bytes.data(), bytes.capacity());
    bytes.clear();
}

void secure_zero(std::string& text) {
    if (text.capacity() > 0) brimvale::secure_zero(text.data(), text.capacity());
    text.clear();
}

}  // namespace brimvale::store
