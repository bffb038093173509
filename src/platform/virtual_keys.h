#pragma once
// The Windows virtual-key codes our key sources and watchers name: every key event carries one.
#include <cstdint>

namespace brimvale::platform {

inline constexpr std::uint32_t vk_control = 0x11, vk_alt = 0x12;
inline constexpr std::uint32_t vk_left_control = 0xA2, vk_right_control = 0xA3;
inline constexpr std::uint32_t vk_left_alt = 0xA4, vk_right_alt = 0xA5;
inline constexpr std::uint32_t vk_f10 = 0x79;

}  // namespace brimvale::platform
