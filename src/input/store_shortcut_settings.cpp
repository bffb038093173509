#include "input/store_shortcut_settings.h"

#include "store/settings.h"

namespace brimvale::input {

Result<void, std::string> StoreShortcutSettings::set_value(std::string_view key, std::string_view value) {
    auto written = store::settings_set_value(m_store, key, value);
    if (!written) return fail(store::database_error_to_string(std::move(written).error()));
    return {};
}

Result<ShortcutSelection, store::DatabaseError> read_shortcut_selection(const store::StoreHandle& store) {
    BRIMVALE_TRY(auto talk, store::settings_get_value(store, "shortcut_talk"));
    BRIMVALE_TRY(auto dictation, store::settings_get_value(store, "shortcut_dictation"));
    BRIMVALE_TRY(auto region, store::settings_get_value(store, "shortcut_region"));
    auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    return shortcut_selection_from_settings(view(talk), view(dictation), view(region));
}

}  // namespace brimvale::input
