#pragma once
// The fixed configuration the shell needs before any window exists: identity, the one window,
// the page's content security policy. Nothing here is read from disk.
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::shell {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // a path among the embedded files
    double width = 0;  // logical pixels
    double height = 0;
    bool visible = false;
    bool focus = false;  // takes the focus at creation
    bool focusable = true;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = true;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;  // also the data folder's name
    std::vector<WindowConfig> windows;
};

// Assembled once at start-up; cannot fail on the built-in data.
AppContext build_app_context();

// The release policy's directives in order, for a page whose bridge lives at `ipc_origin`.
std::vector<std::string> content_security_directives(std::string_view ipc_origin);
// The directives joined by "; ": the value of the Content-Security-Policy header.
std::string content_security_policy(std::string_view ipc_origin);

}  // namespace brimvale::shell
