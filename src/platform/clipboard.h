#pragma once
// The system clipboard as the Windows API shapes it: numbered formats (standard ids, or ids
// registered by name), one opener at a time, a sequence number bumped by every change, and an
// update message posted to every listening message-only window after a changed clipboard closes.
// A "block" is a format's global-memory block: its size is known before it is locked and copied.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brimvale::platform {

using ClipFormat = std::uint32_t;
using WindowId = std::uint64_t;  // 0: no window

// Standard format ids.
inline constexpr ClipFormat kFormatDib = 8;
inline constexpr ClipFormat kFormatUnicodeText = 13;
inline constexpr ClipFormat kFormatHdrop = 15;
inline constexpr ClipFormat kFormatDibV5 = 17;

enum class WindowMessage { clipboard_update, close, quit };

class ClipboardSystem {
public:
    virtual ~ClipboardSystem() = default;

    // The id of a format registered by name (the same for the same name, any case); 0 on failure.
    virtual ClipFormat register_format(std::string_view name) = 0;

    // Opens the clipboard for this process; false while anyone else holds it open.
    virtual bool open(WindowId owner) = 0;
    virtual bool close() = 0;
    // Only while open: drops every format and makes this process the clipboard's owner.
    virtual bool empty() = 0;
    virtual bool is_format_available(ClipFormat format) const = 0;
    // Only while open: the size of the format's block, or none when the format has no data.
    virtual std::optional<std::size_t> data_size(ClipFormat format) = 0;
    // Only while open: a copy of the block's bytes, or none when it cannot be locked.
    virtual std::optional<std::vector<std::uint8_t>> lock_data(ClipFormat format) = 0;
    // Only while open: places one format; the system then owns the bytes.
    virtual bool set_data(ClipFormat format, std::span<const std::uint8_t> bytes) = 0;
    // Moves with each change. While the clipboard is open it is, to the thread that opened it, the
    // number of what the opening shows: on Windows nobody changes an open clipboard, and a desktop
    // selection that moves on meanwhile shows its change once it is opened again (other threads
    // see it at once).
    virtual std::uint32_t sequence_number() const = 0;

    // A message-only window with its own message queue; 0 on failure.
    virtual WindowId create_message_window(std::string_view class_name) = 0;
    virtual bool add_format_listener(WindowId window) = 0;
    virtual bool remove_format_listener(WindowId window) = 0;
    // Destroys the window; its queue then ends with `quit`.
    virtual bool destroy_window(WindowId window) = 0;
    // Waits for the window's next message.
    virtual WindowMessage get_message(WindowId window) = 0;
    virtual bool post_close(WindowId window) = 0;

    // The pause between two attempts to open a busy clipboard.
    virtual void sleep_ms(int ms) = 0;
};

}  // namespace brimvale::platform
