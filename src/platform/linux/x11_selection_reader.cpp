#include "platform/linux/x11_selection_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/big_buffer.h"
#include "platform/linux/selection_clipboard.h"
#include "platform/linux/x11_window_manager.h"

namespace brimvale::platform::x11_clipboard {

// The reader's connection, under the reader's lock.
bool SelectionReader::connect_reader() {
    m_reader = {};
    const std::uint64_t server = m_server.load();
    std::optional<Link> link = open_link(XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (!link) return false;
    m_reader = std::move(*link);
    m_reader_server = server;
    return true;
}

// A reader connection that is there, made again when its server went away (which it may not
// know yet, if the watcher has a new one): not more often than the watcher tries, so a
// session's reads cost one try at most.
bool SelectionReader::reader_ready() {
    if (m_reader.connection && !m_reader.connection.lost() && m_reader_server == m_server.load()) return true;
    const auto now = Clock::now();
    // A server the watcher has taken up since the last try is tried at once.
    if (now < m_reader_retry && m_reader_retry_server == m_server.load()) return false;
    if (connect_reader()) return true;
    m_reader_retry = now + kReconnectEvery;
    m_reader_retry_server = m_server.load();
    return false;
}

// The target names the owner offers; only the ones the rules know are looked up.
std::vector<std::string> SelectionReader::read_targets(std::optional<xcb_window_t> told) {
    std::lock_guard lock(m_reader_mutex);
    m_read_owner = XCB_WINDOW_NONE;
    if (!reader_ready()) return {};
    const xcb_window_t owner = current_owner();
    // An owner the watcher has not told of yet (its event is still on the way) would be read
    // again for its own change.
    if (owner == XCB_WINDOW_NONE || (told && owner != *told)) return {};
    // Each owner is asked on a window of its own: an owner before it that answers late (as one
    // does that answers only once it has lost the selection) answers on a window gone, and its
    // targets never pass for this owner's.
    xcb_connection_t* c = m_reader.connection.get();
    const xcb_window_t fresh = make_window(c, XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (fresh == XCB_WINDOW_NONE) return {};
    xcb_destroy_window(c, m_reader.window);
    m_reader.window = fresh;
    auto targets = convert(m_reader.atoms.targets, 64 * 1024);
    // Another owner since may not be the one that answered: its own change is read in turn.
    if (!targets || targets->format != 32 || current_owner() != owner) return {};
    m_read_owner = owner;
    m_hint_unknown = false;
    m_read_source = OfferSource::app;
    std::vector<std::string> names;
    const std::size_t count = targets->bytes.size() / 4;
    const bool bridge = made_by_window_manager(m_reader.connection.get(), owner);
    bool bare_text = count > 0;
    const xcb_atom_t utf8 = atom_of(m_reader.known, "UTF8_STRING"), text = atom_of(m_reader.known, "TEXT");
    for (std::size_t i = 0; i < count; ++i) {
        xcb_atom_t atom = 0;
        std::memcpy(&atom, targets->bytes.data() + i * 4, 4);
        for (const auto& [name, known] : m_reader.known) {
            if (known == atom) names.emplace_back(name);
        }
        bare_text = bare_text && (atom == m_reader.atoms.targets || atom == m_reader.atoms.timestamp ||
                                  atom == utf8 || atom == text);
    }
    // Weston's bridge offers a Wayland app's copy as text alone, whatever the app marked it
    // with: whether it is a password manager's secret cannot be known, and such a hint counts
    // as one.
    if (bare_text && bridge) {
        m_hint_unknown = true;
        names.emplace_back(kPasswordHintTarget);
    }
    if (bridge) {
        m_read_source = media_types_in(*targets) > 1 ? OfferSource::bridge_several_types : OfferSource::bridge_one_type;
    }
    return names;
}

// How many of the offered targets are media types (names with a '/'), up to two: their names are
// asked for together, a bounded number of them.
std::size_t SelectionReader::media_types_in(const Transfer& targets) {
    constexpr std::size_t kMostAsked = 256;
    xcb_connection_t* c = m_reader.connection.get();
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::size_t i = 0; i < targets.bytes.size() / 4 && cookies.size() < kMostAsked; ++i) {
        xcb_atom_t atom = 0;
        std::memcpy(&atom, targets.bytes.data() + i * 4, 4);
        cookies.push_back(xcb_get_atom_name(c, atom));
    }
    std::vector<std::string> media;
    for (const auto& cookie : cookies) {
        auto reply = await_reply<xcb_get_atom_name_reply_t>(c, cookie);
        if (!reply) continue;
        std::string name(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
        if (name.find('/') != std::string::npos && std::ranges::find(media, name) == media.end()) media.push_back(std::move(name));
    }
    return media.size();
}

OfferSource SelectionReader::offer_source() {
    std::lock_guard lock(m_reader_mutex);
    return m_read_owner != XCB_WINDOW_NONE ? m_read_source : OfferSource::app;
}

// Only from the owner the targets came from: a password manager's hint and the next owner's
// text are never taken for one copy, nor the other way round.
std::optional<Bytes> SelectionReader::read_target(std::string_view target, std::size_t cap) {
    std::lock_guard lock(m_reader_mutex);
    if (!reader_ready() || m_read_owner == XCB_WINDOW_NONE) return std::nullopt;
    if (m_hint_unknown && target == kPasswordHintTarget) return std::nullopt;
    const xcb_atom_t atom = atom_of(m_reader.known, target);
    if (atom == XCB_ATOM_NONE) return std::nullopt;
    auto data = convert(atom, cap);
    if (!data || current_owner() != m_read_owner) return std::nullopt;
    return std::move(data->bytes);
}

// The selection's owner now, on the reader's connection.
xcb_window_t SelectionReader::current_owner() {
    xcb_connection_t* c = m_reader.connection.get();
    auto owner = await_reply<xcb_get_selection_owner_reply_t>(c, xcb_get_selection_owner(c, m_reader.atoms.clipboard));
    return owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// The whole property, deleted as it is read; nothing when it is larger than `cap`.
std::optional<SelectionReader::Transfer> SelectionReader::take_property(std::size_t cap) {
    xcb_connection_t* c = m_reader.connection.get();
    const std::uint32_t words = static_cast<std::uint32_t>(std::min<std::size_t>(cap / 4 + 1, 0x3FFFFFFF));
    auto reply = await_reply<xcb_get_property_reply_t>(
        c, xcb_get_property(c, 1, m_reader.window, m_reader.atoms.property, XCB_GET_PROPERTY_TYPE_ANY, 0, words));
    if (!reply) return std::nullopt;
    if (reply->bytes_after > 0) {
        xcb_delete_property(c, m_reader.window, m_reader.atoms.property);
        xcb_flush(c);
        return std::nullopt;
    }
    const int length = xcb_get_property_value_length(reply.get());
    if (length < 0 || static_cast<std::size_t>(length) > cap) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return Transfer{reply->type, reply->format, Bytes(data, data + length)};
}

// Asks the owner for one target and reads the answer, in INCR pieces when it sends them.
std::optional<SelectionReader::Transfer> SelectionReader::convert(xcb_atom_t target, std::size_t cap) {
    xcb_connection_t* c = m_reader.connection.get();
    if (xcb_connection_has_error(c)) return std::nullopt;
    // An answer to an earlier, abandoned read must not pass for this one.
    while (Event stale{xcb_poll_for_event(c)}) {
    }
    xcb_delete_property(c, m_reader.window, m_reader.atoms.property);
    xcb_convert_selection(c, m_reader.window, m_reader.atoms.clipboard, target, m_reader.atoms.property,
                          XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto started = Clock::now();
    const auto limit = started + m_options.transfer_limit;
    auto next_deadline = [&] { return std::min(limit, Clock::now() + m_options.read_timeout); };
    Event answer = wait_for_event(c, next_deadline(), [&](const xcb_generic_event_t* e) {
        if (event_type(e) != XCB_SELECTION_NOTIFY) return false;
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        return n->requestor == m_reader.window && n->selection == m_reader.atoms.clipboard && n->target == target;
    });
    if (!answer) return std::nullopt;
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get());
    if (notify->property == XCB_ATOM_NONE) return std::nullopt;
    auto first = take_property(cap);
    if (!first) return std::nullopt;
    if (first->type != m_reader.atoms.incr) return first;

    std::uint32_t announced = 0;
    if (first->bytes.size() >= 4) std::memcpy(&announced, first->bytes.data(), 4);
    if (announced > cap) return std::nullopt;
    Transfer whole;
    reserve_big(whole.bytes, announced);
    while (true) {
        Event piece = wait_for_event(c, next_deadline(), [&](const xcb_generic_event_t* e) {
            if (event_type(e) != XCB_PROPERTY_NOTIFY) return false;
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return p->window == m_reader.window && p->atom == m_reader.atoms.property &&
                   p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!piece) return std::nullopt;
        auto part = take_property(cap - whole.bytes.size());
        if (!part) return std::nullopt;
        if (part->bytes.empty()) break;
        whole.type = part->type;
        whole.format = part->format;
        whole.bytes.insert(whole.bytes.end(), part->bytes.begin(), part->bytes.end());
    }
    return whole;
}

}  // namespace brimvale::platform::x11_clipboard
