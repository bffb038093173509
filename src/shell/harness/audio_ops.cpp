#include "shell/harness/audio_ops.h"

#include "audio/wav.h"
#include "base/base64.h"
#include "platform/sim/sim_audio.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_keyboard.h"
#include "shell/harness/control_request.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;
using Reply = Result<json, std::string>;

// Feeding stops at ten minutes of audio: the harness's memory is not the test's to exhaust.
constexpr std::size_t kMaxFeedSamples = 10 * 60 * 48000 * 2;

Reply set_microphone(platform::sim::SimAudio& sim, const json& r, bool speaker) {
    BRIMVALE_TRY(bool present, flag_field(r, "present", true));
    if (!present) {
        speaker ? sim.set_speaker(std::nullopt) : sim.set_microphone(std::nullopt);
        return json(nullptr);
    }
    platform::sim::SimAudioDevice d;
    d.name = speaker ? "Simulated speaker" : "Simulated microphone";
    d.format = {48000, 1, platform::SampleFormat::f32};
    if (r.contains("name")) {
        if (r["name"].is_null()) d.name.reset();
        else if (r["name"].is_string()) d.name = r["name"].get<std::string>();
        else return fail(std::string("name must be a text or null"));
    }
    if (r.contains("rate")) {
        if (!r["rate"].is_number_unsigned() || r["rate"].get<std::uint64_t>() > 768000)
            return fail(std::string("rate must be a whole number up to 768000"));
        d.format.sample_rate = r["rate"].get<std::uint32_t>();
    }
    if (r.contains("channels")) {
        if (!r["channels"].is_number_unsigned() || r["channels"].get<std::uint64_t>() > 32)
            return fail(std::string("channels must be a whole number up to 32"));
        d.format.channels = r["channels"].get<std::uint16_t>();
    }
    if (r.contains("format")) {
        auto f = r["format"].is_string() ? platform::sample_format_from_name(r["format"].get<std::string>()) : std::nullopt;
        if (!f) return fail(std::string("format must be one of i8 u8 i16 u16 i24 i32 u32 i64 u64 f32 f64"));
        d.format.format = *f;
    }
    BRIMVALE_TRY(d.format_readable, flag_field(r, "format_readable", true));
    BRIMVALE_TRY(d.fail_build, flag_field(r, "fail_build", false));
    BRIMVALE_TRY(d.fail_start, flag_field(r, "fail_start", false));
    speaker ? sim.set_speaker(d) : sim.set_microphone(d);
    return json(nullptr);
}

Reply feed_microphone(platform::sim::SimAudio& sim, const json& r) {
    BRIMVALE_TRY(bool paced, flag_field(r, "paced", true));
    std::vector<float> samples;
    if (r.contains("wav_base64")) {
        if (!r["wav_base64"].is_string()) return fail(std::string("wav_base64 must be a text"));
        BRIMVALE_TRY(auto bytes, base64_decode_strict(r["wav_base64"].get<std::string>()));
        BRIMVALE_TRY(auto wav, audio::parse_wav(bytes));
        auto mic = sim.microphone();
        if (!mic) return fail(std::string("there is no microphone"));
        if (wav.sample_rate != mic->format.sample_rate || wav.channels != std::max<std::uint16_t>(1, mic->format.channels))
            return fail(std::string("the WAV file's rate and channels must be the microphone's"));
        samples = std::move(wav.samples);
    } else if (r.contains("samples")) {
        if (!r["samples"].is_array()) return fail(std::string("samples must be a list of numbers"));
        if (r["samples"].size() > kMaxFeedSamples) return fail(std::string("too many samples"));
        for (const auto& v : r["samples"]) {
            if (!v.is_number()) return fail(std::string("samples must be a list of numbers"));
            samples.push_back(v.get<float>());
        }
    } else {
        return fail(std::string("samples or wav_base64 is required"));
    }
    if (samples.size() > kMaxFeedSamples) return fail(std::string("too many samples"));
    sim.queue_microphone(std::move(samples), paced);
    return json(nullptr);
}

Result<std::uint32_t, std::string> vk_of(const json& r) {
    if (!r.contains("vk") || !r["vk"].is_number_unsigned() || r["vk"].get<std::uint64_t>() > 0xFF)
        return fail(std::string("vk must be a virtual-key code 0..255"));
    return r["vk"].get<std::uint32_t>();
}

}  // namespace

void register_audio_ops(HarnessHost& host) {
    auto sim = host.sim().audio;
    host.register_control_op("mic_set", [sim](AppHandle&, const json& r) { return set_microphone(*sim, r, false); });
    host.register_control_op("speaker_set", [sim](AppHandle&, const json& r) { return set_microphone(*sim, r, true); });
    host.register_control_op("mic_feed", [sim](AppHandle&, const json& r) { return feed_microphone(*sim, r); });
    host.register_control_op("mic_state", [sim](AppHandle&, const json&) -> Reply {
        return json{{"recording", sim->input_running()}, {"queued_frames", sim->queued_microphone_frames()}};
    });
    host.register_control_op("mic_unplug", [sim](AppHandle&, const json&) -> Reply {
        sim->unplug_microphone();
        return json(nullptr);
    });
    host.register_control_op("speaker_read", [sim](AppHandle&, const json&) -> Reply {
        const auto format = sim->speaker_stream_format();
        auto samples = sim->take_speaker_output();
        json out = json::object();
        out["open"] = sim->output_running();
        out["rate"] = format ? json(format->sample_rate) : json(nullptr);
        out["channels"] = format ? json(format->channels) : json(nullptr);
        out["samples"] = std::move(samples);
        return out;
    });
    auto keyboard = host.sim().keyboard;
    for (bool release : {false, true}) {
        host.register_control_op(release ? "key_release" : "key_press",
                                 [keyboard, release](AppHandle&, const json& r) -> Reply {
                                     BRIMVALE_TRY(auto vk, vk_of(r));
                                     BRIMVALE_TRY(bool injected, flag_field(r, "injected", false));
                                     release ? keyboard->release(vk, injected) : keyboard->press(vk, injected);
                                     return json(nullptr);
                                 });
    }
}

}  // namespace brimvale::shell::harness
