#include "platform/linux/session_keymap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/linux/dbus_call.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/wayland_connection.h"

namespace brimvale::platform {

namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(2);
constexpr int kLayoutCallMs = 500;
constexpr const char* kKdeKeyboardName = "org.kde.keyboard";
constexpr const char* kInputSourcesSchema = "org.gnome.desktop.input-sources";
// A keymap is some tens of kilobytes; a compositor announcing more is not believed.
constexpr std::uint32_t kLargestKeymap = 4u << 20;
constexpr std::uint32_t kFormatXkbV1 = 1;

struct Received {
    bool answered = false;
    std::optional<std::string> text;
};

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t raw_fd, std::uint32_t size) {
    auto* received = static_cast<Received*>(data);
    UniqueFd fd(raw_fd);
    received->answered = true;
    if (format != kFormatXkbV1 || size == 0 || size > kLargestKeymap) return;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return;
    const auto* chars = static_cast<const char*>(mapped);
    std::string text(chars, size);
    ::munmap(mapped, size);
    // The text is NUL-terminated within its size.
    if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    received->text = std::move(text);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboard{on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat};

struct Capabilities {
    bool answered = false;
    bool keyboard = false;
};
void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    auto* seat = static_cast<Capabilities*>(data);
    seat->answered = true;
    seat->keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}
void on_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat{on_capabilities, on_name};

struct ContextFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

}  // namespace

std::optional<std::string> read_session_keymap() {
    auto opened = wayland::Connection::open(kAnswerLimit);
    if (!opened) return std::nullopt;
    auto& connection = **opened;
    // Version 4 and up send the keymap as a read-only shared file, as mapped above.
    auto* seat = static_cast<wl_seat*>(connection.bind(&wl_seat_interface, 1, 5));
    if (!seat) return std::nullopt;
    // Asking a seat without a keyboard for one is a protocol error.
    Capabilities capabilities;
    wl_seat_add_listener(seat, &kSeat, &capabilities);
    (void)connection.dispatch_until([&] { return capabilities.answered; }, kAnswerLimit);
    Received received;
    wl_keyboard* keyboard = capabilities.keyboard ? wl_seat_get_keyboard(seat) : nullptr;
    if (keyboard) {
        wl_keyboard_add_listener(keyboard, &kKeyboard, &received);
        (void)connection.dispatch_until([&] { return received.answered; }, kAnswerLimit);
        if (wl_keyboard_get_version(keyboard) >= 3)
            wl_keyboard_release(keyboard);
        else
            wl_keyboard_destroy(keyboard);
    }
    if (wl_seat_get_version(seat) >= 5)
        wl_seat_release(seat);
    else
        wl_seat_destroy(seat);
    (void)connection.roundtrip(std::chrono::milliseconds(500));
    return received.text;
}

std::optional<std::uint32_t> read_kde_layout_in_use() {
    auto bus = dbus::connect(dbus::Bus::session, kLayoutCallMs);
    if (!bus) return std::nullopt;
    // Asked only of a running KWin: a call must not start a service for it.
    auto owned = dbus::name_has_owner(bus->get(), kKdeKeyboardName, kLayoutCallMs);
    if (!owned || !*owned) return std::nullopt;
    auto reply = dbus::call(bus->get(), kKdeKeyboardName, "/Layouts", "org.kde.KeyboardLayouts", "getLayout", nullptr,
                            G_VARIANT_TYPE("(u)"), kLayoutCallMs);
    if (!reply) return std::nullopt;
    std::uint32_t layout = 0;
    g_variant_get(reply->get(), "(u)", &layout);
    return layout;
}

namespace {

struct SettingsUnref {
    void operator()(GSettings* s) const { g_object_unref(s); }
};

// The (type, id) pairs of an a(ss) setting.
std::vector<std::pair<std::string, std::string>> source_list(GSettings* settings, const char* key) {
    std::vector<std::pair<std::string, std::string>> out;
    dbus::VariantPtr value(g_settings_get_value(settings, key));
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a(ss)"))) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.get());
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) out.emplace_back(type, id);
    return out;
}

bool gnome_session() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop && std::string_view(desktop).find("GNOME") != std::string_view::npos;
}

}  // namespace

std::optional<std::uint32_t> read_gnome_layout_in_use(std::uint32_t layouts) {
    if (!gnome_session()) return std::nullopt;
    // GSettings ends the process on a schema or key that is not installed.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInputSourcesSchema, TRUE) : nullptr;
    if (!schema) return std::nullopt;
    const bool has_keys = g_settings_schema_has_key(schema, "sources") && g_settings_schema_has_key(schema, "mru-sources");
    g_settings_schema_unref(schema);
    if (!has_keys) return std::nullopt;
    std::unique_ptr<GSettings, SettingsUnref> settings(g_settings_new(kInputSourcesSchema));
    const auto sources = source_list(settings.get(), "sources");
    // Input methods bring layouts of their own, and past four GNOME Shell swaps groups of layouts.
    if (sources.empty() || sources.size() > 4 || sources.size() != layouts) return std::nullopt;
    if (std::ranges::any_of(sources, [](const auto& s) { return s.first != "xkb"; })) return std::nullopt;
    for (const auto& used : source_list(settings.get(), "mru-sources"))
        if (auto at = std::ranges::find(sources, used); at != sources.end())
            return static_cast<std::uint32_t>(at - sources.begin());
    return 0;  // nothing used yet: the first source is the one GNOME Shell starts with
}

std::uint32_t keymap_layout_count(std::string_view text) {
    std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return 0;
    const std::string owned(text);
    std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_keymap_new_from_string(
        context.get(), owned.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    return keymap ? xkb_keymap_num_layouts(keymap.get()) : 0;
}

std::optional<KeymapKeysyms> keysyms_of_keymap(std::string_view text, std::optional<std::uint32_t> layout) {
    std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return std::nullopt;
    const std::string owned(text);
    std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_keymap_new_from_string(
        context.get(), owned.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap.get());
    if (layouts == 0) return std::nullopt;
    const auto of_layout = [&](xkb_layout_index_t index) {
        std::set<std::uint32_t> found;
        const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= last; ++code) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), code, index);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), code, index, level, &syms);
                for (int i = 0; i < count; ++i) found.insert(syms[i]);
            }
        }
        return found;
    };
    KeymapKeysyms out;
    if (layout && *layout < layouts) {
        out.typable = of_layout(*layout);
        return out;
    }
    out.typable = of_layout(0);
    for (xkb_layout_index_t index = 1; index < layouts; ++index) {
        const auto found = of_layout(index);
        for (auto sym : found)
            if (!out.typable.contains(sym)) out.unsure.insert(sym);
        std::erase_if(out.typable, [&](std::uint32_t sym) {
            if (found.contains(sym)) return false;
            out.unsure.insert(sym);
            return true;
        });
    }
    return out;
}

}  // namespace brimvale::platform
