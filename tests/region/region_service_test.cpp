// The region service's state machine: ids, the phases and messages of every change, the order of
// the notice and the state, the once-only hand-over, expiry on the test clock and the largest PNG.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "region/region_service.h"

using namespace brimvale;
using namespace brimvale::region;

namespace {

RegionCapture picture(std::size_t png_bytes = 100, RegionRect rect = {10, 20, 30, 40}) {
    return RegionCapture{ScreenBytes(std::vector<std::uint8_t>(png_bytes, 7)),
                         ScreenBytes(std::vector<std::uint8_t>{1, 2, 3}), rect};
}

// A selector whose outcome the test decides; the capture thread runs only when the test says.
class ScriptedSelector final : public RegionSelector {
public:
    std::function<RegionOutcome()> outcome = [] { return picture(); };
    bool call_capturing = true;
    RegionOutcome select_and_capture(const std::atomic<bool>&, const std::function<void()>& on_capturing) override {
        if (call_capturing) on_capturing();
        return outcome();
    }
};

struct ServiceRig {
    explicit ServiceRig(std::uint8_t talk_key = 0) : talk(talk_key) {
        RegionServiceParts p;
        p.selector = selector;
        p.emit_state = [this](const RegionState& s) { events.push_back("state " + state_json(s).dump()); };
        p.emit_notice = [this](std::string_view text) { events.push_back("notice " + std::string(text)); };
        p.talk_key = [this] { return talk; };
        p.talk_reach = [this] { return reach ? reach() : TalkKeyReach{}; };
        p.clock = clock;
        p.start_thread = [this](std::function<void()> body) {
            if (!threads_start) return false;
            bodies.push_back(std::move(body));
            return true;
        };
        service = RegionService::create(std::move(p));
    }
    // Runs the selection started last to its end.
    void run_capture() {
        ASSERT_FALSE(bodies.empty());
        auto body = std::move(bodies.front());
        bodies.pop_front();
        body();
    }
    std::vector<std::string> take_events() { return std::exchange(events, {}); }

    std::uint8_t talk;
    std::function<TalkKeyReach()> reach;
    bool threads_start = true;
    std::shared_ptr<ScriptedSelector> selector = std::make_shared<ScriptedSelector>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<std::string> events;
    std::deque<std::function<void()>> bodies;
    std::shared_ptr<RegionService> service;
};

const std::string kSelecting =
    R"(state {"id":1,"phase":"selecting","rect":null,"message":"Draw around what you want to ask about. Esc cancels."})";

TEST(RegionService, ASelectionRunsToAReadyPictureWithTheNoticeFirst) {
    ServiceRig rig(3);  // Left Alt
    ASSERT_EQ(rig.service->region_start(), 1u);
    rig.run_capture();
    EXPECT_EQ(rig.take_events(),
              (std::vector<std::string>{
                  kSelecting,
                  R"(state {"id":1,"phase":"capturing","rect":null,"message":"Capturing selected area"})",
                  "notice Hold Left Alt and ask about it",
                  R"(state {"id":1,"phase":"ready","rect":{"left":10,"top":20,"width":30,"height":40},"message":"Hold Left Alt and ask about it"})",
              }));
    EXPECT_EQ(state_json(rig.service->region_status()).dump(),
              R"({"id":1,"phase":"ready","rect":{"left":10,"top":20,"width":30,"height":40},"message":"Hold Left Alt and ask about it"})");
    EXPECT_TRUE(rig.take_events().empty()) << "a status read announces nothing";
}

TEST(RegionService, TheReadyTextNamesTheTalkKeyOnlyWhereItWorksNow) {
    const std::vector<std::pair<TalkKeyReach, std::string>> cases = {
        {{true, true}, "Hold Left Alt and ask about it"},
        {{true, false}, "Hold Left Alt in an X11 app and ask about it"},
        {{false, true}, "Turn on the voice shortcut to ask about it"},
        {{false, false}, "Turn on the voice shortcut to ask about it"},
    };
    for (const auto& [reach, text] : cases) {
        SCOPED_TRACE(text);
        ServiceRig rig(3);
        TalkKeyReach now{true, true};
        rig.reach = [&now] { return now; };
        ASSERT_TRUE(rig.service->region_start());
        now = reach;  // read when the picture is ready, not when the selection starts
        rig.run_capture();
        const auto events = rig.take_events();
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[2], "notice " + text);
        EXPECT_EQ(rig.service->region_status().message, text);
    }
}

TEST(RegionService, IdsCountUpAndAreNeverReused) {
    ServiceRig rig;
    ASSERT_EQ(rig.service->region_start(), 1u);
    EXPECT_EQ(rig.service->region_start().error(), RegionError::already_running);
    rig.selector->outcome = [] { return RegionError::timed_out; };
    rig.run_capture();
    ASSERT_EQ(rig.service->region_start(), 2u);
    rig.service->region_cancel();
    rig.run_capture();
    rig.selector->outcome = [] { return picture(); };
    ASSERT_EQ(rig.service->region_start(), 3u);
    rig.run_capture();
    ASSERT_TRUE(rig.service->take_region_capture(3));
    EXPECT_EQ(rig.service->region_start(), 4u);
}

TEST(RegionService, ASecondStartDuringASelectionIsRefusedSilently) {
    ServiceRig rig;
    ASSERT_TRUE(rig.service->region_start());
    rig.take_events();
    auto second = rig.service->region_start();
    ASSERT_FALSE(second);
    EXPECT_EQ(region_error_text(second.error()), "Region selection is already running");
    EXPECT_TRUE(rig.take_events().empty());
    EXPECT_EQ(rig.service->region_status().phase, RegionPhase::selecting);
}

TEST(RegionService, EndingsOfASelection) {
    struct Case {
        const char* name;
        std::function<RegionOutcome()> outcome;
        bool cancel_first;
        std::string last_event;
    };
    const std::vector<Case> cases = {
        {"escape", [] { return RegionError::cancelled; }, false,
         R"(state {"id":1,"phase":"cancelled","rect":null,"message":"Region selection cancelled"})"},
        {"cancel wins over a picture", [] { return picture(); }, true,
         R"(state {"id":1,"phase":"cancelled","rect":null,"message":"Region selection cancelled"})"},
        {"cancel wins over an error", [] { return RegionError::timed_out; }, true,
         R"(state {"id":1,"phase":"cancelled","rect":null,"message":"Region selection cancelled"})"},
        {"layout", [] { return RegionError::layout_changed; }, false,
         R"(state {"id":1,"phase":"error","rect":null,"message":"Display layout changed. Select a region again"})"},
        {"largest png", [] { return picture(kLargestPng); }, false,
         R"(state {"id":1,"phase":"ready","rect":{"left":10,"top":20,"width":30,"height":40},"message":"Hold Right Ctrl and ask about it"})"},
        {"one byte over", [] { return picture(kLargestPng + 1); }, false,
         R"(state {"id":1,"phase":"error","rect":null,"message":"Selected area is too large"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRig rig;
        rig.selector->outcome = c.outcome;
        rig.selector->call_capturing = false;
        ASSERT_TRUE(rig.service->region_start());
        if (c.cancel_first) {
            rig.service->region_cancel();
            // A cancel during a selection changes nothing until the selection ends.
            EXPECT_EQ(rig.service->region_status().phase, RegionPhase::selecting);
        }
        rig.run_capture();
        EXPECT_EQ(rig.take_events().back(), c.last_event);
        EXPECT_EQ(rig.service->region_capture_ready().has_value(), c.last_event.find("ready") != std::string::npos);
    }
}

TEST(RegionService, APictureIsHandedOverOnce) {
    ServiceRig rig;
    ASSERT_TRUE(rig.service->region_start());
    rig.run_capture();
    rig.take_events();
    auto preview = rig.service->region_preview(1);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview_data_url(std::move(*preview)), "data:image/jpeg;base64,AQID");
    EXPECT_EQ(rig.service->region_preview(2).error(), RegionError::expired);
    ASSERT_EQ(rig.service->region_capture_ready(), 1u);
    EXPECT_EQ(rig.service->take_region_capture(2).error(), RegionError::expired);

    auto handover = rig.service->take_region_capture(1);
    ASSERT_TRUE(handover);
    EXPECT_EQ(handover->png, std::vector<std::uint8_t>(100, 7));
    EXPECT_EQ(handover->mime, "image/png");
    EXPECT_EQ(handover->id, 1u);
    EXPECT_EQ(handover->rect, (RegionRect{10, 20, 30, 40}));
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{
                                     R"(state {"id":null,"phase":"idle","rect":null,"message":"Capture consumed"})"}));
    EXPECT_EQ(region_error_text(rig.service->take_region_capture(1).error()),
              "That capture has expired or was already consumed");
    EXPECT_FALSE(rig.service->region_preview(1));
    EXPECT_FALSE(rig.service->region_capture_ready());
}

TEST(RegionService, AnUnclaimedPictureExpiresAt120Seconds) {
    ServiceRig rig;
    ASSERT_TRUE(rig.service->region_start());
    rig.run_capture();
    rig.take_events();
    rig.clock->advance(std::chrono::milliseconds(119'900));
    EXPECT_EQ(rig.service->region_capture_ready(), 1u);
    EXPECT_TRUE(rig.take_events().empty());
    rig.clock->advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(rig.service->region_capture_ready());
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{
                                     R"(state {"id":null,"phase":"idle","rect":null,"message":"Capture expired"})"}));
    EXPECT_EQ(rig.service->take_region_capture(1).error(), RegionError::expired);
}

TEST(RegionService, CancelOutsideASelectionClearsEverything) {
    ServiceRig rig;
    rig.service->mark_region_shortcut_unavailable();
    rig.service->region_cancel();
    EXPECT_EQ(rig.take_events(),
              (std::vector<std::string>{
                  R"(state {"id":null,"phase":"idle","rect":null,"message":"Global shortcut unavailable. Use Select screen region."})",
                  R"(state {"id":null,"phase":"idle","rect":null,"message":""})",
              }));

    ASSERT_TRUE(rig.service->region_start());
    rig.run_capture();
    rig.take_events();
    // Only an idle service takes the shortcut notice.
    rig.service->mark_region_shortcut_unavailable();
    EXPECT_TRUE(rig.take_events().empty());
    rig.service->region_cancel();
    EXPECT_EQ(rig.take_events(), (std::vector<std::string>{R"(state {"id":null,"phase":"idle","rect":null,"message":""})"}));
    EXPECT_EQ(rig.service->take_region_capture(1).error(), RegionError::expired);
}

TEST(RegionService, AnOutcomeOfAnEarlierSelectionIsDropped) {
    ServiceRig rig;
    ASSERT_TRUE(rig.service->region_start());
    rig.take_events();
    rig.service->finish_region_capture(7, picture());
    rig.service->mark_region_capturing(7);
    EXPECT_TRUE(rig.take_events().empty());
    EXPECT_EQ(rig.service->region_status().phase, RegionPhase::selecting);
}

TEST(RegionService, AThreadThatCannotStartEndsInError) {
    ServiceRig rig;
    rig.threads_start = false;
    auto id = rig.service->region_start();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), RegionError::capture_failed);
    EXPECT_EQ(rig.take_events(),
              (std::vector<std::string>{
                  kSelecting,
                  R"(state {"id":1,"phase":"error","rect":null,"message":"Could not capture this display. Protected content may be unavailable"})",
              }));
    rig.threads_start = true;
    EXPECT_EQ(rig.service->region_start(), 2u) << "an error phase does not block the next start";
}

TEST(RegionService, ItsOwnCaptureThreadRunsTheSelection) {
    auto selector = std::make_shared<ScriptedSelector>();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RegionPhase> phases;
    RegionServiceParts p;
    p.selector = selector;
    p.emit_state = [&](const RegionState& s) {
        std::lock_guard lock(mutex);
        phases.push_back(s.phase);
        changed.notify_all();
    };
    auto service = RegionService::create(std::move(p));
    ASSERT_TRUE(service->region_start());
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return phases.size() == 3; }));
    EXPECT_EQ(phases, (std::vector<RegionPhase>{RegionPhase::selecting, RegionPhase::capturing, RegionPhase::ready}));
    lock.unlock();
    service->shutdown();
}

}  // namespace
