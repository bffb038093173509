#include "platform/linux/desktop_session.h"

#include <algorithm>
#include <cstdlib>

#include "platform/linux/x11_connection.h"

namespace brimvale::platform {

std::optional<IslandBackend> choose_island_backend(const SessionDisplays& displays) {
    if (displays.wayland && displays.layer_shell) return IslandBackend::wayland;
    if (displays.x11) return displays.wayland ? IslandBackend::xwayland : IslandBackend::x11;
    return std::nullopt;
}

namespace {

std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// Why a display of the environment did not count, or what it cost: empty where nothing is to say.
std::string displays_note(const SessionDisplays& displays) {
    std::string note;
    auto add = [&](const std::string& part) { note += (note.empty() ? "" : "; ") + part; };
    if (displays.wayland_silent)
        add("the Wayland compositor took the connection but did not answer within " +
            ms_text(displays.wayland_answered_after));
    else if (displays.wayland && displays.wayland_answered_after > displays.waited)
        add("the Wayland compositor answered after " + ms_text(displays.wayland_answered_after));
    if (displays.x11_silent) add("the X server of DISPLAY did not answer within " + ms_text(displays.waited));
    return note;
}

std::string with_note(std::string line, const SessionDisplays& displays) {
    const auto note = displays_note(displays);
    return note.empty() ? line : line + " (" + note + ")";
}

}  // namespace

std::string no_display_text(const SessionDisplays& displays) {
    return with_note("no Wayland compositor with a layer shell and no X display", displays);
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
        if (displays.x11_silent) return {std::nullopt, "the X server of DISPLAY did not answer"};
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
    const std::string way = with_note(std::string(island_backend_text(*fallback)), displays);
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
                return IslandBackendChoice{
                    *outcome.backend,
                    with_note("the island runs on X11 through XWayland, as GDK_BACKEND=" + asked + " asks", displays)};
            if (reasons.size() < 300) reasons += (reasons.empty() ? "" : "; ") + printable(name) + ": " + outcome.why_not;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return IslandBackendChoice{*fallback, "GDK_BACKEND=" + asked + " is not followed (" + reasons + "): " + way};
}

namespace {

// Both displays on this thread, at once: X11's question is sent before the compositor is asked, and
// its server answers while the compositor is waited for.
void probe_displays(DesktopSession& out, const Deadline& deadline) {
    const auto bound = std::chrono::milliseconds(deadline.left_ms());
    const Deadline slow(std::max(bound, kSlowCompositorLimit));
    const char* display = std::getenv("DISPLAY");
    X11ServerQuestion x11(display);
    out.wayland = wayland::probe_session(bound, std::max(bound, kSlowCompositorLimit),
                                         [&] { return x11.answered(0); });
    SessionDisplays& d = out.displays;
    d.waited = bound;
    d.wayland = out.wayland.wayland;
    d.layer_shell = out.wayland.offers("zwlr_layer_shell_v1");
    d.x11 = x11.answered(deadline.left_ms());
    // Beside a compositor without a layer shell the island has only XWayland's display: a server that
    // took the connection is waited for as a slow compositor is (an XWayland started for its first
    // client takes seconds on a busy machine). One that refused it costs nothing.
    if (!d.x11 && d.wayland && !d.layer_shell) d.x11 = x11.answered(slow.left_ms());
    d.x11_silent = display && *display && !d.x11;
    d.wayland_silent = out.wayland.silent;
    d.wayland_answered_after = out.wayland.answered_after;
}

}  // namespace

DesktopSession probe_session_displays(const Deadline& deadline) {
    DesktopSession out;
    probe_displays(out, deadline);
    return out;
}

void watch_session_portal(DesktopSession& session, const Deadline& deadline) {
    // The portal's watcher reads the bus on its own thread from here on.
    session.portal = watch_portal_presence();
    if (!session.portal) session.portal = fixed_portal_presence({});
    (void)session.portal->wait_first(deadline);
}

DesktopSession probe_desktop_session(const Deadline& deadline) {
    auto out = probe_session_displays(deadline);
    watch_session_portal(out, deadline);
    return out;
}

}  // namespace brimvale::platform
