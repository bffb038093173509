#include "shell/context.h"

namespace brimvale::shell {

AppContext build_app_context() {
    WindowConfig island;
    island.label = "island";
    island.title = "Brimvale";
    island.page = "index.html";
    island.width = 960.0;
    island.height = 760.0;
    island.visible = false;
    island.focus = false;
    island.focusable = true;
    island.transparent = true;
    island.decorations = false;
    island.shadow = false;
    island.always_on_top = true;
    island.skip_taskbar = true;
    island.resizable = false;
    island.drag_drop = true;
    island.zoom_hotkeys = false;
    return AppContext{"Brimvale", BRIMVALE_VERSION, "app.brimvale.desktop", {island}};
}

std::vector<std::string> content_security_directives(std::string_view ipc_origin) {
    // The shell injects no inline script or style of its own, so the policy gains no hashes or nonces.
    return {
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:",
        "connect-src 'self' ipc: " + std::string(ipc_origin),
        "font-src 'self'",
        "object-src 'none'",
        "base-uri 'none'",
        "frame-ancestors 'none'",
    };
}

std::string content_security_policy(std::string_view ipc_origin) {
    std::string out;
    for (const auto& d : content_security_directives(ipc_origin)) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

}  // namespace brimvale::shell
