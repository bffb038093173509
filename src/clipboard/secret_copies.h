#pragma once
// Copies that once came marked secret, kept only as keyed fingerprints, so the same payload is
// still secret when a bridge or a compositor offers it again without the mark (an X11 bridge that
// passes on only some targets, a compositor offering its kept copy once the owner quits).
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "clipboard/recording.h"

namespace brimvale::clipboard {

inline constexpr std::size_t kKeptSecretCopies = 64;

// The key is random for each instance and lives only in its memory; nothing of a payload is kept
// but its HMAC-SHA-256 under that key. One thread's own (the clipboard listener's).
class SecretCopies {
public:
    explicit SecretCopies(std::size_t capacity = kKeptSecretCopies);
    ~SecretCopies();
    SecretCopies(const SecretCopies&) = delete;
    SecretCopies& operator=(const SecretCopies&) = delete;

    // Keeps the capture's fingerprint, the oldest one going once `capacity` are kept.
    void remember(const ClipCapture& capture);
    // The capture's payload is one remembered.
    bool holds(const ClipCapture& capture) const;

private:
    using Fingerprint = std::array<std::uint8_t, 32>;
    bool fingerprint(const ClipCapture& capture, Fingerprint& out) const;

    std::size_t m_capacity;
    bool m_keyed = false;
    std::array<std::uint8_t, 32> m_key{};
    std::deque<Fingerprint> m_kept;
};

}  // namespace brimvale::clipboard
