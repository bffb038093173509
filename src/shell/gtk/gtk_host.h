#pragma once
// The desktop host: GTK 3 windows with a WebKitGTK view, the page over a custom URI scheme, the
// bridge over a script message handler, the tray through libayatana-appindicator.
#include <memory>
#include <optional>
#include <span>

#include "shell/assets.h"
#include "shell/host.h"

namespace brimvale::shell::gtk {

struct GtkHostOptions {
    // The page files to serve; the embedded ones when empty.
    std::span<const EmbeddedFile> files;
};

std::unique_ptr<Host> make_gtk_host(GtkHostOptions options = {});

// The page origin and the bridge's origin named in the page's policy.
inline constexpr const char* kPageOrigin = "brimvale://localhost";
inline constexpr const char* kIpcOrigin = "ipc://localhost";

}  // namespace brimvale::shell::gtk
