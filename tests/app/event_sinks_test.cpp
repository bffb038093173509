// The assistant's events as the page receives them, and the shared state cell behind them.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/event_sinks.h"
#include "shell/app.h"
#include "shell/fake_host.h"

using namespace brimvale;
using namespace brimvale::app;
using S = AssistantState;

namespace {

// Every event sent, as event name and payload text.
struct Recorder {
    std::vector<std::pair<std::string, std::string>> sent;

    EventEmitter emitter() {
        return [this](std::string_view event, nlohmann::ordered_json payload) {
            sent.emplace_back(std::string(event), payload.dump());
        };
    }
};

TEST(AssistantEvents, StateIsAnnouncedOnlyWhenTheCellChanges) {
    struct Case {
        const char* name;
        std::vector<S> states;
        std::vector<std::string> payloads;
    };
    const Case cases[] = {
        {"idle at start", {S::idle}, {}},
        {"repeat", {S::thinking, S::thinking}, {R"("thinking")"}},
        {"back and forth", {S::listening, S::idle, S::idle, S::listening}, {R"("listening")", R"("idle")", R"("listening")"}},
        {"every text",
         {S::sleeping, S::idle, S::listening, S::thinking, S::speaking, S::muted, S::offline, S::error},
         {R"("sleeping")", R"("idle")", R"("listening")", R"("thinking")", R"("speaking")", R"("muted")",
          R"("offline")", R"("error")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto cell = std::make_shared<AssistantStateCell>();
        auto sink = new_assistant_events(recorder.emitter(), cell);
        for (auto s : c.states) sink->emit_assistant_state(s);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& p : c.payloads) expected.emplace_back("assistant-state", p);
        EXPECT_EQ(recorder.sent, expected);
        EXPECT_EQ(cell->get(), c.states.back());
    }
}

// The assistant's sink, the dictation sink and the voice runtime's writer share one cell, so a
// state one of them already announced is not announced again by another.
TEST(AssistantEvents, WritersSharingTheCellAnnounceEachChangeOnce) {
    Recorder recorder;
    auto cell = std::make_shared<AssistantStateCell>();
    EXPECT_EQ(cell->get(), S::idle);
    auto assistant = new_assistant_events(recorder.emitter(), cell);
    auto dictation = new_assistant_events(recorder.emitter(), cell);
    auto voice = recorder.emitter();

    announce_assistant_state(*cell, voice, S::listening);
    assistant->emit_assistant_state(S::listening);
    dictation->emit_assistant_state(S::thinking);
    announce_assistant_state(*cell, voice, S::idle);
    assistant->emit_assistant_state(S::idle);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"assistant-state", R"("listening")"}, {"assistant-state", R"("thinking")"}, {"assistant-state", R"("idle")"}};
    EXPECT_EQ(recorder.sent, expected);
    EXPECT_EQ(cell->get(), S::idle);
}

TEST(AssistantEvents, TextEventsGoOutOnEveryCallUnfiltered) {
    Recorder recorder;
    auto sink = new_assistant_events(recorder.emitter(), std::make_shared<AssistantStateCell>());
    sink->emit_assistant_transcript({.role = "user", .text = "turn it up", .done = false});
    sink->emit_assistant_transcript({.role = "user", .text = "turn it up", .done = false});
    sink->emit_assistant_transcript({.role = "model", .text = "", .done = true});
    sink->emit_assistant_notice("");
    sink->emit_assistant_notice("Say \"hi\"\n");
    sink->emit_dictation_live("hello wor");
    sink->emit_dictation_live("hello wor");

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"assistant-transcript", R"({"role":"user","text":"turn it up","done":false})"},
        {"assistant-transcript", R"({"role":"user","text":"turn it up","done":false})"},
        {"assistant-transcript", R"({"role":"model","text":"","done":true})"},
        {"assistant-notice", R"("")"},
        {"assistant-notice", R"("Say \"hi\"\n")"},
        {"dictation-live", R"("hello wor")"},
        {"dictation-live", R"("hello wor")"},
    };
    EXPECT_EQ(recorder.sent, expected);
}

// A delivery failure is dropped; the state is still recorded, so it is not sent a second time.
TEST(AssistantEvents, ADeliveryFailureIsDropped) {
    int calls = 0;
    auto cell = std::make_shared<AssistantStateCell>();
    auto sink = new_assistant_events(
        [&](std::string_view, nlohmann::ordered_json) {
            ++calls;
            throw std::runtime_error("page gone");
        },
        cell);
    EXPECT_NO_THROW(sink->emit_assistant_state(S::speaking));
    EXPECT_NO_THROW(sink->emit_assistant_state(S::speaking));
    EXPECT_NO_THROW(sink->emit_assistant_transcript({.role = "model", .text = "ok", .done = true}));
    EXPECT_NO_THROW(sink->emit_assistant_notice("n"));
    EXPECT_NO_THROW(sink->emit_dictation_live("d"));
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(cell->get(), S::speaking);
}

// Through a real application the transcript reaches the page with its members in order.
TEST(AssistantEvents, AppEmitterBroadcastsToEveryPage) {
    auto shared = std::make_shared<shell::testing::FakeHost::Shared>();
    shell::AppBuilder builder(std::make_unique<shell::testing::FakeHost>(shared));
    auto built = builder.build(shell::build_app_context());
    ASSERT_TRUE(built && *built);
    auto sink = new_assistant_events(app_event_emitter((*built)->handle()), std::make_shared<AssistantStateCell>());
    sink->emit_assistant_transcript({.role = "model", .text = "Done.", .done = true});
    sink->emit_assistant_state(S::offline);
    ASSERT_EQ(shared->broadcasts.size(), 2u);
    EXPECT_EQ(shared->broadcasts[0],
              R"({"event":"assistant-transcript","payload":{"role":"model","text":"Done.","done":true}})");
    EXPECT_EQ(shared->broadcasts[1], R"({"event":"assistant-state","payload":"offline"})");
}

}  // namespace
