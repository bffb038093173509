#pragma once
// Synthetic keyboard input into whichever window has the focus, and which window that is.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::platform {

// One keyboard record as the Windows input stream takes it: a virtual-key code, or with the
// Unicode flag a UTF-16 code unit in `scan`.
struct KeyRecord {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;
    bool operator==(const KeyRecord&) const = default;
};

inline constexpr std::uint32_t kKeyRecordUp = 2;
inline constexpr std::uint32_t kKeyRecordUnicode = 4;

// Where a typing path that asks the user's leave keeps the answer for later runs.
class TypingPermissionStore {
public:
    virtual ~TypingPermissionStore() = default;
    virtual std::optional<std::string> load() = 0;
    virtual void save(std::string_view token) = 0;
};

class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    // The window in front as a signed handle; 0 when there is none.
    virtual std::int64_t foreground_window() = 0;
    // Whether `window`, as foreground_window gave it, names one window for sure. Where the session
    // cannot say which window is in front, 0 stands for any of them.
    virtual bool identifies(std::int64_t window) const {
        (void)window;
        return true;
    }
    // What the user should know once about typing into windows here (telling them apart, why a
    // text was refused); empty when nothing.
    virtual std::string windows_note() const { return {}; }
    // Called on any thread after `windows_note` changed; set once, at set-up.
    virtual void on_note_changed(std::function<void()> changed) { (void)changed; }
    // Whether the records of a whole text would all arrive as they are; asked before the first
    // batch, so a text that cannot is refused before any of it is typed.
    virtual bool can_type(std::span<const KeyRecord> records) {
        (void)records;
        return true;
    }
    // Sends the records in order as one call; answers how many were inserted.
    virtual std::size_t send_input(std::span<const KeyRecord> records) = 0;
    // The text of the last calls is complete: what was set up to type it may be taken down.
    virtual void end_text() {}
    // Set-up hands over where a leave asked of the user is kept; only a path that asks reads it.
    virtual void keep_permission_in(std::shared_ptr<TypingPermissionStore> store) { (void)store; }
};

// XTest on $DISPLAY: each character on its key of the active layout, with the modifiers of its
// level; a character the layout lacks on a spare key code, emptied again at the end of the text.
// Connects when made, and then empties the codes, and turns back on the Caps Lock, that a typing
// process which died in the middle of a text left behind. With no display, nothing is in front and
// nothing is inserted.
std::shared_ptr<SyntheticInput> make_x11_synthetic_input();

}  // namespace brimvale::platform
