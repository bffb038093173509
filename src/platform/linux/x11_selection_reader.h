#pragma once
// Reading another X11 client's clipboard, on a connection of the reader's own: the owner's targets
// as the rules know them, and its data for one of them, in INCR pieces when it sends them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/selection_clipboard.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_clipboard_link.h"

namespace brimvale::platform::x11_clipboard {

// The opener's thread: one read at a time.
class SelectionReader {
public:
    // `server` counts the watcher's connections: the reader's is made again once the watcher has
    // a new one.
    SelectionReader(const X11ClipboardOptions& options, const std::atomic<std::uint64_t>& server)
        : m_options(options), m_server(server) {}

    // The reader's connection, made now; false when the display cannot be opened or refuses any of it.
    bool connect() {
        std::lock_guard lock(m_reader_mutex);
        return connect_reader();
    }
    // The targets of the owner there now; none when it is not `told`, the owner the watcher last
    // told of (when given): its change is read in its turn.
    std::vector<std::string> read_targets(std::optional<xcb_window_t> told);
    OfferSource offer_source();
    std::optional<Bytes> read_target(std::string_view target, std::size_t cap);

private:
    struct Transfer {
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 8;
        Bytes bytes;
    };

    bool connect_reader();
    bool reader_ready();
    xcb_window_t current_owner();
    std::optional<Transfer> take_property(std::size_t cap);
    std::optional<Transfer> convert(xcb_atom_t target, std::size_t cap);
    std::size_t media_types_in(const Transfer& targets);

    const X11ClipboardOptions m_options;
    const std::atomic<std::uint64_t>& m_server;
    std::mutex m_reader_mutex;
    Link m_reader;
    std::uint64_t m_reader_server = 0;  // the watcher's connection it came with
    xcb_window_t m_read_owner = XCB_WINDOW_NONE;  // the owner the last targets came from
    bool m_hint_unknown = false;                  // its offer can carry no hint to read
    OfferSource m_read_source = OfferSource::app;
    Clock::time_point m_reader_retry{};
    std::uint64_t m_reader_retry_server = 0;  // the watcher's connection the last failed try came with
};

}  // namespace brimvale::platform::x11_clipboard
