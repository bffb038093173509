// Typing through the RemoteDesktop portal, mocked with python3-dbusmock on a private session bus:
// the keysyms of a dictated text reach the portal when the session's keymap has them all, else none
// do and the text reads as blocked; and its restore token is kept for the next run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/portal_typing.h"
#include "platform/linux/session_keymap.h"
#include "platform/linux/session_typing.h"
#include "platform/linux/virtual_keyboard_typing.h"
#include "support/private_system_bus.h"
#include "voice/keyboard_typer.h"

using namespace brimvale;

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

struct NoKeysDown final : platform::KeyStateReader {
    bool is_key_down(std::uint32_t) const override { return false; }
};

struct MemoryTokens final : platform::TypingPermissionStore {
    std::optional<std::string> token;
    std::vector<std::string> saved;
    std::optional<std::string> load() override { return token; }
    void save(std::string_view t) override {
        saved.emplace_back(t);
        token = std::string(t);
    }
};

// The keymap text of a layout, as a compositor running it hands out.
std::optional<std::string> layout_keymap(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::optional<std::string> text;
    if (keymap) {
        char* raw = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (raw) text = raw;
        std::free(raw);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// A portal typer reading `keymap`, with `layout` in use where the desktop tells it.
platform::PortalMaker portal_with_keymap(std::optional<std::string> keymap, std::optional<std::uint32_t> layout = {}) {
    return [keymap, layout](auto store) {
        return platform::make_remote_desktop_typer(store, [keymap, layout]() -> std::optional<platform::SessionKeymap> {
            if (!keymap) return std::nullopt;
            return platform::SessionKeymap{*keymap, layout};
        });
    };
}

// The window in front is known, so only the typing itself decides.
struct Front final : platform::SyntheticInput {
    std::shared_ptr<platform::SyntheticInput> inner;
    std::int64_t foreground_window() override { return 5; }
    bool can_type(std::span<const platform::KeyRecord> r) override { return inner->can_type(r); }
    std::size_t send_input(std::span<const platform::KeyRecord> r) override { return inner->send_input(r); }
};

class PortalTyping : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous = was;
        ASSERT_TRUE(bus.ok());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ASSERT_TRUE(bus.start_template(DESKTOP_PORTAL_MOCK, kPortal));
    }
    void TearDown() override {
        if (previous)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    std::vector<std::string> calls_of(const std::string& method) {
        std::vector<std::string> out;
        for (const auto& call : bus.calls(kPortal, kPath))
            if (call.method == method) out.push_back(call.args);
        return out;
    }
    // The keysym and state of each NotifyKeyboardKeysym call.
    std::vector<std::pair<long, int>> keysyms() {
        std::vector<std::pair<long, int>> out;
        static const std::regex tail(", (-?[0-9]+), (?:uint32 )?([01])\\)$");
        for (const auto& args : calls_of("NotifyKeyboardKeysym")) {
            std::smatch m;
            if (std::regex_search(args, m, tail)) out.emplace_back(std::stol(m[1]), std::stoi(m[2]));
        }
        return out;
    }

    brimvale::testing::PrivateSystemBus bus;
    std::optional<std::string> previous;
};

}  // namespace

TEST_F(PortalTyping, TheKeysymsOfTheTextReachThePortal) {
    ASSERT_TRUE(platform::portal_offers_remote_desktop());
    auto tokens = std::make_shared<MemoryTokens>();
    // What a session without a virtual keyboard chooses: the portal.
    auto input = platform::make_wayland_synthetic_input(
        nullptr, portal_with_keymap(platform::keymap_for_characters(U"Hé😀zok")), nullptr, nullptr);
    input->keep_permission_in(tokens);
    voice::KeyboardTyper typer(input, std::make_shared<NoKeysDown>());
    EXPECT_FALSE(typer.type_text_unicode("Hé😀\nz"));

    const std::vector<std::pair<long, int>> want{
        {0x48, 1},   {0x48, 0},   {0xE9, 1},   {0xE9, 0},  {0x0101F600, 1}, {0x0101F600, 0},
        {0xFFE1, 1}, {0xFF0D, 1}, {0xFF0D, 0}, {0xFFE1, 0}, {0x7A, 1},       {0x7A, 0}};
    EXPECT_EQ(keysyms(), want);
    const auto selected = calls_of("SelectDevices");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_NE(selected[0].find("'types': <uint32 1>"), std::string::npos) << selected[0];
    EXPECT_NE(selected[0].find("'persist_mode': <uint32 2>"), std::string::npos) << selected[0];
    EXPECT_EQ(selected[0].find("restore_token"), std::string::npos) << "nothing kept yet";
    EXPECT_EQ(tokens->saved, std::vector<std::string>{"restore-2"});

    // One session serves every later text.
    EXPECT_FALSE(typer.type_text_unicode("ok"));
    EXPECT_EQ(calls_of("Start").size(), 1u);
}

// The compositor drops a keysym its keymap lacks while the call succeeds: a text with one goes not at
// all, and the dictation says typing was blocked rather than that it was typed.
TEST_F(PortalTyping, ATextTheSessionsKeymapCannotTypeIsRefusedBeforeAnyOfIt) {
    const struct {
        const char* name;
        std::optional<std::string> keymap;
        std::string text;
        std::size_t presses;  // 0: refused
    } cases[] = {
        {"ASCII under us", layout_keymap("us"), "Hello, world!\nok", 17},  // the break is Shift + Return
        {"an emoji under us", layout_keymap("us"), "fine 😀", 0},
        {"an accent under us", layout_keymap("us"), "a café", 0},
        {"German under de", layout_keymap("de"), "Grüße", 5},
        {"no keymap to read", std::nullopt, "a", 0},
        {"a keymap that does not compile", std::string("xkb_keymap {"), "a", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.clear_calls(kPortal, kPath);
        auto input = platform::make_wayland_synthetic_input(nullptr, portal_with_keymap(c.keymap), nullptr, nullptr);
        auto front = std::make_shared<Front>();
        front->inner = input;
        auto delivering = std::make_shared<voice::KeyboardTyper>(front, std::make_shared<NoKeysDown>());
        const auto refused = voice::deliver_dictation({c.text, delivering, 5}, {});
        const auto sent = keysyms();
        if (c.presses > 0) {
            EXPECT_EQ(refused, std::nullopt);
            EXPECT_EQ(static_cast<std::size_t>(std::ranges::count_if(sent, [](const auto& k) { return k.second == 1; })),
                      c.presses);
            EXPECT_EQ(sent.size(), 2 * c.presses);
        } else {
            EXPECT_EQ(refused, std::string(voice::kTypingBlockedText));
            EXPECT_TRUE(sent.empty());
        }
    }
}

// With several layouts the one in use decides what types; where the desktop does not tell which it
// is, only what every layout has, and a refusal for want of knowing says so once on the Voice tab.
TEST_F(PortalTyping, WithSeveralLayoutsTheLayoutInUseDecides) {
    const auto us_ru = layout_keymap("us,ru");
    ASSERT_TRUE(us_ru);
    const struct {
        const char* name;
        std::optional<std::uint32_t> layout;
        std::string text;
        std::size_t presses;  // 0: refused
        bool noted;
    } cases[] = {
        {"English with us in use", 0, "Hello world", 11, false},
        {"English with ru in use", 1, "Hello world", 0, false},
        {"Russian with ru in use", 1, "Привет", 6, false},
        {"English, the layout not told", std::nullopt, "Hello world", 0, true},
        {"a layout number the keymap lacks", 7, "Hello world", 0, true},
        {"what both layouts have, not told", std::nullopt, "1 2 3", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.clear_calls(kPortal, kPath);
        auto input = platform::make_wayland_synthetic_input(nullptr, portal_with_keymap(us_ru, c.layout), nullptr, nullptr);
        int told = 0;
        input->on_note_changed([&] { ++told; });
        auto front = std::make_shared<Front>();
        front->inner = input;
        const auto refused =
            voice::deliver_dictation({c.text, std::make_shared<voice::KeyboardTyper>(front, std::make_shared<NoKeysDown>()), 5}, {});
        EXPECT_EQ(refused, c.presses ? std::nullopt : std::optional<std::string>(voice::kTypingBlockedText));
        EXPECT_EQ(keysyms().size(), 2 * c.presses);
        const bool noted = input->windows_note().find(platform::kUntoldLayoutNote) != std::string::npos;
        EXPECT_EQ(noted, c.noted) << input->windows_note();
        EXPECT_EQ(told, c.noted ? 1 : 0);
    }

    // Once the layout in use is told, the note goes again.
    auto layout = std::make_shared<std::optional<std::uint32_t>>();
    auto input = platform::make_wayland_synthetic_input(
        nullptr,
        [us_ru, layout](auto store) {
            return platform::make_remote_desktop_typer(
                store, [us_ru, layout] { return std::optional(platform::SessionKeymap{*us_ru, *layout}); });
        },
        nullptr, nullptr);
    auto front = std::make_shared<Front>();
    front->inner = input;
    voice::KeyboardTyper typer(front, std::make_shared<NoKeysDown>());
    EXPECT_TRUE(typer.type_text_unicode("Hello"));
    EXPECT_NE(input->windows_note().find(platform::kUntoldLayoutNote), std::string::npos);
    *layout = 0;
    EXPECT_FALSE(typer.type_text_unicode("Hello"));
    EXPECT_EQ(input->windows_note().find(platform::kUntoldLayoutNote), std::string::npos);
}

// KWin tells the layout in use; a session without it tells nothing.
TEST_F(PortalTyping, TheLayoutInUseComesFromKdesKeyboardService) {
    EXPECT_EQ(platform::read_kde_layout_in_use(), std::nullopt);
    ASSERT_TRUE(bus.start_template(KDE_KEYBOARD_MOCK, "org.kde.keyboard", R"({"layout": 1})"));
    EXPECT_EQ(platform::read_kde_layout_in_use(), 1u);
}

// GNOME Shell keeps the layout in use as the first of its most recently used input sources; it is
// believed only where every source is a plain layout and they are the keymap's layouts.
TEST(GnomeLayoutInUse, IsTheFirstRecentlyUsedSourceOfPlainLayouts) {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    const char* was = std::getenv("XDG_CURRENT_DESKTOP");
    const std::optional<std::string> previous = was ? std::optional<std::string>(was) : std::nullopt;
    GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
    const struct {
        const char* name;
        const char* desktop;
        const char* sources;
        const char* mru;
        std::uint32_t layouts;
        std::optional<std::uint32_t> in_use;
    } cases[] = {
        {"ru used last", "GNOME", "[('xkb','us'),('xkb','ru')]", "[('xkb','ru'),('xkb','us')]", 2, 1},
        {"a source gone since", "ubuntu:GNOME", "[('xkb','us'),('xkb','ru')]", "[('xkb','de'),('xkb','us')]", 2, 0},
        {"nothing used yet", "GNOME", "[('xkb','us'),('xkb','ru')]", "@a(ss) []", 2, 0},
        {"an input method", "GNOME", "[('xkb','us'),('ibus','anthy')]", "[('xkb','us')]", 2, std::nullopt},
        {"not the keymap's layouts", "GNOME", "[('xkb','us'),('xkb','ru')]", "[('xkb','ru')]", 3, std::nullopt},
        {"another desktop", "KDE", "[('xkb','us'),('xkb','ru')]", "[('xkb','ru')]", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        ASSERT_TRUE(g_settings_set_value(settings, "sources", g_variant_new_parsed(c.sources)));
        ASSERT_TRUE(g_settings_set_value(settings, "mru-sources", g_variant_new_parsed(c.mru)));
        EXPECT_EQ(platform::read_gnome_layout_in_use(c.layouts), c.in_use);
    }
    g_object_unref(settings);
    if (previous)
        ::setenv("XDG_CURRENT_DESKTOP", previous->c_str(), 1);
    else
        ::unsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(platform::keymap_layout_count(*layout_keymap("us,ru")), 2u);
    EXPECT_EQ(platform::keymap_layout_count("xkb_keymap {"), 0u);
}

TEST_F(PortalTyping, TheKeptTokenIsHandedBackAndAnOddOneIsNot) {
    auto tokens = std::make_shared<MemoryTokens>();
    tokens->token = "restore-1";
    {
        auto typer = platform::make_remote_desktop_typer(tokens, {});
        const platform::TypingStep step{platform::TypingStep::Kind::character, U'a', 0, false};
        EXPECT_TRUE(typer->type(std::span(&step, 1)));
    }
    const auto selected = calls_of("SelectDevices");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_NE(selected[0].find("'restore_token': <'restore-1'>"), std::string::npos) << selected[0];

    EXPECT_TRUE(platform::plausible_restore_token("6c8a3f1e-24b1-4f43-9d1c-9c0d2a1b7e55"));
    EXPECT_FALSE(platform::plausible_restore_token(""));
    EXPECT_FALSE(platform::plausible_restore_token("with space"));
    EXPECT_FALSE(platform::plausible_restore_token(std::string(300, 'a')));
}

// Without a portal (and none the bus could start), the session has no portal way to type.
TEST(PortalTypingWithoutPortal, NoPortalIsNoWay) {
    brimvale::testing::PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> previous = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_FALSE(platform::portal_offers_remote_desktop());
    if (previous)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
