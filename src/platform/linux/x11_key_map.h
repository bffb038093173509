#pragma once
// X keysyms to the Windows virtual-key codes the rest of the program speaks.
#include <cstdint>

namespace brimvale::platform {

// 0xFF (no virtual key) for a key with no symbol at all.
inline constexpr std::uint32_t vk_none = 0xFF;
// A key of another layout's (ä, é, й): it has no code of its own here, but like any key it is one
// the shortcut watchers must see. 0x0E is a code Windows leaves unassigned.
inline constexpr std::uint32_t vk_other_key = 0x0E;

std::uint32_t vk_from_keysym(std::uint32_t keysym);

}  // namespace brimvale::platform
