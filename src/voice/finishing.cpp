#include "voice/finishing.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "audio/engine.h"
#include "audio/resampler.h"
#include "voice/recorder.h"
#include "voice/voice_runtime.h"

namespace brimvale::voice {

namespace {

std::vector<std::int16_t> convert_clip(const audio::CapturedClip& clip, std::uint32_t rate, bool copy_when_equal) {
    if (copy_when_equal && clip.sample_rate == rate) return clip.samples;
    auto resampler = audio::new_resampler(clip.sample_rate, rate);
    if (!resampler) return {};
    std::vector<float> floats(clip.samples.size());
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(clip.samples[i]) / 32767.0f;
    std::vector<float> out;
    audio::resample_samples(*resampler, floats, out);
    audio::resampler_flush(*resampler, out);
    std::vector<std::int16_t> samples(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) samples[i] = audio::float_to_clip_sample(out[i]);
    return samples;
}

void queue_on_speaker(audio::AudioEngine& engine, std::vector<std::int16_t> samples) {
    engine.play(std::move(samples));
    engine.flush_playback();
}

}  // namespace

std::vector<std::int16_t> clip_to_16k_samples(const audio::CapturedClip& clip) {
    return convert_clip(clip, audio::kClipRate, true);
}

std::vector<std::int16_t> clip_to_playback_samples(const audio::CapturedClip& clip) {
    return convert_clip(clip, audio::kPlaybackRate, false);
}

std::optional<std::vector<std::uint8_t>> take_region_picture(RegionPictures& region, VoiceAssistant& assistant) {
    if (!region.region_capture_ready()) return std::nullopt;
    auto taken = region.take_region_capture();
    if (!taken) return std::nullopt;
    auto shrunk = assistant.shrink_image_for_assistant(*taken);
    // The screen's picture does not linger in freed memory.
    volatile std::uint8_t* bytes = taken->data();
    for (std::size_t i = 0; i < taken->capacity(); ++i) bytes[i] = 0;
    return shrunk;
}

void on_clip_finished(VoiceRuntime& runtime, const audio::CapturedClip& clip) {
    const bool silent = clip_is_silent(clip.peak);
    if (auto target = runtime.take_dictation_target()) {
        const std::uint64_t ms = clip.sample_rate == 0 ? 0 : clip.samples.size() * 1000 / clip.sample_rate;
        runtime.log_dictation("recording finished target=" + std::to_string(*target) +
                              " silent=" + (silent ? "true" : "false") + " ms=" + std::to_string(ms));
        auto dictation = runtime.dictation.get();
        if (!dictation) return;
        if (silent) {
            // Nothing will finish the recogniser that began with this dictation.
            dictation->end_unfinished_dictation();
            dictation->emit_assistant_notice(kDictationNothingHeard);
            dictation->emit_assistant_state_idle();
            return;
        }
        dictation->submit_dictation(clip_to_16k_samples(clip), *target);
        return;
    }
    if (runtime.echo.load() && !silent) queue_on_speaker(*runtime.engine, clip_to_playback_samples(clip));
    auto assistant = runtime.assistant.get();
    if (!runtime.assistant_enabled.load() || !assistant) return;
    if (silent) {
        assistant->emit_assistant_notice(kNothingHeard);
        assistant->emit_assistant_state_idle();
        return;
    }
    std::optional<std::vector<std::uint8_t>> picture;
    if (auto region = runtime.region.get()) picture = take_region_picture(*region, *assistant);
    assistant->submit_voice_question(clip_to_16k_samples(clip), std::move(picture));
}

bool play_last_clip(VoiceRuntime& runtime) {
    auto clip = recorder_last_clip(*runtime.recorder);
    if (!clip || clip->samples.empty()) return false;
    queue_on_speaker(*runtime.engine, clip_to_playback_samples(*clip));
    return true;
}

}  // namespace brimvale::voice
