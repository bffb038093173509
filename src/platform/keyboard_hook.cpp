#include "platform/keyboard_hook.h"

#include "platform/virtual_keys.h"

namespace brimvale::platform {

std::uint32_t key_message_for(std::uint32_t vk, bool released, bool alt_held, bool ctrl_held) {
    bool is_alt = vk == vk_alt || vk == vk_left_alt || vk == vk_right_alt;
    bool sys = !ctrl_held && (is_alt || alt_held || vk == vk_f10);
    if (released) return sys ? key_message_sys_up : key_message_up;
    return sys ? key_message_sys_down : key_message_down;
}

}  // namespace brimvale::platform
