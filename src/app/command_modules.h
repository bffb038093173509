#pragma once
// Each domain adds its rows to the command table in one registration function of its own, in
// `<domain>_commands.cpp`; `register_all_commands` calls them all.
#include "app/command_table.h"

namespace brimvale::app {

void register_store_commands(CommandTable& table);
void register_island_commands(CommandTable& table);
void register_shortcut_commands(CommandTable& table);
void register_clipboard_commands(CommandTable& table);
void register_assistant_state_commands(CommandTable& table);
void register_assistant_service_commands(CommandTable& table);
void register_tasks_commands(CommandTable& table);
void register_voice_commands(CommandTable& table);
void register_launcher_commands(CommandTable& table);
void register_controls_commands(CommandTable& table);
void register_assistant_commands(CommandTable& table);
void register_status_commands(CommandTable& table);
void register_region_commands(CommandTable& table);

void register_all_commands(CommandTable& table);

}  // namespace brimvale::app
