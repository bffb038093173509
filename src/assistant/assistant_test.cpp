#include "assistant/assistant_test.h"

#include <nlohmann/json.hpp>

namespace brimvale::assistant {

nlohmann::ordered_json assistant_test_result(const std::optional<AssistantTurn>& report) {
    nlohmann::ordered_json out;
    if (!report) {
        out["ok"] = false;
        out["message"] = "No answer arrived. Check the key and the connection.";
        out["report"] = nullptr;
        return out;
    }
    out["ok"] = report->audio_ms > 0 || !report->answer.empty();
    out["message"] = report->audio_ms > 0 ? "Gemini answered out loud." : "Gemini answered without audio.";
    out["report"] = assistant_turn_to_json(*report);
    return out;
}

nlohmann::ordered_json run_assistant_test(AssistantControl& service, std::chrono::nanoseconds wait) {
    auto reply = std::make_shared<std::promise<AssistantTurn>>();
    auto turn = reply->get_future();
    service.start_prompt_turn(std::string(kAssistantTestPrompt), std::move(reply));
    if (turn.wait_for(wait) != std::future_status::ready) return assistant_test_result(std::nullopt);
    // A turn that ends without a report drops the promise, which breaks it.
    try {
        return assistant_test_result(turn.get());
    } catch (const std::future_error&) {
        return assistant_test_result(std::nullopt);
    }
}

}  // namespace brimvale::assistant
