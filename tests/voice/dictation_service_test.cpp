// Finishing a dictation against a loopback Gemini over TLS: the request bodies byte for byte, the
// attempts and their outcomes on both roads, the 2.5 s clean-up deadline on a hand-moved clock, the
// live recogniser's bookkeeping, and the key kept out of the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include "base/base64.h"
#include "base/net/tls.h"
#include "peers/gemini_interactions_peer.h"
#include "peers/test_pki.h"
#include "platform/sim/sim_speech.h"
#include "platform/sim/sim_typing.h"
#include "voice/dictation_service.h"

using namespace brimvale;
using namespace brimvale::voice;
using peers::GeminiInteractionsPeer;
using peers::PeerReply;

namespace {

constexpr const char* kKey = "AIzaTestKey-0123456789_abc";
constexpr const char* kModelA = "gemini-3.5-flash-lite";
constexpr const char* kModelB = "gemini-3.1-flash-lite";

std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::path(::testing::TempDir()) / ("dictation_service_" + std::to_string(::getpid())) / name;
}

const peers::TestPki& pki() {
    static const peers::TestPki instance(scratch("pki"));
    return instance;
}

struct Keys final : store::KeySource {
    std::optional<std::string> key;
    std::optional<std::string> api_key() const override { return key; }
};

struct Events final : DictationEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> list;

    void add(std::string e) {
        {
            std::lock_guard lock(mutex);
            list.push_back(std::move(e));
        }
        changed.notify_all();
    }
    void emit_state_thinking() override { add("state thinking"); }
    void emit_state_idle() override { add("state idle"); }
    void emit_notice(std::string_view text) override { add("notice " + std::string(text)); }
    void emit_live(std::string_view text) override { add("live " + std::string(text)); }

    std::vector<std::string> notices() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : list)
            if (e.starts_with("notice ")) out.push_back(e.substr(7));
        return out;
    }
    // Real waiting, bounded: only for the order of events between threads.
    bool wait_for_notices(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::count_if(list.begin(), list.end(), [](const auto& e) { return e.starts_with("notice "); }) >=
                   static_cast<long>(n);
        });
    }
};

struct NoKeysDown final : platform::KeyStateReader {
    bool is_key_down(std::uint32_t) const override { return false; }
};

struct Rig {
    std::shared_ptr<Runtime> runtime = Runtime::create({2, 4});
    std::shared_ptr<Keys> keys = std::make_shared<Keys>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<platform::sim::SimTyping> window = std::make_shared<platform::sim::SimTyping>();
    std::shared_ptr<platform::sim::SimSpeech> speech = std::make_shared<platform::sim::SimSpeech>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    GeminiInteractionsPeer gemini{&pki()};
    std::filesystem::path logs;
    std::vector<std::chrono::milliseconds> sleeps;
    std::shared_ptr<DictationService> service;

    explicit Rig(const std::string& name) : logs(scratch(name)) {
        std::filesystem::remove_all(logs);
        keys->key = kKey;
        window->set_foreground(42);
        DictationServiceParts p;
        p.runtime = runtime;
        p.keys = keys;
        p.events = events;
        p.typer = std::make_shared<KeyboardTyper>(window, std::make_shared<NoKeysDown>());
        p.speech = speech;
        p.tls = *net::make_tls_context(pki().ca_file());
        p.rest_base = gemini.base_url();
        p.log = std::make_shared<DictationLog>(logs, clock);
        p.clock = net::NetClock::manual(clock, std::chrono::milliseconds(1));
        p.sleep = [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); };
        service = DictationService::create(std::move(p));
    }
    ~Rig() { runtime->shutdown(); }

    // A dictation whose recogniser heard `finals` (none: it never started).
    void dictate(const std::vector<std::string>& finals, std::size_t samples = 16000) {
        if (!finals.empty()) {
            ASSERT_TRUE(speech->speech_start({}));
            for (const auto& f : finals) speech->hear(true, f);
        }
        service->submit_dictation(std::vector<std::int16_t>(samples, 1000), 42);
    }
    std::string typed() { return window->windows()[42].text; }
    std::string log_text() {
        std::ifstream in(logs / "dictation.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> models() {
        std::vector<std::string> out;
        for (const auto& r : gemini.requests()) out.push_back(nlohmann::json::parse(r.body)["model"]);
        return out;
    }
};

std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

std::string wav_bytes(std::size_t samples, std::int16_t value) {
    std::string w;
    auto u32 = [&](std::uint32_t v) { w.append({char(v), char(v >> 8), char(v >> 16), char(v >> 24)}); };
    auto u16 = [&](std::uint16_t v) { w.append({char(v), char(v >> 8)}); };
    w += "RIFF";
    u32(36 + 2 * samples);
    w += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
    w += "data";
    u32(2 * samples);
    for (std::size_t i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(value));
    return w;
}

}  // namespace

TEST(DictationPrompts, HaveTheirFixedLengths) {
    EXPECT_EQ(std::string_view(kTranscribePrompt).size(), 512u);
    EXPECT_EQ(std::string_view(kCleanupPrompt).size(), 560u);
}

TEST(DictationService, CleansUpARecognisedTextWithAByteExactRequest) {
    Rig rig("cleanup");
    rig.gemini.queue(GeminiInteractionsPeer::model_text("Hello, \"world\"."));
    rig.dictate({"um hello ", " world"});
    ASSERT_TRUE(rig.events->wait_for_notices(1));

    const auto requests = rig.gemini.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"input":[{"text":"um hello world","type":"text"}],"model":"gemini-3.5-flash-lite",)"
                                R"("store":false,"system_instruction":)" + json_text(kCleanupPrompt) + "}");
    EXPECT_EQ(requests[0].header("x-goog-api-key"), kKey);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(rig.typed(), "Hello, \"world\".");
    EXPECT_EQ(rig.events->list, (std::vector<std::string>{"state thinking", "live ", "state idle", "notice Typed 2 words"}));
    const auto log = rig.log_text();
    EXPECT_NE(log.find("submit samples=16000 target=42\n"), std::string::npos);
    EXPECT_NE(log.find("windows speech stopped chars=14\n"), std::string::npos);
    EXPECT_NE(log.find("cleanup model=gemini-3.5-flash-lite status=200\n"), std::string::npos);
    EXPECT_NE(log.find("live path cleaned=true\n"), std::string::npos);
    EXPECT_NE(log.find("deliver: foreground=42 target=42\n"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos);
}

// The notice after a text typed raw says why it was: Gemini late is only the deadline's.
TEST(DictationService, TypesTheRecognisedTextWhenTheCleanupFails) {
    struct Case {
        const char* name;
        std::vector<PeerReply> replies;
        std::optional<std::string> key;
        std::vector<std::string> models;
        std::string typed;
        const char* why = nullptr;  // the notice after the typed one, none when cleaned
    };
    const std::string recognised = "so the meeting is on tuesday";
    const Case cases[] = {
        {"503 moves on to the second model", {PeerReply::json("{}", 503), GeminiInteractionsPeer::model_text("So the meeting is on Tuesday.")},
         kKey, {kModelA, kModelB}, "So the meeting is on Tuesday."},
        {"429 ends the clean-up", {GeminiInteractionsPeer::error(429, "quota")}, kKey, {kModelA}, recognised, kTypedUnusable},
        {"overloaded twice", {PeerReply::json("{}", 500), PeerReply::json("{}", 504)}, kKey, {kModelA, kModelB}, recognised,
         kTypedBusy},
        {"far too long", {GeminiInteractionsPeer::model_text(std::string(77, 'x'))}, kKey, {kModelA}, recognised, kTypedUnusable},
        {"far too short", {GeminiInteractionsPeer::model_text("So.")}, kKey, {kModelA}, recognised, kTypedUnusable},
        {"empty", {GeminiInteractionsPeer::model_text("  \"\"  ")}, kKey, {kModelA}, recognised, kTypedUnusable},
        {"connection reset", {PeerReply::reset()}, kKey, {kModelA}, recognised, kTypedUnreachable},
        {"no key", {}, std::nullopt, {}, recognised, kTypedWithoutKey},
        {"key with a control byte", {}, "AIzaBad\nKey-0123456789", {}, recognised, kTypedWithoutKey},
    };
    int n = 0;
    for (const auto& c : cases) {
        Rig rig("cleanup_fails" + std::to_string(n++));
        rig.keys->key = c.key;
        for (const auto& r : c.replies) rig.gemini.queue(r);
        rig.dictate({recognised});
        ASSERT_TRUE(rig.events->wait_for_notices(c.why ? 2 : 1)) << c.name;
        EXPECT_EQ(rig.models(), c.models) << c.name;
        EXPECT_EQ(rig.typed(), c.typed) << c.name;
        std::vector<std::string> notices{"Typed 6 words"};
        if (c.why) notices.emplace_back(c.why);
        EXPECT_EQ(rig.events->notices(), notices) << c.name;
        EXPECT_NE(rig.log_text().find(std::string("live path cleaned=") + (c.why ? "false" : "true")), std::string::npos)
            << c.name;
    }
}

// Nothing typed: the refusal is the last word, never a notice that speaks of typing.
TEST(DictationService, ADictationThatTypedNothingEndsOnWhy) {
    for (const bool cleaned : {true, false}) {
        for (const bool switched : {true, false}) {
            SCOPED_TRACE(std::string(cleaned ? "cleaned" : "raw") + (switched ? ", switched" : ", blocked"));
            Rig rig(std::string("typed_nothing") + (cleaned ? "1" : "0") + (switched ? "1" : "0"));
            if (cleaned) rig.gemini.queue(GeminiInteractionsPeer::model_text("Hello there."));
            else rig.keys->key.reset();
            if (switched) rig.window->set_foreground(7);
            else rig.window->set_blocked(42, true);
            rig.dictate({"hello there"});
            ASSERT_TRUE(rig.events->wait_for_notices(1));
            // The finishing task has run to its end: nothing it had still to say is left out.
            rig.runtime->shutdown();
            EXPECT_EQ(rig.events->notices(), std::vector<std::string>{switched ? kWindowSwitchedText : kTypingBlockedText});
            EXPECT_EQ(rig.typed(), "");
        }
    }
}

TEST(DictationService, GivesUpTheCleanupAfterTwoAndAHalfSeconds) {
    Rig rig("deadline");
    rig.gemini.set_default(PeerReply::stall());
    rig.dictate({"slow gemini"});
    ASSERT_TRUE(rig.gemini.wait_for_requests(1));
    std::chrono::milliseconds moved{0};
    while (rig.events->notices().size() < 2 && moved < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rig.clock->advance(std::chrono::milliseconds(100));
        moved += std::chrono::milliseconds(100);
    }
    ASSERT_TRUE(rig.events->wait_for_notices(2));
    EXPECT_GE(moved, std::chrono::milliseconds(2500));
    EXPECT_LT(moved, std::chrono::milliseconds(4000));
    EXPECT_EQ(rig.typed(), "slow gemini");
    EXPECT_EQ(rig.events->notices(), (std::vector<std::string>{"Typed 2 words", kTypedWithoutCleanup}));
}

// A later attempt's limit is what is left of the 2.5 s in whole milliseconds, so it may end just
// short of the deadline: what it cut short was still a slow Gemini, never an unreachable one.
TEST(DictationService, ARequestItsOwnLimitEndedIsLate) {
    Rig rig("own_limit");
    // The first model is busy, and saying so takes half a millisecond.
    auto busy = PeerReply::chunked({"{}"}, "application/json");
    busy.status = 503;
    busy.chunks = [clock = rig.clock, inner = busy.chunks, moved = false](std::string& chunk) mutable {
        if (!std::exchange(moved, true)) clock->advance(std::chrono::microseconds(500));
        return inner(chunk);
    };
    rig.gemini.queue(std::move(busy));
    rig.gemini.set_default(PeerReply::stall());
    rig.dictate({"slow gemini"});
    ASSERT_TRUE(rig.gemini.wait_for_requests(2));
    // Past the second request's 2499 ms, short of the deadline.
    rig.clock->advance(std::chrono::microseconds(2499200));
    ASSERT_TRUE(rig.events->wait_for_notices(2));
    EXPECT_EQ(rig.models(), (std::vector<std::string>{kModelA, kModelB}));
    EXPECT_EQ(rig.typed(), "slow gemini");
    EXPECT_EQ(rig.events->notices(), (std::vector<std::string>{"Typed 2 words", kTypedWithoutCleanup}));
}

TEST(DictationService, TranscribesTheRecordingWithAByteExactRequest) {
    Rig rig("transcribe");
    rig.gemini.queue(GeminiInteractionsPeer::model_text("Dear Sam,\nthanks."));
    rig.dictate({}, 4000);
    ASSERT_TRUE(rig.events->wait_for_notices(1));
    const auto requests = rig.gemini.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"input":[{"data":")" + base64_encode(wav_bytes(4000, 1000)) +
                                    R"(","mime_type":"audio/wav","type":"audio"}],"model":"gemini-3.5-flash-lite",)"
                                    R"("store":false,"system_instruction":)" + json_text(kTranscribePrompt) + "}");
    EXPECT_EQ(rig.typed(), "Dear Sam,\nthanks.");
    EXPECT_EQ(rig.events->notices(), std::vector<std::string>{"Typed 3 words"});
    EXPECT_NE(rig.log_text().find("transcribe ok chars=17\n"), std::string::npos);
}

TEST(DictationService, SortsTranscriptionRepliesIntoTheirOutcomes) {
    auto cut = PeerReply::text(200, "{\"steps\"");
    cut.headers.emplace_back("Content-Length", "100");
    cut.then_close = true;
    struct Case {
        const char* name;
        std::vector<PeerReply> replies;
        std::vector<std::string> models;
        std::size_t sleeps;
        std::string notice;
        std::string typed = "";
    };
    const PeerReply busy = PeerReply::json("{}", 503);
    const Case cases[] = {
        {"busy three times", {busy, busy, busy}, {kModelA, kModelB, kModelA}, 1,
         "Gemini is busy right now. Try the dictation again in a moment."},
        {"busy, then text", {busy, GeminiInteractionsPeer::model_text("Hi there")}, {kModelA, kModelB}, 0,
         "Typed 2 words", "Hi there"},
        {"501 is not retried", {GeminiInteractionsPeer::error(501, "no such thing ")}, {kModelA}, 0,
         "Gemini refused the dictation (error 501). no such thing"},
        {"quota by status", {GeminiInteractionsPeer::error(429, "slow down")}, {kModelA}, 0,
         "You have used today's free Gemini requests. They reset at midnight Pacific time."},
        {"quota by wording", {GeminiInteractionsPeer::error(403, "RESOURCE_EXHAUSTED")}, {kModelA}, 0,
         "You have used today's free Gemini requests. They reset at midnight Pacific time."},
        {"400 that is not JSON", {PeerReply::text(400, "<html>")}, {kModelA}, 0,
         "Gemini refused the dictation (error 400)."},
        {"key in the message", {GeminiInteractionsPeer::error(400, std::string("bad key ") + kKey)}, {kModelA}, 0,
         "Gemini refused the dictation (error 400). bad key [redacted]"},
        {"long message cut", {GeminiInteractionsPeer::error(400, std::string(300, 'e'))}, {kModelA}, 0,
         "Gemini refused the dictation (error 400). " + std::string(140, 'e')},
        {"steps not a list", {PeerReply::json(R"({"steps":{},"outputs":[{"type":"model_output","content":[{"text":"x"}]}]})")},
         {kModelA}, 0, "Gemini's dictation reply could not be read."},
        {"empty text", {GeminiInteractionsPeer::model_text("")}, {kModelA}, 0, "Dictation: nothing was heard."},
        {"connection reset", {PeerReply::reset()}, {}, 0, "Dictation could not reach Gemini. Check your connection."},
        {"body cut off", {cut}, {}, 0, "Dictation could not reach Gemini. The reply was cut off."},
    };
    int n = 0;
    for (const auto& c : cases) {
        Rig rig("transcribe_outcome" + std::to_string(n++));
        for (const auto& r : c.replies) rig.gemini.queue(r);
        rig.dictate({});
        ASSERT_TRUE(rig.events->wait_for_notices(1)) << c.name;
        if (!c.models.empty()) {
            EXPECT_EQ(rig.models(), c.models) << c.name;
        }
        EXPECT_EQ(rig.sleeps.size(), c.sleeps) << c.name;
        if (c.sleeps) {
            EXPECT_EQ(rig.sleeps[0], std::chrono::milliseconds(1500)) << c.name;
        }
        EXPECT_EQ(rig.events->notices(), std::vector<std::string>{c.notice}) << c.name;
        EXPECT_EQ(rig.typed(), c.typed) << c.name;
        EXPECT_EQ(rig.log_text().find(kKey), std::string::npos) << c.name;
    }
}

TEST(DictationService, AudioRoadWithoutAUsableKeySendsNothing) {
    for (const std::string& key : {std::string(), std::string("AIzaBad\nKey-0123456789")}) {
        Rig rig("no_key" + std::to_string(key.size()));
        if (key.empty()) rig.keys->key.reset();
        else rig.keys->key = key;
        rig.dictate({});
        ASSERT_TRUE(rig.events->wait_for_notices(1));
        EXPECT_EQ(rig.events->notices(), std::vector<std::string>{"Add your Gemini key in Settings to use dictation."});
        EXPECT_TRUE(rig.gemini.requests().empty());
    }
    EXPECT_TRUE(key_fits_header("with\ttab"));
    EXPECT_FALSE(key_fits_header(std::string("del\x7f")));
}

TEST(DictationService, WhiteSpaceFromTheRecogniserTakesTheAudioRoad) {
    Rig rig("white_space");
    rig.gemini.queue(GeminiInteractionsPeer::model_text("From audio"));
    // The recogniser trims what it heard, so only white space reaches the service as nothing.
    rig.dictate({" \t "});
    ASSERT_TRUE(rig.events->wait_for_notices(1));
    EXPECT_EQ(rig.typed(), "From audio");
    EXPECT_NE(rig.log_text().find("windows speech stopped chars=0\n"), std::string::npos);
    EXPECT_NE(rig.log_text().find("request model=gemini-3.5-flash-lite status=200\n"), std::string::npos);
}

TEST(DictationService, ARecordingTooShortStopsTheRecogniserAndSendsNothing) {
    Rig rig("short");
    ASSERT_TRUE(rig.speech->speech_start({}));
    rig.service->submit_dictation(std::vector<std::int16_t>(3999, 1000), 42);
    EXPECT_EQ(rig.events->list, (std::vector<std::string>{"live ", "notice Dictation: nothing was heard.", "state idle"}));
    for (int i = 0; i < 500 && rig.speech->counts().stops == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rig.speech->counts().stops, 1u);
    EXPECT_TRUE(rig.gemini.requests().empty());
}

TEST(DictationService, ShowsLiveTextAndTheUnavailableNoticeOnce) {
    Rig rig("live");
    rig.service->begin_speech_recognition();
    for (int i = 0; i < 500 && !rig.speech->counts().running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rig.speech->hear(true, "one"));
    rig.speech->hear(false, " two ");
    EXPECT_EQ(rig.events->list, (std::vector<std::string>{"live one", "live one two"}));
    rig.service->cancel_speech_recognition();
    EXPECT_EQ(rig.events->list.back(), "live ");

    rig.speech->set_fail_start(true);
    rig.service->begin_speech_recognition();
    rig.service->begin_speech_recognition();
    for (int i = 0; i < 500 && rig.speech->counts().failures < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the second failure's log line
    EXPECT_EQ(rig.events->notices(), std::vector<std::string>{kSpeechUnavailableText});
    const auto log = rig.log_text();
    EXPECT_NE(log.find("windows speech started"), std::string::npos);
    const auto first = log.find("windows speech unavailable");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("windows speech unavailable", first + 1), std::string::npos);
}

// A recogniser that is still starting when its dictation ends early, and that hears a word the
// moment it listens: once it has started it is stopped, and the live text stays cleared.
TEST(DictationService, ARecogniserStartingLateIsStoppedAndLeavesNoLiveText) {
    const std::vector<std::pair<std::string, std::function<void(Rig&)>>> endings = {
        {"cancelled", [](Rig& rig) { rig.service->cancel_speech_recognition(); }},
        {"too-short", [](Rig& rig) { rig.service->submit_dictation(std::vector<std::int16_t>(3999, 1000), 42); }},
    };
    auto until = [](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    for (const auto& [name, end_dictation] : endings) {
        SCOPED_TRACE(name);
        Rig rig("late-" + name);
        rig.speech->set_script({{std::chrono::milliseconds(0), false, "hello"}});
        rig.speech->hold_starts(true);
        rig.service->begin_speech_recognition();
        ASSERT_TRUE(until([&] { return rig.speech->counts().held == 1; }));
        end_dictation(rig);
        // The dictation's own stop has found nothing running yet.
        ASSERT_TRUE(until([&] { return rig.speech->counts().stop_calls == 1; }));
        rig.speech->hold_starts(false);
        ASSERT_TRUE(until([&] { return rig.speech->counts().stop_calls == 2; }));
        const auto counts = rig.speech->counts();
        EXPECT_EQ(counts.starts, 1u);
        EXPECT_EQ(counts.stops, 1u);
        EXPECT_FALSE(counts.running);
        std::lock_guard lock(rig.events->mutex);
        std::vector<std::string> live;
        for (const auto& e : rig.events->list)
            if (e.starts_with("live")) live.push_back(e);
        EXPECT_EQ(live, std::vector<std::string>{"live "});
    }
}

TEST(DictationReply, ReadsTheModelOutputAndTidiesIt) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> text;
    };
    auto steps = [](const std::string& parts) {
        return R"({"steps":[{"type":"thought"},{"type":"model_output","content":[)" + parts + "]}]}";
    };
    const Case cases[] = {
        {"parts joined", steps(R"({"type":"text","text":"Hel"},{"text":"lo"},{"type":"image","text":"no"})"), "Hello"},
        {"quotes and spaces", steps(R"({"text":"  \"\"Quoted\" \n"})"), "Quoted"},
        {"controls removed", steps(R"({"text":"a\r\nb\u0007\tc\u0085"})"), "a\nb\tc"},
        {"outputs when no steps", R"({"outputs":[{"type":"model_output","content":[{"text":"out"}]}]})", "out"},
        {"steps of another type", R"({"steps":"x","outputs":[{"type":"model_output","content":[{"text":"out"}]}]})",
         std::nullopt},
        {"neither", R"({"candidates":[]})", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"long", steps(R"({"text":")" + std::string(6000, 'w') + R"("})"), std::string(5000, 'w')},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_interaction_text(c.body), c.text) << c.name;
}

TEST(DictationReply, CountsTypedWords) {
    EXPECT_EQ(typed_words_text("one"), "Typed 1 word");
    EXPECT_EQ(typed_words_text(" two\u3000words "), "Typed 2 words");
    EXPECT_EQ(typed_words_text(""), "Typed 0 words");
}
