#include "platform/linux/desktop_session.h"

#include <cstdlib>

namespace brimvale::platform {

std::optional<IslandBackend> choose_island_backend(const SessionDisplays& displays) {
    if (displays.wayland && displays.layer_shell) return IslandBackend::wayland;
    if (displays.x11) return displays.wayland ? IslandBackend::xwayland : IslandBackend::x11;
    return std::nullopt;
}

std::string_view island_backend_text(IslandBackend backend) {
    switch (backend) {
        case IslandBackend::wayland: return "the island runs on Wayland as a layer-shell overlay";
        case IslandBackend::xwayland: return "the island runs on X11 through XWayland (no layer shell on this compositor)";
        case IslandBackend::x11: return "the island runs on X11";
    }
    return "";
}

std::string_view gdk_backend_name(IslandBackend backend) {
    return backend == IslandBackend::wayland ? "wayland" : "x11";
}

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Echoed in the log: printable and short, whatever the environment held.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, 120)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

// The backend one entry of GDK_BACKEND gives here, or why it cannot run.
struct EntryOutcome {
    std::optional<IslandBackend> backend;
    std::string why_not;
};

EntryOutcome entry_outcome(const SessionDisplays& displays, std::string_view name) {
    if (name == "*") return {choose_island_backend(displays), "there is no display"};
    if (name == "x11") {
        if (!displays.x11) return {std::nullopt, "there is no X display (DISPLAY is unset)"};
        return {displays.wayland ? IslandBackend::xwayland : IslandBackend::x11, {}};
    }
    if (name == "wayland") {
        if (!displays.wayland) return {std::nullopt, "no Wayland compositor answered"};
        if (!displays.layer_shell) return {std::nullopt, "the compositor has no layer shell for the island"};
        return {IslandBackend::wayland, {}};
    }
    return {std::nullopt, "the island runs only on x11 or wayland"};
}

}  // namespace

std::optional<IslandBackendChoice> choose_island_backend(const SessionDisplays& displays,
                                                         std::optional<std::string_view> requested) {
    const auto fallback = choose_island_backend(displays);
    if (!fallback) return std::nullopt;
    const std::string way(island_backend_text(*fallback));
    if (!requested || trimmed(*requested).empty()) return IslandBackendChoice{*fallback, way};
    const std::string asked = printable(*requested);
    std::string reasons;
    std::string_view rest = *requested;
    while (true) {
        const auto comma = rest.find(',');
        const auto name = trimmed(rest.substr(0, comma));
        if (!name.empty()) {
            auto outcome = entry_outcome(displays, name);
            if (outcome.backend == fallback) return IslandBackendChoice{*fallback, way + " (GDK_BACKEND=" + asked + ")"};
            // Only X11 differs from the choice without it: XWayland beside a layer shell.
            if (outcome.backend)
                return IslandBackendChoice{*outcome.backend,
                                           "the island runs on X11 through XWayland, as GDK_BACKEND=" + asked + " asks"};
            if (reasons.size() < 300) reasons += (reasons.empty() ? "" : "; ") + printable(name) + ": " + outcome.why_not;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return IslandBackendChoice{*fallback, "GDK_BACKEND=" + asked + " is not followed (" + reasons + "): " + way};
}

namespace {

SessionDisplays displays_of(const wayland::Session& session) {
    SessionDisplays out;
    const char* display = std::getenv("DISPLAY");
    out.x11 = display && *display;
    out.wayland = session.wayland;
    out.layer_shell = session.offers("zwlr_layer_shell_v1");
    return out;
}

}  // namespace

DesktopSession probe_desktop_session(const Deadline& deadline) {
    DesktopSession out;
    // The portal's watcher reads the bus on its own thread from here on.
    out.portal = watch_portal_presence();
    if (!out.portal) out.portal = fixed_portal_presence({});
    out.wayland = wayland::probe_session(std::chrono::milliseconds(deadline.left_ms()));
    out.displays = displays_of(out.wayland);
    (void)out.portal->wait_first(deadline);
    return out;
}

}  // namespace brimvale::platform
