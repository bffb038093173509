// Our side of a spoken turn against the Live fake over loopback TLS, with the session already open:
// from the clip handed to the service to the first audio frame arriving at the fake, and from the
// fake sending its first reply audio to the first sample handed to the speaker.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "assistant/service.h"
#include "peers/live_peer.h"
#include "peers/test_pki.h"
#include "report.h"

using namespace brimvale;
using Clock = std::chrono::steady_clock;

namespace {

// The instants of one turn, written by the fake's thread and the session's task.
struct TurnMarks {
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point frame_seen;    // the fake read the turn's first audio frame
    Clock::time_point reply_sent;    // the fake is about to send the first reply audio
    Clock::time_point first_played;  // the first reply samples reached the speaker
    bool frame = false;
    bool played = false;
    bool idle = false;

    void reset() {
        std::lock_guard lock(mutex);
        frame = played = idle = false;
    }
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), pred);
    }
};

class MarkingSpeaker final : public audio::AudioPlayback {
public:
    explicit MarkingSpeaker(TurnMarks& marks) : m_marks(marks) {}
    void play(std::vector<std::int16_t> samples) override {
        const auto at = Clock::now();
        benchmark::DoNotOptimize(samples.data());
        std::lock_guard lock(m_marks.mutex);
        if (m_marks.played) return;
        m_marks.first_played = at;
        m_marks.played = true;
        m_marks.changed.notify_all();
    }
    void flush_playback() override {}
    void stop_playback() override {}

private:
    TurnMarks& m_marks;
};

class IdleEvents final : public assistant::AssistantEvents {
public:
    explicit IdleEvents(TurnMarks& marks) : m_marks(marks) {}
    void emit_assistant_state(assistant::AssistantState state) override {
        if (state != assistant::AssistantState::idle) return;
        std::lock_guard lock(m_marks.mutex);
        m_marks.idle = true;
        m_marks.changed.notify_all();
    }
    void emit_assistant_transcript(const assistant::TranscriptEntry&) override {}
    void emit_assistant_notice(std::string_view text) override { std::fprintf(stderr, "notice: %.*s\n", int(text.size()), text.data()); }
    void emit_dictation_live(std::string_view) override {}

private:
    TurnMarks& m_marks;
};

class Key final : public store::KeySource {
public:
    std::optional<std::string> api_key() const override { return "AIzaBenchKey-0123456789"; }
};

// Acknowledges the set-up; for each turn marks the first audio frame, and at the activity end
// answers with 200 ms of tone at 24 kHz in one part and the turn's end.
peers::LiveScript marking_fake(TurnMarks& marks) {
    return [&marks](peers::LiveConversation& c) {
        if (!c.next() || !c.send(peers::live_setup_complete())) return;
        const std::string reply = peers::live_audio(peers::live_tone(4800));
        while (auto message = c.next_json()) {
            const auto* input = message->contains("realtimeInput") ? &(*message)["realtimeInput"] : nullptr;
            if (!input) continue;
            if (input->contains("audio")) {
                std::lock_guard lock(marks.mutex);
                if (!marks.frame) {
                    marks.frame_seen = Clock::now();
                    marks.frame = true;
                }
            } else if (input->contains("activityEnd")) {
                {
                    std::lock_guard lock(marks.mutex);
                    marks.reply_sent = Clock::now();
                }
                if (!c.send(reply) || !c.send(peers::live_turn_complete())) return;
            }
        }
    };
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void turn_figures() {
    const auto dir = std::filesystem::temp_directory_path() / ("brimvale_assistant_bench_" + std::to_string(getpid()));
    {
        peers::TestPki pki(dir);
        TurnMarks marks;
        peers::LivePeer peer(pki, marking_fake(marks));
        auto runtime = Runtime::create();
        assistant::AssistantServiceParts parts;
        parts.runtime = runtime;
        parts.endpoint = assistant::build_live_endpoint(peer.url());
        parts.key_source = std::make_shared<Key>();
        parts.events = std::make_shared<IdleEvents>(marks);
        parts.playback = std::make_shared<MarkingSpeaker>(marks);
        parts.link = {*net::make_tls_context(pki.ca_file()), net::NetClock::system()};
        parts.wall_clock = std::make_shared<SystemWallClock>();
        auto service = std::make_shared<assistant::AssistantService>(std::move(parts));

        // A second of speech: five frames of 3200 samples.
        std::vector<std::int16_t> clip(16000);
        for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<std::int16_t>((i % 160) * 150 - 12000);

        std::vector<double> to_frame;
        std::vector<double> to_speaker;
        constexpr int kTurns = 41;  // the first opens the session and is not counted
        for (int turn = 0; turn < kTurns; ++turn) {
            marks.reset();
            const auto handed = Clock::now();
            service->submit_voice_clip(clip, std::nullopt);
            if (!marks.wait([&] { return marks.frame && marks.played && marks.idle; })) {
                std::fprintf(stderr, "turn %d did not finish\n", turn);
                break;
            }
            if (turn == 0) continue;
            std::lock_guard lock(marks.mutex);
            to_frame.push_back(std::chrono::duration<double>(marks.frame_seen - handed).count());
            to_speaker.push_back(std::chrono::duration<double>(marks.first_played - marks.reply_sent).count());
        }
        service->assistant_close_session();
        (void)service->shut_down(std::chrono::seconds(10));
        runtime->shutdown();
        peer.stop();
        if (to_frame.size() == kTurns - 1) {
            // Each step of ours within a tenth of one 200 ms frame of the question.
            bench::report_below("assistant turn: clip handed on to first audio frame at the service, p50",
                                median(to_frame), 0.020);
            bench::report_below("assistant turn: first reply audio sent to first sample at the speaker, p50",
                                median(to_speaker), 0.020);
        } else {
            bench::report_below("assistant turn: clip handed on to first audio frame at the service, p50", 1e9, 0.020);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    turn_figures();
    return 0;
}
