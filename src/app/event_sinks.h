#pragma once
// How the assistant and dictation services reach the page: named events sent to every page, and
// the last announced assistant state, kept for a page that asks late.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/assistant_records.h"
#include "shell/app.h"

namespace brimvale::app {

inline constexpr std::string_view kAssistantStateEvent = "assistant-state";
inline constexpr std::string_view kAssistantTranscriptEvent = "assistant-transcript";
inline constexpr std::string_view kAssistantNoticeEvent = "assistant-notice";
inline constexpr std::string_view kDictationLiveEvent = "dictation-live";

// Sends one event to the whole application; payload members keep their order.
using EventEmitter = std::function<void(std::string_view event, nlohmann::ordered_json payload)>;

// Broadcasts through the application's handle.
EventEmitter app_event_emitter(shell::AppHandle app);

// The assistant state shared by every writer of it; starts at idle.
class AssistantStateCell {
public:
    AssistantState get() const;
    // Stores `state` and gives the value held before.
    AssistantState exchange(AssistantState state);

private:
    mutable std::mutex m_mutex;
    AssistantState m_state = AssistantState::idle;
};

// Stores `state` in the cell and sends "assistant-state" only when it differs from the value
// held, so whichever writer changes the cell, each change is announced exactly once. The event
// goes out after the lock is released.
void announce_assistant_state(AssistantStateCell& cell, const EventEmitter& emit, AssistantState state);

// None of these fails: an event the shell cannot deliver is dropped. Callable from any thread.
class AssistantEvents {
public:
    virtual ~AssistantEvents() = default;

    virtual void emit_assistant_state(AssistantState state) = 0;
    virtual void emit_assistant_transcript(const TranscriptEntry& entry) = 0;
    virtual void emit_assistant_notice(std::string_view text) = 0;
    virtual void emit_dictation_live(std::string_view text) = 0;
};

// The sink over an emitter and a share of the cell.
std::shared_ptr<AssistantEvents> new_assistant_events(EventEmitter emit, std::shared_ptr<AssistantStateCell> cell);

}  // namespace brimvale::app
