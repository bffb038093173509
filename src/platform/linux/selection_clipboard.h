#pragma once
// The Windows-shaped clipboard over a desktop selection (X11's CLIPBOARD, Wayland's data-control
// selection): numbered formats, opening and closing, the sequence number and the update messages,
// and the one set of rules for which targets stand for which formats, read and served. A backend
// says only how to list and read the current owner's targets and how to own the selection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/clipboard.h"
#include "platform/clipboard_windows.h"

namespace brimvale::platform {

// The private target that marks the program's own copies; read back as the format registered
// under the same name.
inline constexpr std::string_view kOperationTarget = "BrimvaleClipboardOperation";
// What password managers on Linux put beside a secret ("secret" as its value).
inline constexpr std::string_view kPasswordHintTarget = "x-kde-passwordManagerHint";

// One target the program serves while it owns the selection: its name, the type it goes out as
// (X11 answers TEXT as UTF8_STRING; Wayland has no types), and its bytes.
struct ServedTarget {
    std::string target;
    std::string type;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// The names of every target the rules read or serve; a backend that keys targets by something
// else (X11 atoms) resolves these once.
const std::vector<std::string_view>& known_selection_targets();

// Who offers the selection read: an app, or the compositor's bridge offering one media type (as
// mutter offers the one it kept of a selection whose owner quit) or several (an app's copy passed
// on as the app offered it).
enum class OfferSource { app, bridge_one_type, bridge_several_types };

class SelectionClipboard : public ClipboardSystem {
public:
    // Larger transfers are refused, both read and served. `clock` dates the selection leaving a
    // copy, for the bridge's offers of it again.
    explicit SelectionClipboard(std::size_t max_transfer_bytes,
                                std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>());

    ClipFormat register_format(std::string_view name) final;
    bool open(WindowId owner) final;
    bool close() final;
    bool empty() final;
    bool is_format_available(ClipFormat format) const final;
    std::optional<std::size_t> data_size(ClipFormat format) final;
    std::optional<std::vector<std::uint8_t>> lock_data(ClipFormat format) final;
    bool set_data(ClipFormat format, std::span<const std::uint8_t> bytes) final;
    std::uint32_t sequence_number() const final;
    WindowId create_message_window(std::string_view class_name) final;
    bool add_format_listener(WindowId window) final;
    bool remove_format_listener(WindowId window) final;
    bool destroy_window(WindowId window) final;
    WindowMessage get_message(WindowId window) final;
    bool post_close(WindowId window) final;
    void sleep_ms(int ms) final;

protected:
    using Bytes = std::vector<std::uint8_t>;

    // The opener's thread, while the clipboard is open and another client owns the selection:
    // the targets the owner offers (none when it does not answer, or is not the one owner_told
    // names), and its data for one of them, none when it fails or passes `cap` bytes.
    virtual std::vector<std::string> read_targets() = 0;
    virtual std::optional<Bytes> read_target(std::string_view target, std::size_t cap) = 0;
    // The closing writer's thread: makes the program the selection's owner serving `items`;
    // false when the desktop refuses it.
    virtual bool own_selection(std::vector<ServedTarget> items) = 0;
    // The opener's thread, after read_targets: the owner is an app, or the compositor's bridge
    // (the window manager's window on XWayland).
    virtual OfferSource offer_source() { return OfferSource::app; }

    // From the backend's watcher: another client took the selection, or its owner went away.
    // `owner` names the new owner as the backend knows owners (0: none, or not told).
    void selection_taken_elsewhere(std::uint64_t owner = 0);
    // The opener's thread: the owner named by the last change told before this opening. Another
    // owner found there now has a change not told yet, and is read in its own turn.
    std::uint64_t owner_told() const;
    // From the backend's watcher: its server went away, or stopped answering. What the program
    // owned went with it; another client's copy is no new copy for it.
    void selection_lost();

private:
    // What one opening of the clipboard sees.
    struct Session {
        bool own = false;                    // the program's own content, or what it is writing
        std::map<ClipFormat, Bytes> blocks;  // read (or own) blocks
        std::set<ClipFormat> offered;        // formats the owner's targets promise
        std::set<ClipFormat> failed;         // promised, but the read gave nothing
        std::vector<std::string> targets;
    };

    bool is_open() const;
    void bump_sequence();
    void post_updates_locked();
    bool offers(std::string_view target) const;
    void read_offer();
    bool within_bridge_time(const std::optional<MonoTime>& since) const;
    bool holds_copy(const std::map<ClipFormat, std::string>& fingerprints);
    void note_copy_read(std::map<ClipFormat, std::string> fingerprints, bool left_since);
    const Bytes* block_of(ClipFormat format);
    std::optional<Bytes> fetch(ClipFormat format);
    std::optional<std::vector<ServedTarget>> served_from(const std::map<ClipFormat, Bytes>& written) const;

    std::size_t m_max_transfer_bytes;
    std::shared_ptr<const MonotonicClock> m_clock;
    ClipFormat m_png = 0;
    ClipFormat m_marker = 0;
    ClipFormat m_exclude = 0;
    ClipFormat m_viewer_ignore = 0;

    // The facility's state, shared by every thread.
    mutable std::mutex m_mutex;
    std::map<std::string, ClipFormat> m_names;
    ClipFormat m_next_format = 0xC000;
    std::uint32_t m_sequence = 1;
    bool m_open = false;
    std::thread::id m_opener;  // the thread that holds the clipboard open
    // What the opening shows: the sequence number of its content, and the owner told then.
    std::uint32_t m_shown_sequence = 1;
    std::uint64_t m_shown_owner = 0;
    std::uint64_t m_told_owner = 0;  // the owner the last change named
    bool m_owned = false;                      // the program owns the selection
    std::map<ClipFormat, Bytes> m_own_blocks;  // what it placed there
    // A secret's offer was the last read, and when the selection last left one: a bridge that
    // offers the one type it kept just then offers the secret again, without its hint.
    bool m_secret_current = false;
    std::optional<MonoTime> m_secret_left;
    // The same for another client's copy that was read, known by its blocks' digests.
    std::map<ClipFormat, std::string> m_copy_read;
    bool m_copy_current = false;
    std::optional<MonoTime> m_copy_left;
    ClipboardWindows m_windows;

    // The opener's session.
    mutable std::mutex m_session_mutex;
    Session m_session;
    std::map<ClipFormat, Bytes> m_pending;  // written since open
    bool m_dirty = false;
};

}  // namespace brimvale::platform
