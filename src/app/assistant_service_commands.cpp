// The assistant service's own command: silencing the reply that is playing.
#include "app/command_modules.h"
#include "assistant/service.h"

namespace brimvale::app {

namespace {

// The session stays open; its next turn plays normally.
std::nullptr_t assistant_stop(assistant::AssistantService& service) {
    service.assistant_stop();
    return nullptr;
}

}  // namespace

void register_assistant_service_commands(CommandTable& table) {
    table.add(command("assistant_stop", Mode::sync, &assistant_stop, state<assistant::AssistantService>("service")));
}

}  // namespace brimvale::app
