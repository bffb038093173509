#pragma once
// The live shortcut choice of the process, read by the key watchers on every poll.
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "input/shortcut_keys.h"
#include "platform/keyboard_hook.h"

namespace brimvale::input {

struct ShortcutSelection {
    std::uint8_t talk = default_talk_key;
    ShortcutChord dictation = default_dictation_chord;
    ShortcutChord region = default_region_chord;
    bool operator==(const ShortcutSelection&) const = default;
};

// The stored setting texts as a selection: an unknown or missing text takes its default, and
// equal dictation and region chords both take theirs.
ShortcutSelection shortcut_selection_from_settings(std::optional<std::string_view> talk,
                                                   std::optional<std::string_view> dictation,
                                                   std::optional<std::string_view> region);

// The keys a source of whole shortcuts reports for each: the talk key, and for a chord the left key
// of each modifier, or its right one where the left is the talk key (so a chord never reads as a
// press of the talk key).
platform::ShortcutKeys shortcut_keys_of(const ShortcutSelection& selection);

class HookShortcuts {
public:
    ShortcutSelection read() const {
        std::shared_lock lock(m_mutex);
        return m_value;
    }
    void store(const ShortcutSelection& value) {
        std::unique_lock lock(m_mutex);
        m_value = value;
    }

    // Held by a change from its read to its store, so that two changes can never interleave. The
    // watchers never take it; the reader-writer lock above is held only to copy.
    [[nodiscard]] std::unique_lock<std::mutex> lock_changes() { return std::unique_lock(m_changes); }

private:
    mutable std::shared_mutex m_mutex;
    ShortcutSelection m_value;
    std::mutex m_changes;
};

inline void store_hook_shortcuts(HookShortcuts& live, std::uint8_t talk, ShortcutChord dictation, ShortcutChord region) {
    live.store({talk, dictation, region});
}

}  // namespace brimvale::input
