#pragma once
// The two modifiers of a chord as its watcher knows them. The key events it takes, in the order it
// takes them, say which are down: a key that comes in the same batch as the chord's last key finds
// the chord down, whenever the watcher next reads the key state. Each read mends that knowledge: a
// modifier it finds down with none of its keys heard was held before the hook heard anything (or
// its press went unheard), and one it finds up lost its release.
#include <array>
#include <cstdint>

#include "input/shortcut_keys.h"

namespace brimvale::input {

// The codes a modifier's key events carry: its left, right and (but for Win) generic code.
bool chord_modifier_code(std::uint32_t vk, std::uint8_t modifier);

class ChordKeys {
public:
    // A key event taken from the hook, injected ones already left out. Codes of no modifier change
    // nothing.
    void on_key(std::uint32_t vk, bool released);
    // A read of the key state: whether each of the chord's modifiers is down now.
    void on_read(ShortcutChord chord, bool first_down, bool second_down);
    bool down(std::uint8_t modifier) const;
    bool held(ShortcutChord chord) const { return down(chord.first) && down(chord.second); }

private:
    // Per modifier: one bit for each of its codes heard down, and whether the last read found it
    // down with none of them heard.
    std::array<std::uint8_t, chord_modifiers.size()> m_heard{};
    std::array<bool, chord_modifiers.size()> m_read_down{};
};

}  // namespace brimvale::input
