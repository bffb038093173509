#include "app/assistant_records.h"

namespace brimvale::app {

std::string_view assistant_state_text(AssistantState state) {
    switch (state) {
        case AssistantState::sleeping: return "sleeping";
        case AssistantState::idle: return "idle";
        case AssistantState::listening: return "listening";
        case AssistantState::thinking: return "thinking";
        case AssistantState::speaking: return "speaking";
        case AssistantState::muted: return "muted";
        case AssistantState::offline: return "offline";
        case AssistantState::error: return "error";
    }
    return "idle";
}

void to_json(nlohmann::json& out, AssistantState state) { out = assistant_state_text(state); }
void to_json(nlohmann::ordered_json& out, AssistantState state) { out = assistant_state_text(state); }

void to_json(nlohmann::ordered_json& out, const TranscriptEntry& entry) {
    out = nlohmann::ordered_json::object();
    out["role"] = entry.role;
    out["text"] = entry.text;
    out["done"] = entry.done;
}

}  // namespace brimvale::app
