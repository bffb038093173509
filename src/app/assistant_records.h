#pragma once
// The assistant's state and transcript pieces as the page receives them.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brimvale::app {

enum class AssistantState { sleeping, idle, listening, thinking, speaking, muted, offline, error };

// The snake_case text each state travels as.
std::string_view assistant_state_text(AssistantState state);

void to_json(nlohmann::json& out, AssistantState state);
void to_json(nlohmann::ordered_json& out, AssistantState state);

// One piece of the spoken conversation.
struct TranscriptEntry {
    std::string role;
    std::string text;
    bool done = false;

    bool operator==(const TranscriptEntry&) const = default;
};

// Members in the order role, text, done.
void to_json(nlohmann::ordered_json& out, const TranscriptEntry& entry);

}  // namespace brimvale::app
