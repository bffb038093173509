// The last assistant state, for a page that starts listening late.
#include "app/assistant_records.h"
#include "app/command_modules.h"
#include "app/event_sinks.h"

namespace brimvale::app {

namespace {

AssistantState get_assistant_state(const AssistantStateCell& cell) { return cell.get(); }

}  // namespace

void register_assistant_state_commands(CommandTable& table) {
    table.add(command("get_assistant_state", Mode::sync, &get_assistant_state, state<AssistantStateCell>("state")));
}

}  // namespace brimvale::app
