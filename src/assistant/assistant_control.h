#pragma once
// What the settings, status, memory and test commands need of the assistant service: close its
// live session, its chosen voice, and a typed question that reports its turn. The commands reach
// the service through this, so their logic is tested against a scripted one.
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "assistant/service.h"

namespace brimvale::assistant {

class AssistantControl {
public:
    virtual ~AssistantControl() = default;
    // Starts a turn with a typed prompt; `reply` gets the report at the turn's end, or is dropped
    // unfulfilled when the turn ends without one.
    virtual void start_prompt_turn(std::string text, std::shared_ptr<std::promise<AssistantTurn>> reply) = 0;
    // Ends the open live session, if any; the next question opens a fresh one.
    virtual void close_session() = 0;
    // A copy of the chosen voice, under the voice lock.
    virtual std::optional<std::string> read_voice() const = 0;
    // Stores the voice under the voice lock; closes the live session when it differed.
    virtual void replace_voice(std::optional<std::string> voice) = 0;
};

// Stores the table's spelling of `name` (no voice for none or no match).
void apply_assistant_voice(AssistantControl& service, const std::optional<std::string>& name);

// [{"name": …, "style": …}, …] in table order.
nlohmann::ordered_json prebuilt_voices_json();

// The commands' view of the real service.
std::shared_ptr<AssistantControl> make_assistant_control(std::shared_ptr<AssistantService> service);

}  // namespace brimvale::assistant
