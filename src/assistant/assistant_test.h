#pragma once
// The settings card's check of the whole assistant chain: one fixed typed question through the
// service, waited on for its turn's report, answered with a short verdict.
#include <chrono>

#include <nlohmann/json_fwd.hpp>

#include "assistant/assistant_control.h"

namespace brimvale::assistant {

inline constexpr std::string_view kAssistantTestPrompt =
    "Use the get_status tool, then say in one short sentence what time it is and how loud the speakers are.";
// The Live connection's 12 s plus the answer's 45 s.
inline constexpr std::chrono::seconds kAssistantTestWait{57};

// {"ok": …, "message": …, "report": the turn or null}
nlohmann::ordered_json assistant_test_result(const std::optional<AssistantTurn>& report);

// Hands the prompt to the service and waits up to `wait` for the report; a turn that ends without
// one answers at once.
nlohmann::ordered_json run_assistant_test(AssistantControl& service, std::chrono::nanoseconds wait = kAssistantTestWait);

}  // namespace brimvale::assistant
