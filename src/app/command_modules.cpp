#include "app/command_modules.h"

namespace brimvale::app {

void register_all_commands(CommandTable& table) {
    register_store_commands(table);
    register_island_commands(table);
    register_shortcut_commands(table);
    register_clipboard_commands(table);
    register_assistant_state_commands(table);
    register_assistant_service_commands(table);
    register_tasks_commands(table);
    register_voice_commands(table);
    register_launcher_commands(table);
    register_controls_commands(table);
    register_assistant_commands(table);
    register_status_commands(table);
    register_region_commands(table);
}

}  // namespace brimvale::app
