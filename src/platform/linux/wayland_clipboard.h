#pragma once
// The clipboard of a Wayland session through the compositor's data control: every selection
// change of any client is seen, focused or not, on a thread and connection of its own; the
// selection's targets are read and served by the same rules as the X11 clipboard's.
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/clipboard.h"

namespace brimvale::platform {

inline constexpr const char* kDataControlInterface = "zwlr_data_control_manager_v1";

struct WaylandClipboardOptions {
    // An owner silent this long fails the read.
    std::chrono::milliseconds read_timeout{2000};
    // No read, however it trickles, takes longer than this.
    std::chrono::milliseconds transfer_limit{20000};
    // Larger transfers are refused, both read and served.
    std::size_t max_transfer_bytes = 64u << 20;
    // A reader that takes nothing for this long is dropped.
    std::chrono::milliseconds serve_timeout{10000};
    // Nor does serving one reader, however it trickles, take longer than this: a slow reader
    // cannot keep its place among the readers at once for ever.
    std::chrono::milliseconds serve_limit{20000};
    // More readers at once than this are turned away.
    std::size_t max_outgoing = 16;
};

// Nothing when $WAYLAND_DISPLAY cannot be reached or its compositor offers no data control.
std::shared_ptr<ClipboardSystem> make_data_control_clipboard(WaylandClipboardOptions options = {});

// The same, with XWayland's CLIPBOARD ($DISPLAY) watched beside it where there is one: an X11 app's
// copy that the compositor does not hand to the Wayland selection (sway and KWin do not while a
// Wayland window has the focus) is read from there, and one it hands over is recorded once.
std::shared_ptr<ClipboardSystem> make_data_control_clipboard_with_x11(WaylandClipboardOptions options = {});


}  // namespace brimvale::platform
