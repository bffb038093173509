#include "app/event_sinks.h"

#include <utility>

namespace brimvale::app {

namespace {

// A page that cannot be reached must not break an assistant turn or a dictation job.
void send(const EventEmitter& emit, std::string_view event, nlohmann::ordered_json payload) {
    if (!emit) return;
    try {
        emit(event, std::move(payload));
    } catch (...) {
    }
}

class ShellAssistantEvents final : public AssistantEvents {
public:
    ShellAssistantEvents(EventEmitter emit, std::shared_ptr<AssistantStateCell> cell)
        : m_emit(std::move(emit)), m_cell(std::move(cell)) {}

    void emit_assistant_state(AssistantState state) override { announce_assistant_state(*m_cell, m_emit, state); }

    void emit_assistant_transcript(const TranscriptEntry& entry) override {
        send(m_emit, kAssistantTranscriptEvent, nlohmann::ordered_json(entry));
    }

    void emit_assistant_notice(std::string_view text) override {
        send(m_emit, kAssistantNoticeEvent, nlohmann::ordered_json(text));
    }

    void emit_dictation_live(std::string_view text) override {
        send(m_emit, kDictationLiveEvent, nlohmann::ordered_json(text));
    }

private:
    EventEmitter m_emit;
    std::shared_ptr<AssistantStateCell> m_cell;
};

}  // namespace

EventEmitter app_event_emitter(shell::AppHandle app) {
    return [app = std::move(app)](std::string_view event, nlohmann::ordered_json payload) {
        app.emit(event, std::move(payload));
    };
}

AssistantState AssistantStateCell::get() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

AssistantState AssistantStateCell::exchange(AssistantState state) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_state, state);
}

void announce_assistant_state(AssistantStateCell& cell, const EventEmitter& emit, AssistantState state) {
    if (cell.exchange(state) == state) return;
    send(emit, kAssistantStateEvent, nlohmann::ordered_json(state));
}

std::shared_ptr<AssistantEvents> new_assistant_events(EventEmitter emit, std::shared_ptr<AssistantStateCell> cell) {
    if (!cell) cell = std::make_shared<AssistantStateCell>();
    return std::make_shared<ShellAssistantEvents>(std::move(emit), std::move(cell));
}

}  // namespace brimvale::app
