#pragma once
// The clipboard of an X11 desktop behind the Windows-shaped clipboard facility: the CLIPBOARD
// selection watched through XFixes on a thread and connection of its own, its targets read as
// numbered formats, and the program's own writes served as the selection's owner.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace brimvale::platform {

struct X11ClipboardOptions {
    // An owner silent this long fails the read (the first answer, and each INCR piece).
    std::chrono::milliseconds read_timeout{2000};
    // No transfer, however it trickles, takes longer than this.
    std::chrono::milliseconds transfer_limit{20000};
    // Larger transfers are refused, both read and served.
    std::size_t max_transfer_bytes = 64u << 20;
    // Served items larger than this go out in INCR pieces of this size.
    std::size_t incr_chunk_bytes = 256u << 10;
    // A reader that takes no INCR piece for this long is dropped.
    std::chrono::milliseconds serve_timeout{10000};
    // Nor does serving one reader, however it trickles, take longer than this: a slow reader
    // cannot keep its place among the readers at once for ever.
    std::chrono::milliseconds serve_limit{20000};
    // More INCR readers at once than this are turned away.
    std::size_t max_outgoing = 16;
};


// Nothing when the display of $DISPLAY cannot be opened or has no XFixes.
std::shared_ptr<ClipboardSystem> make_x11_clipboard_system(X11ClipboardOptions options = {});

// XWayland's CLIPBOARD watched beside a data-control clipboard, which reads it through this when an
// X11 app's copy did not reach the Wayland selection. Never owned from here.
class X11SelectionWatch {
public:
    virtual ~X11SelectionWatch() = default;
    // As the clipboard's own reads: the owner's targets, and its data for one of them.
    virtual std::vector<std::string> targets() = 0;
    virtual std::optional<std::vector<std::uint8_t>> read(std::string_view target, std::size_t cap) = 0;
};

// Called on the watcher's thread when another client takes the selection; `by_window_manager` when
// that client is the window manager's (on XWayland, the compositor handing the Wayland selection
// over) or the selection went with its owner.
using X11SelectionChanged = std::function<void(bool by_window_manager)>;
std::shared_ptr<X11SelectionWatch> make_x11_selection_watch(X11SelectionChanged changed,
                                                            X11ClipboardOptions options = {});

}  // namespace brimvale::platform
