#pragma once
// The assistant as the voice runtime sees it: finished questions, interruptions, its notices.
#include <memory>

#include "assistant/service.h"
#include "voice/services.h"

namespace brimvale::assistant {

std::shared_ptr<voice::VoiceAssistant> voice_assistant_over(std::shared_ptr<AssistantService> service);

}  // namespace brimvale::assistant
