#pragma once
// X keysyms to the Windows virtual-key codes the rest of the program speaks.
#include <cstdint>

namespace brimvale::platform {

// 0xFF (no virtual key) for a keysym with no counterpart.
inline constexpr std::uint32_t vk_none = 0xFF;

std::uint32_t vk_from_keysym(std::uint32_t keysym);

}  // namespace brimvale::platform
