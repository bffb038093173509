#pragma once
// Opening, reading and closing the system clipboard, shared by the listener and the writer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace brimvale::clipboard {

inline constexpr int kOpenAttempts = 8;
inline constexpr int kOpenRetryMs = 15;

// Up to 8 attempts, pausing 15 ms after each refusal (the last one included).
bool open_clipboard_with_retry(platform::ClipboardSystem& system, platform::WindowId owner);

// Closes the clipboard when it goes out of scope, or at `close()`, which tells whether closing
// worked (where closing is what hands the written data over, a failure means nothing was written).
class ClipboardGuard {
public:
    explicit ClipboardGuard(platform::ClipboardSystem& system) : m_system(&system) {}
    ClipboardGuard(const ClipboardGuard&) = delete;
    ClipboardGuard& operator=(const ClipboardGuard&) = delete;
    ~ClipboardGuard() { if (m_system) m_system->close(); }

    bool close() { return std::exchange(m_system, nullptr)->close(); }

private:
    platform::ClipboardSystem* m_system;
};

// A copy of the format's block when it holds 1 to `limit` bytes and can be locked.
std::optional<std::vector<std::uint8_t>> read_clipboard_global(platform::ClipboardSystem& system,
                                                               platform::ClipFormat format, std::size_t limit);

inline constexpr std::size_t kMaxDropPaths = 200;
inline constexpr std::size_t kMaxPathChars = 1024;

// The paths of a DROPFILES block; empty when its layout is off.
std::vector<std::string> parse_drop_list(std::span<const std::uint8_t> block);
// The DROPFILES block of UTF-16 paths the writer places.
std::vector<std::uint8_t> build_drop_list(const std::vector<std::string>& paths);

}  // namespace brimvale::clipboard
