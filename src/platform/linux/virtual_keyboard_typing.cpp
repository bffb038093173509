#include "platform/linux/virtual_keyboard_typing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/unique_fd.h"
#include "platform/linux/wayland_connection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace brimvale::platform {

namespace {

constexpr auto kRoundTripLimit = std::chrono::seconds(2);
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;
constexpr std::uint32_t kShiftMask = 1;

std::optional<std::string> keysym_name(char32_t c) {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(c);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return std::nullopt;
    return std::string(name);
}

class VirtualKeyboardTyper final : public StepTyper {
public:
    ~VirtualKeyboardTyper() override {
        if (m_keyboard) zwp_virtual_keyboard_v1_destroy(m_keyboard);
        if (m_manager) zwp_virtual_keyboard_manager_v1_destroy(m_manager);
        if (m_seat) wl_seat_destroy(m_seat);
        if (m_connection) (void)m_connection->roundtrip(std::chrono::milliseconds(500));
    }

    bool type(std::span<const TypingStep> steps) override {
        if (!connect()) return false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& step = steps[i];
            if (step.kind == TypingStep::Kind::key) {
                if (!m_has_keymap && !upload(characters_of(steps.subspan(i)))) return false;
                if (step.vk == 0x0D) {
                    key(kMadeReturnKey, step.up);
                } else {
                    key(kMadeShiftKey, step.up);
                    zwp_virtual_keyboard_v1_modifiers(m_keyboard, step.up ? 0 : kShiftMask, 0, 0, 0);
                }
                continue;
            }
            auto code = m_codes.find(step.c);
            if (code == m_codes.end()) {
                // The keymap for what is left; the client reads it in order with the keys before.
                if (!upload(characters_of(steps.subspan(i)))) return false;
                code = m_codes.find(step.c);
                if (code == m_codes.end()) continue;  // no keysym stands for it
            }
            key(code->second, false);
            key(code->second, true);
        }
        return m_connection->roundtrip(kRoundTripLimit);
    }

private:
    bool connect() {
        if (m_keyboard) return !m_connection->error();
        // A compositor that refused once is not asked again: its proxies would outlive it.
        if (m_failed) return false;
        m_failed = true;
        auto opened = wayland::Connection::open();
        if (!opened) return false;
        m_connection = std::move(*opened);
        m_seat = static_cast<wl_seat*>(m_connection->bind(&wl_seat_interface, 1, 1));
        m_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            m_connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1, 1));
        if (!m_seat || !m_manager) return false;
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);
        return m_keyboard && m_connection->roundtrip(kRoundTripLimit) && !(m_failed = false);
    }

    bool upload(std::u32string characters) {
        if (characters.size() > kMadeKeymapCharacters) characters.resize(kMadeKeymapCharacters);
        const std::string text = keymap_for_characters(characters);
        UniqueFd fd(::memfd_create("brimvale-keymap", MFD_CLOEXEC));
        if (!fd) return false;
        const std::size_t size = text.size() + 1;  // with its terminating NUL
        if (::write(fd.get(), text.c_str(), size) != static_cast<ssize_t>(size)) return false;
        zwp_virtual_keyboard_v1_keymap(m_keyboard, kKeymapFormatXkbV1, fd.get(), static_cast<std::uint32_t>(size));
        m_codes.clear();
        std::uint32_t code = kMadeFirstCharacterKey;
        for (char32_t c : characters) {
            if (keysym_name(c)) m_codes[c] = code;
            ++code;
        }
        m_has_keymap = true;
        return true;
    }

    void key(std::uint32_t xkb_code, bool up) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        // The protocol speaks kernel key codes, eight below the keymap's.
        zwp_virtual_keyboard_v1_key(m_keyboard, static_cast<std::uint32_t>(now.count()), xkb_code - 8, up ? 0 : 1);
    }

    std::unique_ptr<wayland::Connection> m_connection;
    wl_seat* m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    bool m_failed = false;
    bool m_has_keymap = false;
    std::map<char32_t, std::uint32_t> m_codes;
};

}  // namespace

std::string keymap_for_characters(std::u32string_view characters) {
    std::string keycodes = "xkb_keycodes \"brimvale\" {\n  minimum = 8;\n  maximum = 255;\n";
    keycodes += "  <RTRN> = " + std::to_string(kMadeReturnKey) + ";\n  <LFSH> = " + std::to_string(kMadeShiftKey) + ";\n";
    std::string symbols = "xkb_symbols \"brimvale\" {\n  key <RTRN> { [ Return ] };\n  key <LFSH> { [ Shift_L ] };\n";
    symbols += "  modifier_map Shift { <LFSH> };\n";
    std::uint32_t code = kMadeFirstCharacterKey;
    for (char32_t c : characters.substr(0, kMadeKeymapCharacters)) {
        if (auto name = keysym_name(c)) {
            const std::string key = "<C" + std::to_string(code) + ">";
            keycodes += "  " + key + " = " + std::to_string(code) + ";\n";
            symbols += "  key " + key + " { [ " + *name + " ] };\n";
        }
        ++code;
    }
    keycodes += "};\n";
    symbols += "};\n";
    return "xkb_keymap {\n" + keycodes + "xkb_types \"brimvale\" { include \"complete\" };\n" +
           "xkb_compatibility \"brimvale\" { include \"complete\" };\n" + symbols + "};\n";
}

std::unique_ptr<StepTyper> make_virtual_keyboard_typer() { return std::make_unique<VirtualKeyboardTyper>(); }

}  // namespace brimvale::platform
