#include "assistant/assistant_control.h"

#include <nlohmann/json.hpp>

#include "assistant/protocol.h"

namespace brimvale::assistant {

namespace {

class ServiceControl final : public AssistantControl {
public:
    explicit ServiceControl(std::shared_ptr<AssistantService> service) : m_service(std::move(service)) {}

    void start_prompt_turn(std::string text, std::shared_ptr<std::promise<AssistantTurn>> reply) override {
        m_service->start_assistant_turn(PromptInput{std::move(reply), std::move(text)});
    }
    void close_session() override { m_service->assistant_close_session(); }
    std::optional<std::string> read_voice() const override { return m_service->read_assistant_voice(); }
    void replace_voice(std::optional<std::string> voice) override { m_service->apply_assistant_voice(std::move(voice)); }

private:
    std::shared_ptr<AssistantService> m_service;
};

}  // namespace

void apply_assistant_voice(AssistantControl& service, const std::optional<std::string>& name) {
    std::optional<std::string> voice;
    if (name) {
        if (auto row = find_prebuilt_voice(*name)) voice = std::string(row->name);
    }
    service.replace_voice(std::move(voice));
}

nlohmann::ordered_json prebuilt_voices_json() {
    auto out = nlohmann::ordered_json::array();
    for (const auto& voice : kPrebuiltVoices) out.push_back({{"name", voice.name}, {"style", voice.style}});
    return out;
}

std::shared_ptr<AssistantControl> make_assistant_control(std::shared_ptr<AssistantService> service) {
    return std::make_shared<ServiceControl>(std::move(service));
}

}  // namespace brimvale::assistant
