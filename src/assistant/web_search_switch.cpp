#include "assistant/web_search_switch.h"

#include "store/settings.h"

namespace brimvale::assistant {

bool web_search_enabled_at_startup(const store::StoreHandle& store) {
    auto stored = store::settings_get_or(store, "web_search_enabled", "1");
    return !stored || store::flag_on_unless_zero(*stored);
}

}  // namespace brimvale::assistant
