#include "assistant/voice_link.h"

#include "assistant/protocol.h"

namespace brimvale::assistant {

namespace {

class ServiceVoiceAssistant final : public voice::VoiceAssistant {
public:
    explicit ServiceVoiceAssistant(std::shared_ptr<AssistantService> service) : m_service(std::move(service)) {}

    void submit_voice_question(std::vector<std::int16_t> samples,
                               std::optional<std::vector<std::uint8_t>> picture) override {
        m_service->submit_voice_clip(std::move(samples), std::move(picture));
    }
    // A new recording silences the reply that is playing; the session stays open.
    void interrupt_reply() override { m_service->assistant_stop(); }
    void close_session() override { m_service->assistant_close_session(); }
    void emit_assistant_notice(std::string_view text) override { m_service->parts().events->emit_assistant_notice(text); }
    void emit_assistant_state_idle() override {
        m_service->parts().events->emit_assistant_state(AssistantState::idle);
    }
    std::optional<std::vector<std::uint8_t>> shrink_image_for_assistant(const std::vector<std::uint8_t>& png) override {
        return assistant::shrink_image_for_assistant(png);
    }

private:
    std::shared_ptr<AssistantService> m_service;
};

}  // namespace

std::shared_ptr<voice::VoiceAssistant> voice_assistant_over(std::shared_ptr<AssistantService> service) {
    return std::make_shared<ServiceVoiceAssistant>(std::move(service));
}

}  // namespace brimvale::assistant
