#pragma once
// The simulated speech recogniser: a test says what it hears, either at once while a session runs
// or as a script played from the start of each session, and can make starts fail or wait.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread.h"
#include "platform/speech_recognizer.h"

namespace brimvale::platform::sim {

struct SimSpeechStep {
    std::chrono::milliseconds after{0};  // since the session started; 0: heard before the start returns
    bool final = false;                  // a final result, else a partial one
    std::string text;
};

struct SimSpeechCounts {
    std::uint64_t starts = 0;    // successful starts
    std::uint64_t failures = 0;  // refused starts
    std::uint64_t finishes = 0;
    std::uint64_t stops = 0;     // sessions cancelled
    std::uint64_t stop_calls = 0;  // every speech_stop, a session running or not
    std::uint64_t held = 0;        // starts waiting for release_starts now
    bool running = false;
};

class SimSpeech final : public SpeechRecognizer {
public:
    ~SimSpeech() override;

    Result<void, SpeechError> speech_start(LiveTextCallback callback) override;
    Result<std::string, SpeechError> speech_finish() override;
    void speech_stop() override;
    bool speech_installed() const override;

    void set_fail_start(bool fail);
    // A computer without the recogniser: it says so, and every later start fails.
    void set_installed(bool installed);
    // A recogniser still loading: later starts wait, before they listen, until released.
    void hold_starts(bool held);
    // Played by every later session from its start; steps are taken in order.
    void set_script(std::vector<SimSpeechStep> steps);
    // Heard by the running session now; false when none runs.
    bool hear(bool final, std::string_view text);
    SimSpeechCounts counts() const;

private:
    struct Session;
    std::shared_ptr<Session> take_session();
    void stop_running();
    static void end_session(const std::shared_ptr<Session>& session);

    mutable std::mutex m_mutex;
    std::condition_variable m_release;
    bool m_hold_starts = false;
    bool m_fail_start = false;
    bool m_installed = true;
    std::vector<SimSpeechStep> m_script;
    std::shared_ptr<Session> m_session;
    SimSpeechCounts m_counts;
};

}  // namespace brimvale::platform::sim
