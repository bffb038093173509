#include "platform/linux/xkb_layout_codes.h"

#include <algorithm>
#include <memory>

#include <xkbcommon/xkbcommon.h>

namespace brimvale::platform {

namespace {

struct ContextFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

// Component names are include statements: "pc+us+inet(evdev)", "evdev+aliases(qwertz)". One that
// could close the quoted string, climb out of the data folders or carry control bytes is no name
// of a layout.
bool plain_name(const std::string& name) {
    if (name.empty() || name.size() > 512 || name.find("..") != std::string::npos) return false;
    return std::ranges::all_of(name, [](unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/'; });
}

bool defined(xkb_keymap* keymap, xkb_keycode_t code) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms) > 0) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::set<std::uint8_t>> codes_the_layout_leaves_empty(const XkbComponentNames& names) {
    for (const auto* name : {&names.keycodes, &names.types, &names.compat, &names.symbols})
        if (!plain_name(*name)) return std::nullopt;
    std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return std::nullopt;
    // A layout that does not compile is only a failed answer, not a message on stderr.
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    const std::string text = "xkb_keymap {\n"
                             "  xkb_keycodes { include \"" + names.keycodes + "\" };\n"
                             "  xkb_types { include \"" + names.types + "\" };\n"
                             "  xkb_compat { include \"" + names.compat + "\" };\n"
                             "  xkb_symbols { include \"" + names.symbols + "\" };\n"
                             "};\n";
    std::unique_ptr<xkb_keymap, KeymapFree> keymap(
        xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    // A keymap without a single symbol (keycodes that name no key) defines nothing to go by.
    std::set<std::uint8_t> empty;
    for (xkb_keycode_t code = 8; code <= 255; ++code)
        if (!defined(keymap.get(), code)) empty.insert(static_cast<std::uint8_t>(code));
    if (empty.size() == 248) return std::nullopt;
    return empty;
}

}  // namespace brimvale::platform
