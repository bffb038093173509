// Live speech recognition with Debian's offline recogniser: pocketsphinx and its US English model,
// fed 16 kHz mono from the default PulseAudio source by a thread of its own. Partial results are
// the hypotheses; the end of each utterance (pocketsphinx's own silence detection) gives a final
// result, and finishing a session ends the last utterance so its words count too.
#include "platform/speech_recognizer.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/thread.h"

#include <pocketsphinx.h>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace brimvale::platform {

namespace {

constexpr std::size_t kChunkSamples = 1600;  // 100 ms

struct Session {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    pa_simple* source = nullptr;
    LiveTextCallback callback;
    SpeechTranscript transcript;
    std::mutex decode_mutex;  // the decoder is used by the reading thread and by finish
    std::atomic<bool> stop{false};
    NamedThread reader;

    ~Session() {
        stop.store(true);
        reader.join();
        if (source) pa_simple_free(source);
        if (decoder) ps_free(decoder);
        if (config) cmd_ln_free_r(config);
    }

    void tell(const std::string& live) {
        if (callback) callback(live);
    }

    // Under the decode lock: ends the utterance and answers its text.
    std::string end_utterance() {
        ps_end_utt(decoder);
        std::int32_t score = 0;
        const char* hyp = ps_get_hyp(decoder, &score);
        return hyp ? hyp : "";
    }

    void read_loop() {
        std::int16_t buffer[kChunkSamples];
        std::string last_hypothesis;
        bool was_speaking = false;
        while (!stop.load()) {
            int error = 0;
            if (pa_simple_read(source, buffer, sizeof buffer, &error) < 0) return;
            std::string hypothesis, final_text;
            bool ended = false;
            {
                std::lock_guard lock(decode_mutex);
                if (stop.load()) return;
                ps_process_raw(decoder, buffer, kChunkSamples, FALSE, FALSE);
                const bool speaking = ps_get_in_speech(decoder) != 0;
                if (was_speaking && !speaking) {
                    final_text = end_utterance();
                    ps_start_utt(decoder);
                    ended = true;
                } else {
                    std::int32_t score = 0;
                    const char* hyp = ps_get_hyp(decoder, &score);
                    hypothesis = hyp ? hyp : "";
                }
                was_speaking = speaking;
            }
            // The callback runs with no lock held.
            if (ended) {
                last_hypothesis.clear();
                if (!final_text.empty()) tell(transcript.on_result(final_text));
            } else if (!hypothesis.empty() && hypothesis != last_hypothesis) {
                last_hypothesis = hypothesis;
                tell(transcript.on_hypothesis(hypothesis));
            }
        }
    }
};

// Debian's pocketsphinx-en-us package: the acoustic model, the language model and the dictionary.
bool model_present(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::exists(dir / "en-us", ec) && std::filesystem::exists(dir / "en-us.lm.bin", ec) &&
           std::filesystem::exists(dir / "cmudict-en-us.dict", ec);
}

std::unique_ptr<Session> open_session(const std::filesystem::path& dir, LiveTextCallback callback) {
    if (!model_present(dir)) return nullptr;
    auto s = std::make_unique<Session>();
    s->callback = std::move(callback);
    const std::string hmm = (dir / "en-us").string(), lm = (dir / "en-us.lm.bin").string(),
                      dict = (dir / "cmudict-en-us.dict").string();
    s->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                            "-logfn", "/dev/null", nullptr);
    if (!s->config) return nullptr;
    s->decoder = ps_init(s->config);
    if (!s->decoder) return nullptr;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kChunkSamples * 2;
    int error = 0;
    s->source = pa_simple_new(nullptr, "Brimvale", PA_STREAM_RECORD, nullptr, "dictation", &spec, nullptr, &attr, &error);
    if (!s->source) return nullptr;
    if (ps_start_utt(s->decoder) < 0) return nullptr;
    return s;
}

class PocketsphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketsphinxRecognizer(std::filesystem::path model_dir) : m_model_dir(std::move(model_dir)) {}
    ~PocketsphinxRecognizer() override { speech_stop(); }

    Result<void, SpeechError> speech_start(LiveTextCallback callback) override {
        speech_stop();
        auto session = open_session(m_model_dir, std::move(callback));
        if (!session) return fail(SpeechError::unavailable);
        Session* raw = session.get();
        try {
            raw->reader = NamedThread("speech-reader", [raw](std::stop_token) { raw->read_loop(); });
        } catch (const std::system_error&) {
            return fail(SpeechError::unavailable);
        }
        std::lock_guard lock(m_mutex);
        m_session = std::move(session);
        return {};
    }

    Result<std::string, SpeechError> speech_finish() override {
        std::unique_ptr<Session> session;
        {
            std::lock_guard lock(m_mutex);
            session = std::move(m_session);
        }
        if (!session) return fail(SpeechError::not_running);
        std::string last;
        {
            std::lock_guard lock(session->decode_mutex);
            session->stop.store(true);
            last = session->end_utterance();
        }
        session->reader.join();
        if (!last.empty()) session->transcript.on_result(last);
        return session->transcript.finished_text();
    }

    void speech_stop() override {
        std::lock_guard lock(m_mutex);
        m_session.reset();  // joins the reader and frees the decoder
    }

    // Looked at each time: the package may be installed or removed while the program runs.
    bool speech_installed() const override { return model_present(m_model_dir); }

private:
    const std::filesystem::path m_model_dir;
    std::mutex m_mutex;
    std::unique_ptr<Session> m_session;
};

}  // namespace

std::shared_ptr<SpeechRecognizer> make_pocketsphinx_recognizer(std::string_view model_dir) {
    return std::make_shared<PocketsphinxRecognizer>(std::filesystem::path(model_dir));
}

}  // namespace brimvale::platform
