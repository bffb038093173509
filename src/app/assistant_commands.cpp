// Commands of the assistant's settings card: status, the four switches, the
// voice, the assistant test and the key check; and the memory list's commands. A change that is
// fixed into a live session when it is set up (memories, the memory switch, the voice) closes the
// open session, so the next question opens a fresh one.
#include <nlohmann/json.hpp>

#include "app/command_modules.h"
#include "assistant/api_key_check.h"
#include "assistant/assistant_control.h"
#include "assistant/assistant_test.h"
#include "assistant/protocol.h"
#include "assistant/web_search_switch.h"
#include "base/text.h"
#include "store/database_error.h"
#include "store/memories.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "store/store_handle.h"
#include "voice/dictation_shortcut.h"
#include "voice/services.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

namespace {

using assistant::AssistantControl;
using assistant::WebSearchSwitch;
using store::MemoryError;
using store::MemoryStore;
using store::StoreHandle;
using voice::VoiceRuntime;

Result<std::nullptr_t, std::string> write_flag(const StoreHandle& pool, std::string_view key, bool on) {
    auto written = store::settings_set_value(pool, key, store::flag_text(on));
    if (!written) return fail(store::database_error_to_string(std::move(written).error()));
    return nullptr;
}

Result<nlohmann::ordered_json, std::string> assistant_status(const VoiceRuntime& runtime, const store::SecretStore& secrets,
                                                             const WebSearchSwitch& search, const AssistantControl& service,
                                                             const MemoryStore& memories) {
    auto key = secrets.secrets_get_updated(store::SecretName::gemini_api_key);
    if (!key) return fail(store::secret_error_to_string(key.error()));
    nlohmann::ordered_json out;
    out["enabled"] = runtime.assistant_enabled.load();
    out["has_key"] = key->saved;
    out["web_search"] = search.on.load();
    out["voice"] = service.read_voice().value_or("");
    out["dictation"] = runtime.dictation_enabled.load();
    out["memory"] = memories.enabled.load();
    out["voices"] = assistant::prebuilt_voices_json();
    out["offline_speech"] = runtime.offline_speech ? runtime.offline_speech() : false;
    return out;
}

Result<std::nullptr_t, std::string> assistant_set_enabled(const StoreHandle& pool, VoiceRuntime& runtime, bool enabled) {
    runtime.assistant_enabled = enabled;
    if (!enabled) {
        if (auto attached = runtime.assistant.get()) attached->interrupt_reply();
    }
    return write_flag(pool, "assistant_enabled", enabled);
}

Result<std::nullptr_t, std::string> assistant_set_dictation(const StoreHandle& pool, VoiceRuntime& runtime, bool enabled) {
    runtime.dictation_enabled = enabled;
    if (!enabled) voice::cancel_dictation(runtime);
    return write_flag(pool, "dictation_enabled", enabled);
}

Result<std::nullptr_t, std::string> assistant_set_web_search(const StoreHandle& pool, WebSearchSwitch& search, bool enabled) {
    search.on = enabled;
    return write_flag(pool, "web_search_enabled", enabled);
}

Result<std::nullptr_t, std::string> assistant_set_memory(const StoreHandle& pool, MemoryStore& memories,
                                                         AssistantControl& service, bool enabled) {
    memories.enabled = enabled;
    BRIMVALE_TRY(auto written, write_flag(pool, "memory_enabled", enabled));
    service.close_session();
    return written;
}

Result<std::nullptr_t, std::string> assistant_set_voice(const StoreHandle& pool, AssistantControl& service,
                                                        const std::string& voice) {
    const std::string trimmed = trim_white_space(voice);
    std::string stored;
    if (trimmed.empty()) {
        assistant::apply_assistant_voice(service, std::nullopt);
    } else {
        auto matched = assistant::find_prebuilt_voice(trimmed);
        if (!matched) return fail(std::string("that voice is not available"));
        stored = std::string(matched->name);
        assistant::apply_assistant_voice(service, stored);
    }
    auto written = store::settings_set_value(pool, "assistant_voice", stored);
    if (!written) return fail(store::database_error_to_string(std::move(written).error()));
    return nullptr;
}

nlohmann::ordered_json assistant_test(AssistantControl& service) { return assistant::run_assistant_test(service); }

Result<nlohmann::ordered_json, MemoryError> memory_list(const MemoryStore& memories) {
    BRIMVALE_TRY(auto listed, memories.memories_list_all());
    return store::serialize_memories(listed);
}

Result<nlohmann::ordered_json, MemoryError> memory_update(const MemoryStore& memories, AssistantControl& service,
                                                          std::int64_t id, const std::string& text) {
    BRIMVALE_TRY(auto updated, memories.memories_update(id, text));
    service.close_session();
    return store::memory_to_json(updated);
}

Result<bool, MemoryError> memory_remove(const MemoryStore& memories, AssistantControl& service, std::int64_t id) {
    BRIMVALE_TRY(bool removed, memories.memories_remove(id));
    service.close_session();
    return removed;
}

Result<std::uint64_t, MemoryError> memory_clear(const MemoryStore& memories, AssistantControl& service) {
    BRIMVALE_TRY(auto cleared, memories.memories_clear());
    service.close_session();
    return cleared;
}

}  // namespace

void register_assistant_commands(CommandTable& table) {
    auto pool = [] { return state<StoreHandle>("pool"); };
    auto service = [] { return state<AssistantControl>("service"); };
    auto memories = [] { return state<MemoryStore>("memories"); };
    auto voice_runtime = [] { return state<VoiceRuntime>("runtime"); };
    auto search = [] { return state<WebSearchSwitch>("search"); };

    table.add(command("assistant_status", Mode::async, &assistant_status, voice_runtime(),
                      state<store::SecretStore>("secrets"), search(), service(), memories()));
    table.add(command("assistant_set_enabled", Mode::async, &assistant_set_enabled, pool(), voice_runtime(), arg<bool>("enabled")));
    table.add(command("assistant_set_dictation", Mode::async, &assistant_set_dictation, pool(), voice_runtime(),
                      arg<bool>("enabled")));
    table.add(command("assistant_set_web_search", Mode::async, &assistant_set_web_search, pool(), search(), arg<bool>("enabled")));
    table.add(command("assistant_set_memory", Mode::async, &assistant_set_memory, pool(), memories(), service(),
                      arg<bool>("enabled")));
    table.add(command("assistant_set_voice", Mode::async, &assistant_set_voice, pool(), service(), arg<std::string>("voice")));
    table.add(command("assistant_test", Mode::async, &assistant_test, service()));
    table.add(command("gemini_check_key", Mode::async, &assistant::gemini_check_key, runtime(),
                      state<store::SecretStore>("store"), internal_state<assistant::KeyCheckTarget>("key_check")));
    table.add(command("memory_list", Mode::async, &memory_list, memories()));
    table.add(command("memory_update", Mode::async, &memory_update, memories(), service(), arg<std::int64_t>("id"),
                      arg<std::string>("text")));
    table.add(command("memory_remove", Mode::async, &memory_remove, memories(), service(), arg<std::int64_t>("id")));
    table.add(command("memory_clear", Mode::async, &memory_clear, memories(), service()));
}

}  // namespace brimvale::app
