// Commands of the voice panel: status, push-to-talk, echo and hold time, replay, stop, tests.
#include "app/command_modules.h"
#include "store/store_handle.h"
#include "voice/commands.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

void register_voice_commands(CommandTable& table) {
    using voice::VoiceRuntime;
    auto rt = [] { return state<VoiceRuntime>("runtime"); };
    auto pool = [] { return state<store::StoreHandle>("pool"); };
    table.add(command(
        "voice_status", Mode::async,
        [](Runtime& async, std::shared_ptr<VoiceRuntime> r) { return voice::voice_status(async, std::move(r)); },
        runtime(), rt()));
    table.add(command("voice_set_enabled", Mode::async, &voice::voice_set_enabled, pool(), rt(), arg<bool>("enabled")));
    table.add(command("voice_set_echo", Mode::async, &voice::voice_set_echo, pool(), rt(), arg<bool>("echo")));
    table.add(command("voice_set_hold", Mode::async, &voice::voice_set_hold, pool(), rt(), arg<std::uint64_t>("holdMs")));
    table.add(command("voice_play_last", Mode::sync, &voice::voice_play_last, rt()));
    table.add(command("voice_stop_playback", Mode::sync, &voice::voice_stop_playback, rt()));
    table.add(command("voice_test_record", Mode::sync, &voice::voice_test_record, rt()));
    table.add(command("voice_test_tone", Mode::sync, &voice::voice_test_tone, rt()));
}

}  // namespace brimvale::app
