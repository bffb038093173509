#include "island/settings_spot_store.h"

#include "store/settings.h"

namespace brimvale::island {

Result<std::optional<std::string>, std::string> SettingsSpotStore::load_island_spot() {
    auto text = store::settings_get_at_startup(m_store, k_island_spot_key, "");
    if (!text) return fail(store::database_error_to_string(std::move(text).error()));
    return std::optional<std::string>(std::move(*text));
}

void SettingsSpotStore::save_island_spot(std::string text) {
    m_runtime->spawn([store = m_store, text = std::move(text)] {
        // A failed write keeps the previous spot; nobody waits for the answer.
        (void)store::settings_set_value(store, k_island_spot_key, text);
    });
}

}  // namespace brimvale::island
