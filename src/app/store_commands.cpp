// Commands of the local store: the page's settings.
#include <string>

#include "app/command_modules.h"
#include "store/settings_commands.h"
#include "store/store_handle.h"

namespace brimvale::app {

void register_store_commands(CommandTable& table) {
    using store::StoreHandle;
    table.add(command("settings_get", Mode::async, &store::settings_get, state<StoreHandle>("pool"),
                      arg<std::string>("key")));
    table.add(command("settings_set", Mode::async, &store::settings_set, state<StoreHandle>("pool"),
                      arg<std::string>("key"), arg<std::string>("value")));
}

}  // namespace brimvale::app
