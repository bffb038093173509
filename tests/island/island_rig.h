#pragma once
// A simulated desktop with the island window, reached through the adapter the hosts use, a manual
// clock and a sleeper that advances it, so drags run on the test thread in test time.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "island/island_mover.h"
#include "island/shell_island_host.h"
#include "island/sleeper.h"
#include "island/spot_store.h"
#include "platform/sim/sim_cursor.h"
#include "platform/sim/sim_display.h"
#include "shell/context.h"
#include "shell/sim/sim_window.h"

namespace brimvale::island::testing {

using platform::DisplayInfo;
using platform::MouseButtons;
using platform::ScreenPoint;

inline DisplayInfo display(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1.0,
                           std::uint32_t bar = 0) {
    return DisplayInfo{"d", {x, y, w, h}, {x, y, w, h - bar}, scale};
}

// Each sleep advances the clock by the asked time (or `tick_length` when set) and then runs the
// script with the number of sleeps so far.
class ScriptedSleeper final : public Sleeper {
public:
    explicit ScriptedSleeper(std::shared_ptr<ManualClock> clock) : m_clock(std::move(clock)) {}
    void sleep_for(std::chrono::nanoseconds duration, std::stop_token) override {
        m_clock->advance(tick_length.value_or(duration));
        ++ticks;
        if (script) script(ticks);
    }
    std::function<void(int tick)> script;
    std::optional<std::chrono::nanoseconds> tick_length;
    int ticks = 0;

private:
    std::shared_ptr<ManualClock> m_clock;
};

class FakeSpotStore final : public SpotStore {
public:
    Result<std::optional<std::string>, std::string> load_island_spot() override { return loaded; }
    void save_island_spot(std::string text) override { saved.push_back(std::move(text)); }

    Result<std::optional<std::string>, std::string> loaded = std::optional<std::string>{};
    std::vector<std::string> saved;
};

struct EmittedEvent {
    std::string event;
    std::string payload_json;
};

// The events the island sends its page, in order; sending can be made to fail.
class EventLog {
public:
    Result<void, std::string> emit(std::string_view event, std::string payload_json) {
        std::lock_guard lock(m_mutex);
        if (m_failing) return fail(std::string("event not delivered"));
        m_events.push_back({std::string(event), std::move(payload_json)});
        return {};
    }
    void set_failing(bool failing) {
        std::lock_guard lock(m_mutex);
        m_failing = failing;
    }
    std::vector<EmittedEvent> all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<EmittedEvent> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    mutable std::mutex m_mutex;
    bool m_failing = false;
    std::vector<EmittedEvent> m_events;
};

struct IslandRig {
    explicit IslandRig(std::vector<DisplayInfo> displays, std::optional<std::size_t> primary = 0) {
        desk->set_monitors(std::move(displays), primary);
        desk->set_cursor(ScreenPoint{0, 0});
        mover = IslandMover::create({host, cursor, store, clock, sleeper, [this](auto body) {
                                         if (!launch_works) return false;
                                         launched.push_back(std::move(body));
                                         return true;
                                     }});
    }
    IslandRig(const IslandRig&) = delete;

    // Runs the oldest drag that was launched but not yet run, on this thread.
    void run_next_drag() {
        auto body = std::move(launched.at(next_drag++));
        body(std::stop_token{});
    }
    void press(ScreenPoint at, MouseButtons buttons = {true, false}) {
        desk->set_cursor(at);
        desk->set_buttons(buttons);
    }
    void release() { desk->set_buttons({}); }
    void move_cursor_by(std::int32_t dx, std::int32_t dy) {
        const auto at = desk->cursor().value_or(ScreenPoint{});
        desk->set_cursor(ScreenPoint{at.x + dx, at.y + dy});
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<platform::sim::SimDisplay> desk = std::make_shared<platform::sim::SimDisplay>();
    // The program's own island window, hidden at 0, 0 until something shows or places it.
    std::shared_ptr<shell::sim::SimWindow> window =
        std::make_shared<shell::sim::SimWindow>(shell::build_app_context().windows.front(), desk);
    std::shared_ptr<EventLog> events = std::make_shared<EventLog>();
    std::shared_ptr<ShellIslandHost> host =
        std::make_shared<ShellIslandHost>(window, [log = events](std::string_view event, std::string payload) {
            return log->emit(event, std::move(payload));
        });
    std::shared_ptr<platform::sim::SimCursor> cursor = std::make_shared<platform::sim::SimCursor>(desk);
    std::shared_ptr<FakeSpotStore> store = std::make_shared<FakeSpotStore>();
    std::shared_ptr<ScriptedSleeper> sleeper = std::make_shared<ScriptedSleeper>(clock);
    bool launch_works = true;
    std::vector<std::function<void(std::stop_token)>> launched;
    std::size_t next_drag = 0;
    std::shared_ptr<IslandMover> mover;
};

}  // namespace brimvale::island::testing
