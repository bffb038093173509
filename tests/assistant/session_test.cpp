// Whole turns against the Live fake over real TLS, with the deadlines on a hand-moved clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "assistant/failures.h"
#include "assistant/protocol.h"
#include "assistant_rig.h"
#include "base/json.h"

namespace brimvale::assistant {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using peers::LiveConversation;
using peers::LivePeer;
using testing::AssistantRig;
using testing::kKey;
using testing::pki;

// Reads until the client goes, so its close is answered.
void drain(LiveConversation& c) {
    while (c.next()) {
    }
}

std::vector<std::string> after_setup(const peers::LiveConnectionLog& log) {
    return {log.messages.begin() + 1, log.messages.end()};
}

TEST(LiveSession, AWholeSpokenTurn) {
    LivePeer peer(pki());
    AssistantRig rig(peer.url());
    rig.service->apply_assistant_voice("kore");
    const auto pcm = AssistantRig::clip(6500);
    rig.service->submit_voice_clip(pcm, std::nullopt);
    ASSERT_TRUE(rig.events->wait_for("state idle"));

    EXPECT_EQ(rig.events->lines(), (std::vector<std::string>{
                                       "state thinking",
                                       "user What time is it? false",
                                       "state speaking",
                                       "assistant It is noon. false",
                                       "user What time is it? true",
                                       "assistant It is noon. true",
                                       "state idle",
                                   }));
    EXPECT_EQ(rig.playback->played.load(), 4800u);
    EXPECT_EQ(rig.playback->flushes.load(), 1);

    auto logs = peer.connections();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].handshake.header("x-goog-api-key"), kKey);
    EXPECT_EQ(logs[0].handshake.target, LivePeer::kPath);
    auto setup = json::parse(logs[0].messages.at(0));
    EXPECT_EQ(setup["setup"]["model"], "models/gemini-3.8-live");
    EXPECT_EQ(setup["setup"]["generationConfig"]["speechConfig"]["voiceConfig"]["prebuiltVoiceConfig"]["voiceName"], "Kore");
    EXPECT_EQ(setup["setup"]["tools"], json::array());
    EXPECT_EQ(setup["setup"]["systemInstruction"]["parts"][0]["text"],
              build_system_instruction(format_local_time(1797237059), ""));

    std::vector<std::string> expected{dump_compact(build_activity_start())};
    for (const auto& m : build_audio_messages(pcm)) expected.push_back(dump_compact(m));
    expected.push_back(dump_compact(build_activity_end()));
    EXPECT_EQ(after_setup(logs[0]), expected);
    EXPECT_EQ(expected.size(), 5u);
}

TEST(LiveSession, ASecondQuestionUsesTheOpenConnection) {
    LivePeer peer(pki());
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(rig.events->wait_for("state idle"));
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(peer.wait_for_messages(0, 1 + 4 + 4));
    for (int i = 0; i < 200 && rig.events->count("state idle") < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(rig.events->count("state idle"), 2u);
    EXPECT_EQ(peer.connections().size(), 1u);
    EXPECT_EQ(rig.service->sessions_started(), 1u);
}

TEST(LiveSession, ShortClipIsNotHeardAndOpensNothing) {
    LivePeer peer(pki());
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(3999), std::nullopt);
    EXPECT_EQ(rig.events->lines(), (std::vector<std::string>{"notice I did not hear anything."}));
    EXPECT_EQ(rig.service->sessions_started(), 0u);
}

TEST(LiveSession, TypedTurnReportsWhatWasSaidAndPlayed) {
    LivePeer peer(pki());
    AssistantRig rig(peer.url());
    auto reply = std::make_shared<std::promise<AssistantTurn>>();
    auto report = reply->get_future();
    rig.service->start_assistant_turn(PromptInput{reply, "Say the time."});
    ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(dump_compact(assistant_turn_to_json(report.get())),
              R"({"you_said":"What time is it?","answer":"It is noon.","audio_ms":200,"tools":[],"search_enabled":false})");
    ASSERT_TRUE(peer.wait_for_messages(0, 2));
    EXPECT_EQ(peer.connections()[0].messages[1], dump_compact(build_text_request("Say the time.")));
}

struct OutcomeCase {
    const char* name;
    std::optional<std::string> key;
    int refuse_status;
    const char* notice;
};

TEST(LiveSession, OpeningFailuresGiveTheirNotice) {
    const OutcomeCase cases[] = {
        {"no key", std::nullopt, 0, "notice Add your Gemini key in Settings to talk to Brimvale."},
        {"429", kKey, 429, "notice You have used today's free Gemini questions. They reset at midnight Pacific time."},
        {"403", kKey, 403, "notice Could not reach Gemini. Check your connection and key."},
        {"key not a header", std::string("bad\x01key"), 0, "notice Could not reach Gemini. Check your connection and key."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LivePeer peer(pki(), peers::live_answering(), {c.refuse_status});
        AssistantRig rig(peer.url(), c.key);
        rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
        ASSERT_TRUE(rig.events->wait_for("state idle"));
        EXPECT_EQ(rig.events->lines(), (std::vector<std::string>{"state thinking", c.notice, "state idle"}));
    }
}

TEST(LiveSession, RefusalsWhileOpening) {
    struct Case {
        const char* name;
        peers::LiveScript script;
        const char* notice;
    };
    const std::string quota = "notice " + std::string(kQuotaText);
    const std::string unreachable = "notice " + std::string(kUnreachableText);
    const Case cases[] = {
        {"quota error", [](LiveConversation& c) { c.next(); c.send(peers::live_error(429, "", "")); c.stall(); }, quota.c_str()},
        {"other error", [](LiveConversation& c) { c.next(); c.send(peers::live_error(400, "", "bad")); c.stall(); }, unreachable.c_str()},
        {"quota close", [](LiveConversation& c) { c.next(); c.close(1008, "Quota exceeded for today"); }, quota.c_str()},
        {"plain close", [](LiveConversation& c) { c.next(); c.close(1000, "bye"); }, unreachable.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LivePeer peer(pki(), c.script);
        AssistantRig rig(peer.url());
        rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
        ASSERT_TRUE(rig.events->wait_for("state idle"));
        EXPECT_EQ(rig.events->lines(), (std::vector<std::string>{"state thinking", c.notice, "state idle"}));
    }
}

TEST(LiveSession, NoAcknowledgementWithinTwelveSecondsOnTheClock) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(R"({"serverContent":{}})");  // events, but no acknowledgement
        c.send("not json");
        c.stall();
    });
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(peer.wait_for_messages(0, 1));
    std::this_thread::sleep_for(50ms);
    rig.clock->advance(11s);
    EXPECT_FALSE(rig.events->wait_for("state idle", 200ms));
    EXPECT_TRUE(rig.advance_until("notice " + std::string(kUnreachableText), 3));
}

TEST(LiveSession, ConnectTimeoutOnTheClock) {
    // A listener that never answers: TCP connects, the TLS handshake waits.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    {
        AssistantRig rig("wss://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + LivePeer::kPath);
        rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
        // Once the session's connection is taken, its deadline is running; the handshake then waits.
        pollfd ready{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        rig.clock->advance(11s);
        EXPECT_FALSE(rig.events->wait_for("state idle", 200ms));
        EXPECT_TRUE(rig.advance_until("notice " + std::string(kUnreachableText), 3));
        ::close(peer);
    }
    ::close(fd);
}

TEST(LiveSession, NoAnswerInTimeKeepsTheSessionOpen) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        // The answer comes only after the client gave up waiting; it is still played.
        c.next();  // the second turn's first message
        c.send(peers::live_output_transcript("Late."));
        c.send(peers::live_turn_complete());
        drain(c);
    });
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(peer.wait_for_messages(0, 4));
    EXPECT_TRUE(rig.advance_until("notice Gemini did not answer in time.", 50));
    EXPECT_TRUE(rig.events->wait_for("state idle"));
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    EXPECT_TRUE(rig.events->wait_for("assistant Late. true"));
    EXPECT_EQ(peer.connections().size(), 1u);
}

TEST(LiveSession, ReportedErrorIsShownRedactedAndClearsTheDeadline) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        c.send(peers::live_error(400, "INVALID_ARGUMENT", std::string("key ") + kKey + " refused; " + kKey));
        drain(c);
    });
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(rig.events->wait_for("notice key [redacted] refused; [redacted]"));
    for (int i = 0; i < 50; ++i) rig.clock->advance(1s), std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.events->count("notice Gemini did not answer in time."), 0u);
    EXPECT_EQ(rig.events->lines().back(), "notice key [redacted] refused; [redacted]");
}

TEST(LiveSession, QuotaCloseWhileIdleStillGivesTheQuotaNotice) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        c.send(peers::live_turn_complete());
        std::this_thread::sleep_for(100ms);
        c.close(1011, "RESOURCE_EXHAUSTED");
    });
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(rig.events->wait_for("notice " + std::string(kQuotaText)));
    EXPECT_EQ(rig.events->lines(),
              (std::vector<std::string>{"state thinking", "state idle", "notice " + std::string(kQuotaText)}));
}

namespace {

// Passes the events on to a record. The quota notice of an ending session is held there until the
// next turn says "thinking"; that turn then waits a moment for what the ending session says next.
class HoldingEvents final : public AssistantEvents {
public:
    explicit HoldingEvents(std::shared_ptr<testing::RecordingEvents> record) : m_record(std::move(record)) {}
    void emit_assistant_state(AssistantState state) override {
        m_record->emit_assistant_state(state);
        if (state != AssistantState::thinking || !let_go()) return;
        const auto idles = m_record->count("state idle");
        for (int i = 0; i < 100 && m_record->count("state idle") == idles; ++i) std::this_thread::sleep_for(10ms);
    }
    void emit_assistant_transcript(const TranscriptEntry& entry) override { m_record->emit_assistant_transcript(entry); }
    void emit_assistant_notice(std::string_view text) override {
        m_record->emit_assistant_notice(text);
        if (text != kQuotaText) return;
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 20s, [&] { return !m_held; });
    }
    void emit_dictation_live(std::string_view) override {}

    bool wait_until_held() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_held; });
    }

private:
    bool let_go() {
        std::lock_guard lock(m_mutex);
        if (!m_held) return false;
        m_held = false;
        m_changed.notify_all();
        return true;
    }
    std::shared_ptr<testing::RecordingEvents> m_record;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
};

}  // namespace

// The first session ends (its connection closed over quota) just as the next question opens a new
// one: the ending session's "idle" must not land after the new turn's "thinking".
TEST(LiveSession, AnEndingSessionSaysNoIdleOverTheNextTurn) {
    std::atomic<int> connections{0};
    LivePeer peer(pki(), [&](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        if (connections++ > 0) return drain(c);  // the second session's question is never answered
        c.read_turn();
        c.send(peers::live_turn_complete());
        std::this_thread::sleep_for(100ms);
        c.close(1011, "RESOURCE_EXHAUSTED");
    });
    auto record = std::make_shared<testing::RecordingEvents>();
    auto holding = std::make_shared<HoldingEvents>(record);
    AssistantRig rig(peer.url(), kKey, nullptr, holding);
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(holding->wait_until_held());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    // The first session has ended once only the second one runs.
    for (int i = 0; i < 2000 && rig.service->running_sessions() != 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(rig.service->running_sessions(), 1u);
    EXPECT_EQ(record->lines(), (std::vector<std::string>{"state thinking", "state idle",
                                                         "notice " + std::string(kQuotaText), "state thinking"}));
}

TEST(LiveSession, ConnectionLostWhileAwaitingAnAnswer) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        c.connection().reset();
    });
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(rig.events->wait_for("state idle"));
    EXPECT_EQ(rig.events->lines(), (std::vector<std::string>{"state thinking", "notice " + std::string(kConnectionEndedText),
                                                             "state idle"}));
}

TEST(LiveSession, ClosingWhileAnAnswerIsAwaitedEndsQuietly) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        while (c.next()) {
        }
    });
    AssistantRig rig(peer.url());
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(peer.wait_for_messages(0, 5));
    rig.service->assistant_close_session();
    rig.service->assistant_close_session();
    ASSERT_TRUE(rig.events->wait_for("state idle"));
    EXPECT_TRUE(rig.service->shut_down(20s));
    EXPECT_EQ(rig.events->lines(), (std::vector<std::string>{"state thinking", "state idle"}));
    EXPECT_EQ(peer.connections()[0].messages.size(), 5u);
}

TEST(LiveSession, StopSilencesTheRestOfTheReply) {
    std::promise<void> stopped;
    auto stopped_seen = stopped.get_future().share();
    LivePeer peer(pki(), [stopped_seen](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        c.send(peers::live_audio(peers::live_tone(2400)));
        c.send(peers::live_output_transcript("Half"));
        stopped_seen.wait();
        c.send(peers::live_audio(peers::live_tone(2400)));
        c.send(peers::live_output_transcript(" and more"));
        c.send(peers::live_turn_complete());
        drain(c);
    });
    AssistantRig rig(peer.url());
    auto reply = std::make_shared<std::promise<AssistantTurn>>();
    auto report = reply->get_future();
    rig.service->start_assistant_turn(PromptInput{reply, "Talk."});
    ASSERT_TRUE(rig.events->wait_for("assistant Half false"));
    rig.service->assistant_stop();
    stopped.set_value();
    ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
    const auto turn = report.get();
    EXPECT_EQ(turn.answer, "Half and more");
    EXPECT_EQ(turn.audio_ms, 100u);
    EXPECT_EQ(rig.playback->played.load(), 2400u);
    EXPECT_EQ(rig.playback->stops.load(), 1);
}

// A host whose calls wait until the test lets them go.
class GatedHost final : public ToolHost {
public:
    Json tool_declarations() const override { return Json::parse(R"([{"name":"get_status"}])"); }
    Json call_tool(FunctionCall call) const override {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
        ++m_calls;
        return {{"ok", true}, {"tool", call.name}};
    }
    std::string saved_memories() const override { return "- Likes tea"; }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    explicit GatedHost(bool open) : m_open(open) {}

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_open;
    mutable int m_calls = 0;
};

std::vector<std::pair<std::string, std::string>> batch(const std::string& prefix, int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(prefix + std::to_string(i), "get_status");
    return out;
}

// Sends ten calls, then `second` more, answering with turnComplete once both are answered.
peers::LiveScript tool_script(int second) {
    return [second](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        c.send(peers::live_tool_call(batch("a", 10)));
        c.read_turn();
        c.send(peers::live_tool_call(batch("b", second)));
        c.read_turn();
        c.send(peers::live_turn_complete());
        drain(c);
    };
}

json responses_of(const std::string& message) { return json::parse(message)["toolResponse"]["functionResponses"]; }

TEST(LiveSession, TenAndTwoToolCallsRunTenAndThreeAreRefused) {
    for (int second : {2, 3}) {
        SCOPED_TRACE(second);
        LivePeer peer(pki(), tool_script(second));
        auto host = std::make_shared<GatedHost>(true);
        AssistantRig rig(peer.url(), kKey, host);
        auto reply = std::make_shared<std::promise<AssistantTurn>>();
        auto report = reply->get_future();
        rig.service->start_assistant_turn(PromptInput{reply, "Check."});
        ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(report.get().tools.size(), static_cast<std::size_t>(10 + second));
        const auto messages = peer.connections()[0].messages;
        ASSERT_EQ(messages.size(), 4u);
        auto first = responses_of(messages[2]);
        auto later = responses_of(messages[3]);
        ASSERT_EQ(first.size(), 10u);
        ASSERT_EQ(later.size(), static_cast<std::size_t>(second));
        EXPECT_EQ(first[0], json::parse(R"({"id":"a0","name":"get_status","response":{"ok":true,"tool":"get_status"}})"));
        for (const auto& r : later) {
            const bool refused = second == 3;
            EXPECT_EQ(r["response"]["ok"], !refused) << r.dump();
            if (refused) {
                EXPECT_EQ(r["response"]["error"], "too many actions in one request");
            }
        }
        EXPECT_EQ(host->calls(), second == 2 ? 12 : 10);
        // The set-up offered the host's declarations and its memories.
        auto setup = json::parse(messages[0]);
        EXPECT_EQ(setup["setup"]["tools"], json::parse(R"([{"functionDeclarations":[{"name":"get_status"}]}])"));
        EXPECT_TRUE(setup["setup"]["systemInstruction"]["parts"][0]["text"].get<std::string>().ends_with(".\n\n- Likes tea"));
    }
}

TEST(LiveSession, RepeatedCallIdsGetAnEmptyAnswer) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        c.send(peers::live_tool_call({{"x", "get_status"}}));
        c.read_turn();
        c.send(peers::live_tool_call({{"x", "get_status"}}));
        c.read_turn();
        c.send(peers::live_turn_complete());
        drain(c);
    });
    AssistantRig rig(peer.url());
    auto reply = std::make_shared<std::promise<AssistantTurn>>();
    auto report = reply->get_future();
    rig.service->start_assistant_turn(PromptInput{reply, "Check."});
    ASSERT_EQ(report.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(report.get().tools, (std::vector<std::string>{"get_status"}));
    const auto messages = peer.connections()[0].messages;
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2], R"({"toolResponse":{"functionResponses":[{"id":"x","name":"get_status","response":{"error":"that action is not available","ok":false}}]}})");
    EXPECT_EQ(messages[3], R"({"toolResponse":{"functionResponses":[]}})");
}

TEST(LiveSession, CancellingOneOfThreeCallsSendsNothing) {
    LivePeer peer(pki(), [](LiveConversation& c) {
        c.next();
        c.send(peers::live_setup_complete());
        c.read_turn();
        c.send(peers::live_tool_call({{"c1", "get_status"}, {"c2", "get_status"}, {"c3", "get_status"}}));
        c.send(peers::live_cancellation({"c2"}));
        c.send(peers::live_output_transcript("Cancelled."));
        while (c.next()) {
        }
    });
    auto host = std::make_shared<GatedHost>(false);
    AssistantRig rig(peer.url(), kKey, host);
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    // The transcript comes after the cancellation, so the step is aborted by now.
    ASSERT_TRUE(rig.events->wait_for("assistant Cancelled. false"));
    host->open();
    for (int i = 0; i < 200 && host->calls() < 1; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    rig.service->assistant_close_session();
    ASSERT_TRUE(rig.service->shut_down(20s));
    // A call already under way finishes; the later ones never start.
    EXPECT_LE(host->calls(), 1);
    const auto logs = peer.connections();
    for (const auto& m : logs[0].messages) EXPECT_EQ(m.find("toolResponse"), std::string::npos) << m;
}

// The first session reads its channel only once it is open, and the fake holds back that
// session's acknowledgement, so its first input and 15 more fill the channel for certain.
TEST(LiveSession, AFullQueueStartsANewSessionAndTheOlderOneDrains) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> connection{0};
    LivePeer peer(pki(), [released, &connection](LiveConversation& c) {
        const int me = connection++;
        c.next();
        if (me == 0) released.wait();
        c.send(peers::live_setup_complete());
        while (c.read_turn()) {
            c.send(peers::live_turn_complete());
        }
    });
    // A failed assertion below must not leave the fake or the service waiting for ever.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Release() { now(); }
    };
    AssistantRig rig(peer.url());
    Release hold{release};
    // The set-up message has arrived, so the first session is waiting for its acknowledgement.
    rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    ASSERT_TRUE(peer.wait_for_messages(0, 1));
    for (int i = 0; i < 16; ++i) rig.service->submit_voice_clip(AssistantRig::clip(4000), std::nullopt);
    EXPECT_TRUE(peer.wait_for_connections(2));
    EXPECT_EQ(rig.service->sessions_started(), 2u);
    hold.now();
    ASSERT_TRUE(peer.wait_for_messages(0, 1 + 16 * 4, 30s));
    ASSERT_TRUE(peer.wait_for_messages(1, 1 + 4, 30s));
    rig.service->assistant_close_session();
    EXPECT_TRUE(rig.service->shut_down(30s));
}

}  // namespace
}  // namespace brimvale::assistant
