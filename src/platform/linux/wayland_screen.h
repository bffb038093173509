#pragma once
// The region capture's screen in a Wayland session: the monitors are the compositor's outputs;
// the picture comes from wlr-screencopy where the compositor offers it, else from the desktop
// portal's Screenshot; the overlay is a layer surface per output when the host's own display is
// Wayland, and the X11 overlay when the host runs on XWayland.
#include <memory>

#include "platform/screen_capture.h"

namespace brimvale::platform {

// Each call reads the outputs on a connection of its own, so a compositor that stops answering
// costs that call its time limit.
std::shared_ptr<ScreenSource> make_screencopy_source();

// The picture from org.freedesktop.portal.Screenshot, cut to the area of `layout`'s monitors;
// the monitors are `layout`'s.
std::shared_ptr<ScreenSource> make_portal_source(std::shared_ptr<ScreenSource> layout);

// One GTK layer surface on the overlay layer per monitor, on the GTK main loop of the host's
// Wayland display; false from `run` when that display is not Wayland or has no layer shell.
std::shared_ptr<RegionOverlay> make_layer_shell_overlay();

}  // namespace brimvale::platform
