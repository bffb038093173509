#pragma once
// A continuous speech recogniser fed from the default microphone: the running guess while the user
// speaks, and the recognised text when the session ends.
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brimvale::platform {

enum class SpeechError { unavailable, not_running };

// Called with the whole live text (finals so far and the latest partial result) on any thread.
using LiveTextCallback = std::function<void(std::string_view text)>;

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Stops a running session first; blocks until the new one listens.
    virtual Result<void, SpeechError> speech_start(LiveTextCallback callback) = 0;
    // Ends the session normally, so its last words count; `not_running` without one.
    virtual Result<std::string, SpeechError> speech_finish() = 0;
    // Cancels the session, discarding what was not recognised yet; nothing without one.
    virtual void speech_stop() = 0;
    // Whether the recogniser and its model are on this computer; a start can still fail without a
    // sound server.
    virtual bool speech_installed() const = 0;
};

// Trims each text (White_Space at both ends), drops empty ones and joins the rest with one space;
// when nothing is left, the trimmed fallback.
std::string join_trimmed_texts(const std::vector<std::string>& texts, std::string_view fallback);

// What a session has heard: the final results in order and the latest partial one. The backends'
// event handlers feed it; each handler answers the live text to show.
class SpeechTranscript {
public:
    std::string on_hypothesis(std::string_view text);
    std::string on_result(std::string_view text);
    // The finals joined, or when there is none the last partial result.
    std::string finished_text() const;

private:
    mutable std::mutex m_finals_mutex;
    std::vector<std::string> m_finals;
    mutable std::mutex m_hypothesis_mutex;
    std::string m_hypothesis;
};

inline constexpr std::string_view kPocketsphinxModelDir = "/usr/share/pocketsphinx/model/en-us";

// Debian's offline recogniser (pocketsphinx with its US English model, from `model_dir`) on the
// default PulseAudio source. Every start fails with `unavailable` when the model or the sound
// server is missing.
std::shared_ptr<SpeechRecognizer> make_pocketsphinx_recognizer(std::string_view model_dir = kPocketsphinxModelDir);

}  // namespace brimvale::platform
