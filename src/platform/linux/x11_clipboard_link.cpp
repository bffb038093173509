#include "platform/linux/x11_clipboard_link.h"

#include "platform/linux/selection_clipboard.h"

namespace brimvale::platform::x11_clipboard {

namespace {

bool intern_known(xcb_connection_t* c, KnownTargets& known) {
    for (std::string_view name : known_selection_targets()) {
        const xcb_atom_t atom = intern(c, name);
        if (atom == XCB_ATOM_NONE) return false;
        known.emplace_back(name, atom);
    }
    return true;
}

}  // namespace

xcb_window_t make_window(xcb_connection_t* c, std::uint32_t events) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return XCB_WINDOW_NONE;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {events};
    xcb_void_cookie_t cookie =
        xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                                  XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
    return await_xcb_check(c, cookie) ? window : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name, bool only_if_exists) {
    auto reply = await_reply<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<Link> open_link(std::uint32_t events) {
    Link link{Connection::open()};
    xcb_connection_t* c = link.connection.get();
    if (!c) return std::nullopt;
    link.atoms = Atoms(c);
    if (!link.atoms.complete() || !intern_known(c, link.known)) return std::nullopt;
    link.window = make_window(c, events);
    if (link.window == XCB_WINDOW_NONE) return std::nullopt;
    return link;
}

xcb_atom_t atom_of(const KnownTargets& known, std::string_view name) {
    for (const auto& [known_name, atom] : known) {
        if (known_name == name) return atom;
    }
    return XCB_ATOM_NONE;
}

}  // namespace brimvale::platform::x11_clipboard
