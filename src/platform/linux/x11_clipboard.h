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


// Nothing when the display of $DISPLAY cannot be opened (within the bound of X11Connection) or
// has no XFixes. Its watcher takes a display up again after the server went away.
std::shared_ptr<ClipboardSystem> make_x11_clipboard_system(X11ClipboardOptions options = {});

// XWayland's CLIPBOARD watched beside a data-control clipboard, which reads it through this when an
// X11 app's copy did not reach the Wayland selection. Never owned from here.
class X11SelectionWatch {
public:
    virtual ~X11SelectionWatch() = default;
    // As the clipboard's own reads: the owner's targets, and its data for one of them.
    virtual std::vector<std::string> targets() = 0;
    virtual std::optional<std::vector<std::uint8_t>> read(std::string_view target, std::size_t cap) = 0;
    // Asks the watcher to handle every change the server sent before now (nothing while no
    // display is connected): caught_up() reaches the ticket once it has, or once the display has
    // gone, and the watch's `caught_up` is called then.
    virtual std::optional<std::uint64_t> request_catch_up() = 0;
    virtual std::uint64_t caught_up() const = 0;
    // A display has been connected since the watch began (it may be away now).
    virtual bool ever_connected() const = 0;
    // Since when it has been away after it was connected; nothing while it is connected or never was.
    virtual std::optional<std::chrono::steady_clock::time_point> away_since() const = 0;
    // Tries at a display that failed so far (the watch's `caught_up` is called after each).
    virtual std::uint64_t failed_tries() const = 0;
};

// What the watcher saw when another client took the selection.
struct X11SelectionChange {
    // That client is the window manager's (on XWayland, the compositor handing the Wayland
    // selection over), or the selection went with its owner.
    bool by_window_manager = false;
    // An X11 window had the focus, or the window manager does not say (the compositor may hand
    // the copy to the Wayland selection then).
    bool x11_window_focused = true;
};
// Called on the watcher's thread.
using X11SelectionChanged = std::function<void(const X11SelectionChange& change)>;
// The watch connects on its own thread, never on the caller's: with no display answering yet it
// says so once on stderr, answers with nothing, and takes one up as soon as it answers (also after
// XWayland ends and is started again). A catch-up asked for while none is connected makes it try
// at once. On a display taken up again, its owner then is reported as a change, and `caught_up`
// is called once the watch is connected, and after each try that fails.
std::shared_ptr<X11SelectionWatch> make_x11_selection_watch(X11SelectionChanged changed,
                                                            std::function<void()> caught_up,
                                                            X11ClipboardOptions options = {});

}  // namespace brimvale::platform
