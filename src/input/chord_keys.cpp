#include "input/chord_keys.h"

#include <utility>

namespace brimvale::input {

namespace {

constexpr std::uint32_t kGenericCode[] = {0x11, 0x12, 0x10, 0};

// The bit of `vk` among the modifier's codes, or 0 when it is none of them.
std::uint8_t code_bit(std::uint32_t vk, std::uint8_t modifier) {
    if (modifier >= chord_modifiers.size()) return 0;
    const auto& m = chord_modifiers[modifier];
    if (vk == m.left_vk) return 1;
    if (vk == m.right_vk) return 2;
    if (kGenericCode[modifier] != 0 && vk == kGenericCode[modifier]) return 4;
    return 0;
}

}  // namespace

bool chord_modifier_code(std::uint32_t vk, std::uint8_t modifier) { return code_bit(vk, modifier) != 0; }

void ChordKeys::on_key(std::uint32_t vk, bool released) {
    for (std::uint8_t m = 0; m < chord_modifiers.size(); ++m) {
        const std::uint8_t bit = code_bit(vk, m);
        if (bit == 0) continue;
        if (released) {
            m_heard[m] = static_cast<std::uint8_t>(m_heard[m] & ~bit);
            // Which key a read found down is unknown: a release of any of them lets it go.
            m_read_down[m] = false;
        } else {
            m_heard[m] = static_cast<std::uint8_t>(m_heard[m] | bit);
        }
    }
}

void ChordKeys::on_read(ShortcutChord chord, bool first_down, bool second_down) {
    for (auto [m, is_down] : {std::pair{chord.first, first_down}, std::pair{chord.second, second_down}}) {
        if (m >= chord_modifiers.size()) continue;
        if (!is_down) {
            m_heard[m] = 0;
            m_read_down[m] = false;
        } else if (m_heard[m] == 0) {
            m_read_down[m] = true;
        }
    }
}

bool ChordKeys::down(std::uint8_t modifier) const {
    if (modifier >= chord_modifiers.size()) return false;
    return m_heard[modifier] != 0 || m_read_down[modifier];
}

}  // namespace brimvale::input
