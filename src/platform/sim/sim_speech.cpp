#include "platform/sim/sim_speech.h"

#include <algorithm>

namespace brimvale::platform::sim {

struct SimSpeech::Session {
    LiveTextCallback callback;
    SpeechTranscript transcript;
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    NamedThread player;

    void hear(bool final, std::string_view text) {
        const std::string live = final ? transcript.on_result(text) : transcript.on_hypothesis(text);
        if (callback) callback(live);
    }
};

SimSpeech::~SimSpeech() {
    hold_starts(false);
    stop_running();
}

Result<void, SpeechError> SimSpeech::speech_start(LiveTextCallback callback) {
    {
        std::unique_lock lock(m_mutex);
        ++m_counts.held;
        m_release.wait(lock, [&] { return !m_hold_starts; });
        --m_counts.held;
    }
    stop_running();
    std::vector<SimSpeechStep> script;
    {
        std::lock_guard lock(m_mutex);
        if (m_fail_start || !m_installed) {
            ++m_counts.failures;
            return fail(SpeechError::unavailable);
        }
        script = m_script;
    }
    auto session = std::make_shared<Session>();
    session->callback = std::move(callback);
    {
        std::lock_guard lock(m_mutex);
        m_session = session;
        ++m_counts.starts;
        m_counts.running = true;
    }
    // What is due at the start is heard before the start returns, as by a recogniser that hears
    // the moment it listens.
    auto later = std::find_if(script.begin(), script.end(), [](const SimSpeechStep& step) { return step.after.count() > 0; });
    for (auto step = script.begin(); step != later; ++step) session->hear(step->final, step->text);
    if (later != script.end()) {
        std::vector<SimSpeechStep> rest(later, script.end());
        std::lock_guard lock(session->mutex);
        if (!session->ended)
            session->player = NamedThread("sim-speech", [s = session.get(), rest = std::move(rest)](std::stop_token) {
                const auto start = std::chrono::steady_clock::now();
                for (const auto& step : rest) {
                    std::unique_lock lock(s->mutex);
                    if (s->wake.wait_until(lock, start + step.after, [&] { return s->ended; })) return;
                    lock.unlock();
                    s->hear(step.final, step.text);
                }
            });
    }
    return {};
}

std::shared_ptr<SimSpeech::Session> SimSpeech::take_session() {
    std::lock_guard lock(m_mutex);
    m_counts.running = false;
    return std::exchange(m_session, nullptr);
}

void SimSpeech::end_session(const std::shared_ptr<Session>& session) {
    {
        std::lock_guard lock(session->mutex);
        session->ended = true;
    }
    session->wake.notify_all();
    session->player.join();
}

Result<std::string, SpeechError> SimSpeech::speech_finish() {
    auto session = take_session();
    if (!session) return fail(SpeechError::not_running);
    end_session(session);
    {
        std::lock_guard lock(m_mutex);
        ++m_counts.finishes;
    }
    return session->transcript.finished_text();
}

void SimSpeech::speech_stop() {
    {
        std::lock_guard lock(m_mutex);
        ++m_counts.stop_calls;
    }
    stop_running();
}

void SimSpeech::stop_running() {
    auto session = take_session();
    if (!session) return;
    end_session(session);
    std::lock_guard lock(m_mutex);
    ++m_counts.stops;
}

void SimSpeech::set_fail_start(bool fail) {
    std::lock_guard lock(m_mutex);
    m_fail_start = fail;
}

void SimSpeech::set_installed(bool installed) {
    std::lock_guard lock(m_mutex);
    m_installed = installed;
}

bool SimSpeech::speech_installed() const {
    std::lock_guard lock(m_mutex);
    return m_installed;
}

void SimSpeech::hold_starts(bool held) {
    {
        std::lock_guard lock(m_mutex);
        m_hold_starts = held;
    }
    m_release.notify_all();
}

void SimSpeech::set_script(std::vector<SimSpeechStep> steps) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(steps);
}

bool SimSpeech::hear(bool final, std::string_view text) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    if (!session) return false;
    session->hear(final, text);
    return true;
}

SimSpeechCounts SimSpeech::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

}  // namespace brimvale::platform::sim
