#include "platform/linux/x11_key_map.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace brimvale::platform {

namespace {

struct Pair {
    std::uint32_t keysym;
    std::uint32_t vk;
};

// Keys a keyboard has once, by keysym of the unshifted level.
constexpr Pair fixed_keys[] = {
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09}, {XK_ISO_Left_Tab, 0x09}, {XK_Clear, 0x0C},
    {XK_Return, 0x0D}, {XK_Pause, 0x13}, {XK_Caps_Lock, 0x14}, {XK_Escape, 0x1B},
    {XK_space, 0x20}, {XK_Prior, 0x21}, {XK_Next, 0x22}, {XK_End, 0x23}, {XK_Home, 0x24},
    {XK_Left, 0x25}, {XK_Up, 0x26}, {XK_Right, 0x27}, {XK_Down, 0x28}, {XK_Select, 0x29},
    {XK_Print, 0x2C}, {XK_Insert, 0x2D}, {XK_Delete, 0x2E}, {XK_Help, 0x2F},
    {XK_Super_L, 0x5B}, {XK_Super_R, 0x5C}, {XK_Meta_L, 0x5B}, {XK_Meta_R, 0x5C},
    {XK_Hyper_L, 0x5B}, {XK_Hyper_R, 0x5C}, {XK_Menu, 0x5D},
    {XK_KP_0, 0x60}, {XK_KP_1, 0x61}, {XK_KP_2, 0x62}, {XK_KP_3, 0x63}, {XK_KP_4, 0x64},
    {XK_KP_5, 0x65}, {XK_KP_6, 0x66}, {XK_KP_7, 0x67}, {XK_KP_8, 0x68}, {XK_KP_9, 0x69},
    // With Num Lock off the keypad reads as the navigation keys.
    {XK_KP_Insert, 0x2D}, {XK_KP_End, 0x23}, {XK_KP_Down, 0x28}, {XK_KP_Next, 0x22},
    {XK_KP_Left, 0x25}, {XK_KP_Begin, 0x0C}, {XK_KP_Right, 0x27}, {XK_KP_Home, 0x24},
    {XK_KP_Up, 0x26}, {XK_KP_Prior, 0x21}, {XK_KP_Delete, 0x2E},
    {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B}, {XK_KP_Separator, 0x6C}, {XK_KP_Subtract, 0x6D},
    {XK_KP_Decimal, 0x6E}, {XK_KP_Divide, 0x6F}, {XK_KP_Enter, 0x0D},
    {XK_Num_Lock, 0x90}, {XK_Scroll_Lock, 0x91},
    {XK_Shift_L, 0xA0}, {XK_Shift_R, 0xA1}, {XK_Control_L, 0xA2}, {XK_Control_R, 0xA3},
    {XK_Alt_L, 0xA4}, {XK_Alt_R, 0xA5}, {XK_ISO_Level3_Shift, 0xA5}, {XK_Mode_switch, 0xA5},
    {XF86XK_Back, 0xA6}, {XF86XK_Forward, 0xA7}, {XF86XK_Refresh, 0xA8}, {XF86XK_Stop, 0xA9},
    {XF86XK_Search, 0xAA}, {XF86XK_Favorites, 0xAB}, {XF86XK_HomePage, 0xAC},
    {XF86XK_AudioMute, 0xAD}, {XF86XK_AudioLowerVolume, 0xAE}, {XF86XK_AudioRaiseVolume, 0xAF},
    {XF86XK_AudioNext, 0xB0}, {XF86XK_AudioPrev, 0xB1}, {XF86XK_AudioStop, 0xB2},
    {XF86XK_AudioPlay, 0xB3}, {XF86XK_AudioPause, 0xB3}, {XF86XK_Mail, 0xB4},
    {XF86XK_Tools, 0xB5}, {XF86XK_Calculator, 0xB7}, {XF86XK_Sleep, 0x5F},
    // The punctuation keys of a US layout.
    {XK_semicolon, 0xBA}, {XK_colon, 0xBA}, {XK_equal, 0xBB}, {XK_plus, 0xBB},
    {XK_comma, 0xBC}, {XK_less, 0xE2}, {XK_minus, 0xBD}, {XK_underscore, 0xBD},
    {XK_period, 0xBE}, {XK_greater, 0xBE}, {XK_slash, 0xBF}, {XK_question, 0xBF},
    {XK_grave, 0xC0}, {XK_asciitilde, 0xC0}, {XK_bracketleft, 0xDB}, {XK_braceleft, 0xDB},
    {XK_backslash, 0xDC}, {XK_bar, 0xDC}, {XK_bracketright, 0xDD}, {XK_braceright, 0xDD},
    {XK_apostrophe, 0xDE}, {XK_quotedbl, 0xDE},
};

}  // namespace

std::uint32_t vk_from_keysym(std::uint32_t keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return 0x41 + (keysym - XK_a);
    if (keysym >= XK_A && keysym <= XK_Z) return 0x41 + (keysym - XK_A);
    if (keysym >= XK_0 && keysym <= XK_9) return 0x30 + (keysym - XK_0);
    if (keysym >= XK_F1 && keysym <= XK_F24) return 0x70 + (keysym - XK_F1);
    for (const auto& pair : fixed_keys)
        if (pair.keysym == keysym) return pair.vk;
    return keysym == 0 ? vk_none : vk_other_key;  // 0: NoSymbol
}

}  // namespace brimvale::platform
