#pragma once
// A service wired to fakes: a key source, an event sink that records what the page would see,
// a playback that counts samples, a hand-moved clock, and the Live fake over real TLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "assistant/service.h"
#include "peers/live_peer.h"
#include "peers/test_pki.h"

namespace brimvale::assistant::testing {

inline const peers::TestPki& pki() {
    static const peers::TestPki instance(std::filesystem::path(::testing::TempDir()) /
                                         ("assistant_test_" + std::to_string(::getpid())) / "pki");
    return instance;
}

class FixedKey final : public store::KeySource {
public:
    explicit FixedKey(std::optional<std::string> key) : m_key(std::move(key)) {}
    std::optional<std::string> api_key() const override { return m_key; }

private:
    std::optional<std::string> m_key;
};

// Every event as one line: "state thinking", "notice …", "user … false", "assistant … true".
inline const char* state_name(AssistantState state) {
    switch (state) {
        case AssistantState::idle: return "idle";
        case AssistantState::thinking: return "thinking";
        case AssistantState::speaking: return "speaking";
        default: return "other";
    }
}

class RecordingEvents final : public AssistantEvents {
public:
    void emit_assistant_state(AssistantState state) override {
        std::lock_guard lock(m_mutex);
        if (state == m_state) return;  // the cell's rule: only changes are announced
        m_state = state;
        push(std::string("state ") + state_name(state));
    }
    void emit_assistant_transcript(const TranscriptEntry& entry) override {
        std::lock_guard lock(m_mutex);
        push(entry.role + " " + entry.text + (entry.done ? " true" : " false"));
    }
    void emit_assistant_notice(std::string_view text) override {
        std::lock_guard lock(m_mutex);
        push("notice " + std::string(text));
    }
    void emit_dictation_live(std::string_view) override {}

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Real waits, bounded: for ordering between threads.
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    }
    std::size_t count(const std::string& line) const {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }

private:
    void push(std::string line) {
        m_lines.push_back(std::move(line));
        m_changed.notify_all();
    }
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    AssistantState m_state = AssistantState::idle;
};

class CountingPlayback final : public audio::AudioPlayback {
public:
    void play(std::vector<std::int16_t> samples) override { played += samples.size(); }
    void flush_playback() override { ++flushes; }
    void stop_playback() override { ++stops; }
    std::atomic<std::size_t> played{0};
    std::atomic<int> flushes{0};
    std::atomic<int> stops{0};
};

inline constexpr const char* kKey = "AIzaTestKey-0123456789abcdef";

struct AssistantRig {
    // `sink`, when given, takes the events in place of `events` (it may pass them on to it).
    explicit AssistantRig(std::string url, std::optional<std::string> key = kKey,
                          std::shared_ptr<const ToolHost> tools = nullptr,
                          std::shared_ptr<AssistantEvents> sink = nullptr) {
        AssistantServiceParts parts;
        parts.runtime = runtime;
        parts.endpoint = build_live_endpoint(std::move(url));
        parts.key_source = std::make_shared<FixedKey>(std::move(key));
        parts.tools = std::move(tools);
        parts.events = sink ? std::move(sink) : std::shared_ptr<AssistantEvents>(events);
        parts.playback = playback;
        parts.link = {*net::make_tls_context(pki().ca_file()), net::NetClock::manual(clock, std::chrono::milliseconds(1))};
        parts.wall_clock = clock;
        service = std::make_shared<AssistantService>(std::move(parts));
    }
    ~AssistantRig() {
        EXPECT_TRUE(service->shut_down(std::chrono::seconds(30)));
        runtime->shutdown();
    }

    // Moves the hand clock a second at a time until `line` has been seen.
    bool advance_until(const std::string& line, int max_seconds = 60) {
        for (int i = 0; i <= max_seconds; ++i) {
            if (events->wait_for(line, std::chrono::milliseconds(20))) return true;
            clock->advance(std::chrono::seconds(1));
        }
        return events->wait_for(line, std::chrono::milliseconds(20));
    }

    static std::vector<std::int16_t> clip(std::size_t samples) {
        std::vector<std::int16_t> pcm(samples);
        for (std::size_t i = 0; i < samples; ++i) pcm[i] = static_cast<std::int16_t>((i % 200) * 100);
        return pcm;
    }

    std::shared_ptr<Runtime> runtime = Runtime::create();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1797237059000);
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<CountingPlayback> playback = std::make_shared<CountingPlayback>();
    std::shared_ptr<AssistantService> service;
};

}  // namespace brimvale::assistant::testing
