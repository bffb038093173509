// The X11 hook against a real X server (Xvfb under `make test`).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "input/keyboard_hook.h"
#include "platform/keyboard_hook.h"
#include "platform/linux/x11_key_map.h"
#include "platform/linux/x11_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace brimvale::input {
namespace {

using namespace std::chrono_literals;

TEST(X11KeyMapTest, KeysymsBecomeWindowsVirtualKeys) {
    struct Case {
        std::uint32_t keysym;
        std::uint32_t vk;
    };
    const Case cases[] = {
        {XK_a, 0x41}, {XK_z, 0x5A}, {XK_Q, 0x51}, {XK_0, 0x30}, {XK_9, 0x39},
        {XK_F1, 0x70}, {XK_F10, 0x79}, {XK_F24, 0x87},
        {XK_Control_L, 0xA2}, {XK_Control_R, 0xA3}, {XK_Shift_L, 0xA0}, {XK_Shift_R, 0xA1},
        {XK_Alt_L, 0xA4}, {XK_Alt_R, 0xA5}, {XK_ISO_Level3_Shift, 0xA5}, {XK_Super_L, 0x5B}, {XK_Super_R, 0x5C},
        {XK_Return, 0x0D}, {XK_KP_Enter, 0x0D}, {XK_Escape, 0x1B}, {XK_space, 0x20}, {XK_Left, 0x25},
        {XK_KP_7, 0x67}, {XK_KP_Home, 0x24}, {XK_semicolon, 0xBA}, {XK_less, 0xE2},
        {XF86XK_AudioMute, 0xAD},
        // Keys of other layouts are keys all the same; only a key with no symbol has no code.
        {XK_EuroSign, platform::vk_other_key}, {XK_adiaeresis, platform::vk_other_key},
        {XK_Cyrillic_shorti, platform::vk_other_key}, {NoSymbol, platform::vk_none},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::vk_from_keysym(c.keysym), c.vk) << std::hex << c.keysym;
}

TEST(KeyMessageTest, AltMakesSystemKeysUnlessCtrlIsHeld) {
    struct Case {
        std::uint32_t vk;
        bool released, alt, ctrl;
        std::uint32_t message;
    };
    const Case cases[] = {
        {0x41, false, false, false, platform::key_message_down},
        {0x41, true, false, false, platform::key_message_up},
        {0x73, false, true, false, platform::key_message_sys_down},  // Alt+F4
        {0x73, true, true, false, platform::key_message_sys_up},
        {0xA4, false, false, false, platform::key_message_sys_down},  // Alt itself
        {0x79, false, false, false, platform::key_message_sys_down},  // F10
        {0x41, false, true, true, platform::key_message_down},        // Ctrl+Alt+A
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::key_message_for(c.vk, c.released, c.alt, c.ctrl), c.message) << std::hex << c.vk;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

TEST(X11KeyboardHookTest, KeysTypedThroughXTestArriveInjected) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::unique_ptr<Display, DisplayCloser> typist(XOpenDisplay(nullptr));
    ASSERT_TRUE(typist) << "cannot open the display";
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(typist.get(), &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTest";

    KeyboardHookEnv env{platform::make_x11_keys().hook, std::make_shared<DroppedKeyEventCount>(),
                        std::make_shared<SystemMonotonicClock>(), {}};
    auto [tx, rx] = key_event_channel(chord_key_slots);
    auto hook = spawn_keyboard_hook_thread(env, std::move(tx));
    ASSERT_TRUE(hook.has_value()) << keyboard_hook_error_to_string(hook.error());

    KeyCode a = XKeysymToKeycode(typist.get(), XK_a);
    ASSERT_NE(a, 0);
    XTestFakeKeyEvent(typist.get(), a, True, CurrentTime);
    XTestFakeKeyEvent(typist.get(), a, False, CurrentTime);
    XSync(typist.get(), False);

    KeyEvent event;
    ASSERT_EQ(rx.recv_for(10s, event), RecvStatus::value);
    EXPECT_EQ(event, (KeyEvent{0x41, false, true}));
    ASSERT_EQ(rx.recv_for(10s, event), RecvStatus::value);
    EXPECT_EQ(event, (KeyEvent{0x41, true, true}));
    hook->stop();
    EXPECT_EQ(env.dropped->value(), 0u);
}

}  // namespace
}  // namespace brimvale::input
