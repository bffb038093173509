// One Live session: the key, the connection and its set-up, then one multiplexed wait over the
// turn inputs, the server's frames, the tool answers and the two deadlines.
#include <algorithm>
#include <array>
#include <random>

#include "assistant/failures.h"
#include "assistant/protocol.h"
#include "assistant/service.h"
#include "assistant/tool_step.h"
#include "base/net/url.h"
#include "base/net/websocket.h"
#include "base/redact.h"
#include "base/secure.h"

namespace brimvale::assistant {

namespace {

struct TurnProgress {
    std::shared_ptr<std::promise<AssistantTurn>> reply;
    std::string assistant_text;
    std::string user_text;
    std::uint64_t reply_samples = 0;
    bool speaking = false;
};

bool header_safe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

class LiveSession {
public:
    LiveSession(AssistantService& service, Receiver<QueuedInput>& commands, std::shared_ptr<SessionWaker> waker)
        : m_service(service),
          m_parts(service.parts()),
          m_commands(commands),
          m_waker(std::move(waker)),
          m_rng(std::random_device{}()) {}

    ~LiveSession() { drop_connection(); }

    SessionOutcome run() {
        if (auto outcome = open()) return *outcome;
        return loop();
    }

private:
    MonoTime now() const { return m_parts.link.clock.now(); }

    void drop_connection() {
        m_waker->attach(nullptr);
        m_socket.reset();
    }

    bool send(const Json& message) {
        auto sent = m_socket->send_text(dump_compact(message), now() + m_parts.endpoint.connect_timeout);
        return sent.has_value();
    }

    // Steps 1 to 8; a value is the outcome of a session that never opened.
    std::optional<SessionOutcome> open() {
        auto key = m_parts.key_source->api_key();
        if (!key) return SessionOutcome::MissingKey;
        m_key = SecretString(std::move(*key));
        const std::string memories = m_parts.tools->saved_memories();
        if (!net::parse_url(m_parts.endpoint.url)) return SessionOutcome::Unreachable;
        if (!header_safe(m_key.view())) return SessionOutcome::Unreachable;

        net::WebSocketOptions options;
        options.tls = m_parts.link.tls;
        options.clock = m_parts.link.clock;
        options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(m_parts.endpoint.connect_timeout);
        options.secret_headers.push_back({"x-goog-api-key", SecretString(m_key.view())});
        auto connected = net::WebSocketSession::connect(m_parts.endpoint.url, std::move(options));
        if (!connected) {
            const auto& error = connected.error();
            if (error.kind == net::NetErrorKind::Status && error.status == 429) return SessionOutcome::QuotaExhausted;
            return SessionOutcome::Unreachable;
        }
        m_socket = std::move(*connected);

        const LiveSetup setup = prepare_live_setup(m_parts.endpoint.model, m_service.read_assistant_voice(),
                                                   *m_parts.tools, memories, *m_parts.wall_clock);
        if (!send(build_setup_message(setup))) return SessionOutcome::Unreachable;
        m_waker->attach(m_socket.get());
        if (auto refused = wait_for_setup_complete()) return refused;

        auto [sender, receiver] = make_channel<Json>(kToolResponseSlots);
        m_tool_sender = std::move(sender);
        m_tool_answers = std::move(receiver);
        m_idle_at = now() + m_parts.endpoint.idle_timeout;
        return std::nullopt;
    }

    std::optional<SessionOutcome> wait_for_setup_complete() {
        const MonoTime until = now() + m_parts.endpoint.connect_timeout;
        while (true) {
            auto frame = m_socket->receive(until);
            if (!frame) {
                const auto& error = frame.error();
                if (error.kind == net::NetErrorKind::Interrupted) continue;
                if (error.kind == net::NetErrorKind::Closed && is_quota_error(error.reason))
                    return SessionOutcome::QuotaExhausted;
                return SessionOutcome::Unreachable;
            }
            auto text = live_message_text(frame->binary, frame->data);
            if (!text) continue;
            auto parsed = parse_server_message(*text);
            if (!parsed) {
                if (parsed.error().kind == LiveMessageError::Kind::OverQuota) return SessionOutcome::QuotaExhausted;
                if (parsed.error().kind == LiveMessageError::Kind::Reported) return SessionOutcome::Unreachable;
                continue;
            }
            if (events_contain(*parsed, LiveEvent{SetupComplete{}})) return std::nullopt;
        }
    }

    enum class Source { commands, frames, tools, deadline, idle };
    // What one look at a source came to.
    enum class Took { nothing, handled, woken, ended };

    SessionOutcome loop() {
        std::array<Source, 5> order{Source::commands, Source::frames, Source::tools, Source::deadline, Source::idle};
        while (true) {
            std::shuffle(order.begin(), order.end(), m_rng);
            Took took = Took::nothing;
            for (Source source : order) {
                took = look_at(source);
                if (took != Took::nothing) break;
            }
            if (took == Took::ended) return finish();
            if (took != Took::nothing) continue;
            // Nothing ready: one wait for a frame, the earlier deadline or a wake-up.
            MonoTime until = m_idle_at;
            if (m_deadline) until = std::min(until, *m_deadline);
            if (on_frame(m_socket->receive(until)) == Took::ended) return finish();
        }
    }

    Took look_at(Source source) {
        switch (source) {
            case Source::commands: {
                if (auto item = m_commands.try_recv()) return on_input(std::move(**item));
                if (m_commands.senders_gone()) return end(SessionOutcome::Ended);
                return Took::nothing;
            }
            case Source::frames: return on_frame(m_socket->receive(now()));
            case Source::tools: {
                auto message = m_tool_answers.try_recv();
                if (!message) return Took::nothing;
                if (!send(*message)) return end(SessionOutcome::Ended);
                return Took::handled;
            }
            case Source::deadline: {
                if (!m_deadline || now() < *m_deadline) return Took::nothing;
                m_deadline.reset();
                m_parts.events->emit_assistant_notice(kNoAnswerText);
                m_parts.events->emit_assistant_state(AssistantState::idle);
                return Took::handled;
            }
            case Source::idle: return now() >= m_idle_at ? end(SessionOutcome::Ended) : Took::nothing;
        }
        return Took::nothing;
    }

    Took end(SessionOutcome outcome) {
        m_outcome = outcome;
        return Took::ended;
    }

    Took on_input(TurnInput input) {
        m_idle_at = now() + m_parts.endpoint.idle_timeout;
        m_progress = TurnProgress{};
        m_book.new_turn();
        m_service.clear_stopped();
        bool sent = true;
        auto send_next = [&](const Json& message) { sent = sent && send(message); };
        if (auto* clip = std::get_if<ClipInput>(&input)) {
            send_next(build_activity_start());
            if (clip->picture) send_next(build_picture_message(*clip->picture));
            for (const auto& message : build_audio_messages(clip->pcm)) send_next(message);
            send_next(build_activity_end());
        } else {
            auto& prompt = std::get<PromptInput>(input);
            m_progress.reply = std::move(prompt.reply);
            send_next(build_text_request(prompt.text));
        }
        if (!sent) {
            m_parts.events->emit_assistant_notice(kConnectionEndedText);
            return end(SessionOutcome::Ended);
        }
        m_parts.events->emit_assistant_state(AssistantState::thinking);
        m_deadline = now() + m_parts.endpoint.answer_timeout;
        return Took::handled;
    }

    Took on_frame(Result<net::WsMessage, net::NetError> frame) {
        if (!frame) {
            const auto& error = frame.error();
            if (error.kind == net::NetErrorKind::Interrupted) return Took::woken;
            if (error.kind == net::NetErrorKind::TimedOut) return Took::nothing;
            if (error.kind == net::NetErrorKind::Closed && is_quota_error(error.reason))
                return end(SessionOutcome::QuotaExhausted);
            if (m_deadline) m_parts.events->emit_assistant_notice(kConnectionEndedText);
            return end(SessionOutcome::Ended);
        }
        auto text = live_message_text(frame->binary, frame->data);
        if (!text) return Took::handled;
        auto parsed = parse_server_message(*text);
        if (!parsed) {
            switch (parsed.error().kind) {
                case LiveMessageError::Kind::Invalid: return Took::handled;
                case LiveMessageError::Kind::OverQuota: return end(SessionOutcome::QuotaExhausted);
                case LiveMessageError::Kind::Reported:
                    m_parts.events->emit_assistant_notice(redact_secret(parsed.error().text, m_key.view()));
                    m_deadline.reset();
                    return Took::handled;
            }
        }
        m_idle_at = now() + m_parts.endpoint.idle_timeout;
        bool complete = false;
        for (auto& event : *parsed) {
            if (std::holds_alternative<TurnComplete>(event)) complete = true;
            else on_event(event);
        }
        if (complete) complete_turn();
        return Took::handled;
    }

    void on_event(LiveEvent& event) {
        auto& events = *m_parts.events;
        if (auto* audio = std::get_if<AudioEvent>(&event)) {
            if (m_service.stopped()) return;
            m_progress.reply_samples += audio->samples.size() * kPlaybackRate / audio->rate;
            if (!m_progress.speaking) {
                m_progress.speaking = true;
                events.emit_assistant_state(AssistantState::speaking);
            }
            auto converted = convert_reply_audio(m_converter, audio->samples, audio->rate);
            if (!converted.empty()) m_parts.playback->play(std::move(converted));
        } else if (auto* heard = std::get_if<InputTranscript>(&event)) {
            m_progress.user_text += heard->text;
            events.emit_assistant_transcript({"user", m_progress.user_text, false});
        } else if (auto* said = std::get_if<OutputTranscript>(&event)) {
            m_progress.assistant_text += said->text;
            events.emit_assistant_transcript({"assistant", m_progress.assistant_text, false});
        } else if (std::holds_alternative<Interrupted>(event)) {
            m_parts.playback->stop_playback();
            m_progress.speaking = false;
        } else if (auto* call = std::get_if<ToolCall>(&event)) {
            start_tool_step(std::move(call->calls));
        } else if (auto* cancel = std::get_if<ToolCallCancellation>(&event)) {
            cancel_tool_steps(cancel->ids);
        }
    }

    void start_tool_step(std::vector<FunctionCall> calls) {
        m_parts.events->emit_assistant_state(AssistantState::thinking);
        auto accepted = m_book.accept(std::move(calls));
        RunningToolStep step;
        for (const auto& call : accepted.calls) step.ids.push_back(call.id);
        ToolResponseLink link{m_tool_sender, [waker = m_waker] { waker->wake(); }};
        m_parts.runtime->spawn([calls = std::move(accepted.calls), tools = m_parts.tools, link = std::move(link),
                                over_limit = accepted.over_limit, step]() mutable {
            run_tool_step(std::move(calls), std::move(tools), std::move(link), over_limit, step);
        });
        m_running.push_back(std::move(step));
    }

    void cancel_tool_steps(const std::vector<std::string>& ids) {
        std::erase_if(m_running, [&](const RunningToolStep& step) {
            const bool named = std::any_of(step.ids.begin(), step.ids.end(), [&](const std::string& id) {
                return std::find(ids.begin(), ids.end(), id) != ids.end();
            });
            if (named) step.aborted->store(true);
            return named;
        });
    }

    void complete_turn() {
        auto& events = *m_parts.events;
        m_deadline.reset();
        if (m_progress.speaking) m_parts.playback->flush_playback();
        if (!m_progress.user_text.empty()) events.emit_assistant_transcript({"user", m_progress.user_text, true});
        if (!m_progress.assistant_text.empty())
            events.emit_assistant_transcript({"assistant", m_progress.assistant_text, true});
        events.emit_assistant_state(AssistantState::idle);
        if (m_progress.reply) {
            m_progress.reply->set_value(AssistantTurn{m_progress.user_text, m_progress.assistant_text,
                                                      m_progress.reply_samples * 1000 / kPlaybackRate,
                                                      m_book.tool_names, false});
        }
        std::erase_if(m_running, [](const RunningToolStep& step) { return step.finished->load(); });
        m_progress = TurnProgress{};
        m_book.new_turn();
    }

    SessionOutcome finish() {
        for (auto& step : m_running) step.aborted->store(true);
        m_running.clear();
        m_waker->attach(nullptr);
        // Our close frame goes out and the session ends; the peer's answer is not waited for.
        (void)m_socket->close(1000, {}, now() + m_parts.endpoint.connect_timeout);
        m_key.clear();
        m_tool_answers.close();
        return m_outcome;
    }

    AssistantService& m_service;
    const AssistantServiceParts& m_parts;
    Receiver<QueuedInput>& m_commands;
    std::shared_ptr<SessionWaker> m_waker;
    std::mt19937 m_rng;

    SecretString m_key;
    std::unique_ptr<net::WebSocketSession> m_socket;
    Sender<Json> m_tool_sender;
    Receiver<Json> m_tool_answers;
    MonoTime m_idle_at{};
    std::optional<MonoTime> m_deadline;
    ToolCallBook m_book;
    std::vector<RunningToolStep> m_running;
    ReplyAudioConverter m_converter;
    TurnProgress m_progress;
    SessionOutcome m_outcome = SessionOutcome::Ended;
};

}  // namespace

SessionOutcome run_live_session(AssistantService& service, Receiver<QueuedInput>& commands,
                                const std::shared_ptr<SessionWaker>& waker) {
    LiveSession session(service, commands, waker);
    return session.run();
}

}  // namespace brimvale::assistant
