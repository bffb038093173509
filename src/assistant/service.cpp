#include "assistant/service.h"

#include "assistant/failures.h"
#include "base/net/websocket.h"

namespace brimvale::assistant {

LiveEndpoint build_live_endpoint(std::string url) {
    LiveEndpoint endpoint;
    endpoint.url = std::move(url);
    return endpoint;
}

OrderedJson assistant_turn_to_json(const AssistantTurn& turn) {
    OrderedJson out = OrderedJson::object();
    out["you_said"] = turn.you_said;
    out["answer"] = turn.answer;
    out["audio_ms"] = turn.audio_ms;
    out["tools"] = turn.tools;
    out["search_enabled"] = turn.search_enabled;
    return out;
}

void SessionWaker::attach(net::WebSocketSession* socket) {
    std::lock_guard lock(m_mutex);
    m_socket = socket;
}

void SessionWaker::wake() {
    std::lock_guard lock(m_mutex);
    if (m_socket) m_socket->interrupt();
}

AssistantService::AssistantService(AssistantServiceParts parts) : m_parts(std::move(parts)) {
    if (!m_parts.tools) m_parts.tools = new_empty_tool_host();
    if (!m_parts.wall_clock) m_parts.wall_clock = std::make_shared<SystemWallClock>();
}

void AssistantService::submit_voice_clip(std::vector<std::int16_t> pcm, std::optional<std::vector<std::uint8_t>> picture) {
    if (pcm.size() < kMinClipSamples) {
        m_parts.events->emit_assistant_notice(kNothingHeardText);
        m_parts.events->emit_assistant_state(AssistantState::idle);
        return;
    }
    start_assistant_turn(ClipInput{std::move(pcm), std::move(picture)});
}

void AssistantService::start_assistant_turn(TurnInput input) {
    m_stopped.store(false);
    auto item = std::make_shared<TurnInput>(std::move(input));
    std::optional<SessionSlot> open;
    {
        std::lock_guard lock(m_session_mutex);
        open = m_session;
    }
    if (open && open->commands.try_send(item) == SendStatus::sent) {
        m_parts.events->emit_assistant_state(AssistantState::thinking);
        open->waker->wake();
        return;
    }
    open.reset();
    // The counter moves before anything of the new turn shows, so an older session that ends
    // meanwhile no longer says "idle" over it.
    std::uint64_t session_id = 0;
    {
        std::lock_guard state(m_turn_state_mutex);
        session_id = m_session_counter.fetch_add(1) + 1;
        m_parts.events->emit_assistant_state(AssistantState::thinking);
    }
    auto [sender, receiver] = make_channel<QueuedInput>(kSessionCommandSlots);
    sender.try_send(std::move(item));
    auto waker = std::make_shared<SessionWaker>();
    {
        std::lock_guard lock(m_session_mutex);
        if (m_session) {
            // Closing the older session's channel: it runs what is queued and ends.
            auto older = std::move(*m_session);
            m_session.reset();
            older.commands.reset();
            older.waker->wake();
        }
        m_session = SessionSlot{session_id, std::move(sender), waker};
    }
    {
        std::lock_guard lock(m_running_mutex);
        ++m_running;
    }
    auto shared_receiver = std::make_shared<Receiver<QueuedInput>>(std::move(receiver));
    m_parts.runtime->spawn([this, session_id, shared_receiver, waker] {
        run_assistant_turn(session_id, std::move(*shared_receiver), waker);
    });
}

void AssistantService::run_assistant_turn(std::uint64_t session_id, Receiver<QueuedInput> commands,
                                          std::shared_ptr<SessionWaker> waker) {
    const SessionOutcome outcome = run_live_session(*this, commands, waker);
    commands.close();
    {
        std::lock_guard lock(m_session_mutex);
        if (m_session && m_session->session_id == session_id) m_session.reset();
    }
    switch (outcome) {
        case SessionOutcome::Ended: break;
        case SessionOutcome::MissingKey: m_parts.events->emit_assistant_notice(kMissingKeyText); break;
        case SessionOutcome::Unreachable: m_parts.events->emit_assistant_notice(kUnreachableText); break;
        case SessionOutcome::QuotaExhausted: m_parts.events->emit_assistant_notice(kQuotaText); break;
    }
    // Once a newer session has started it owns the state: this one's idle would hide the question
    // the newer one is answering.
    {
        std::lock_guard state(m_turn_state_mutex);
        if (m_session_counter.load() == session_id) m_parts.events->emit_assistant_state(AssistantState::idle);
    }
    std::lock_guard lock(m_running_mutex);
    --m_running;
    m_running_changed.notify_all();
}

void AssistantService::assistant_close_session() {
    std::lock_guard lock(m_session_mutex);
    if (!m_session) return;
    auto slot = std::move(*m_session);
    m_session.reset();
    slot.commands.reset();
    slot.waker->wake();
}

void AssistantService::assistant_stop() {
    m_stopped.store(true);
    m_parts.playback->stop_playback();
}

void AssistantService::apply_assistant_voice(std::optional<std::string> voice) {
    bool changed = false;
    {
        std::lock_guard lock(m_voice_mutex);
        changed = m_voice != voice;
        m_voice = std::move(voice);
    }
    if (changed) assistant_close_session();
}

std::optional<std::string> AssistantService::read_assistant_voice() const {
    std::lock_guard lock(m_voice_mutex);
    return m_voice;
}

bool AssistantService::shut_down(std::chrono::milliseconds limit) {
    assistant_close_session();
    std::unique_lock lock(m_running_mutex);
    return m_running_changed.wait_for(lock, limit, [&] { return m_running == 0; });
}

std::size_t AssistantService::running_sessions() const {
    std::lock_guard lock(m_running_mutex);
    return m_running;
}

}  // namespace brimvale::assistant
