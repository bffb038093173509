#pragma once
// The words the assistant uses when a turn goes wrong, and how a refusal of the Live service is
// told apart as a quota or rate-limit refusal.
#include <string_view>

namespace brimvale::assistant {

inline constexpr std::string_view kNothingHeardText = "I did not hear anything.";
inline constexpr std::string_view kMissingKeyText = "Add your Gemini key in Settings to talk to Brimvale.";
inline constexpr std::string_view kUnreachableText = "Could not reach Gemini. Check your connection and key.";
inline constexpr std::string_view kQuotaText =
    "You have used today's free Gemini questions. They reset at midnight Pacific time.";
inline constexpr std::string_view kNoAnswerText = "Gemini did not answer in time.";
inline constexpr std::string_view kConnectionEndedText = "The Gemini connection ended unexpectedly.";
// Stands in for a server error that carries no message.
inline constexpr std::string_view kReportedErrorText = "the assistant reported an error";
// Goes to the model inside a tool result, never to the user.
inline constexpr std::string_view kTooManyActionsText = "too many actions in one request";

// After full Unicode lower-casing, the text holds "quota", "resource_exhausted",
// "resource exhausted", "rate limit", "too many requests" or "429" anywhere.
bool is_quota_error(std::string_view text);

}  // namespace brimvale::assistant
