#include "platform/speech_recognizer.h"

namespace brimvale::platform {

namespace {

class UnavailableRecognizer final : public SpeechRecognizer {
public:
    Result<void, SpeechError> speech_start(LiveTextCallback) override { return fail(SpeechError::unavailable); }
    Result<std::string, SpeechError> speech_finish() override { return fail(SpeechError::not_running); }
    void speech_stop() override {}
};

}  // namespace

std::shared_ptr<SpeechRecognizer> make_pocketsphinx_recognizer() { return std::make_shared<UnavailableRecognizer>(); }

}  // namespace brimvale::platform
