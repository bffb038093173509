// The island's start-up steps: its hit areas, then the window sized, placed, shown (and hidden while
// the session is locked) and kept in step with the cursor by the click-through thread, which stops
// at exit.
#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "app/tray.h"
#include "base/runtime.h"
#include "base/thread.h"
#include "island/click_through.h"
#include "island/hit_area.h"
#include "island/island_mover.h"
#include "island/lock_hiding.h"
#include "island/settings_spot_store.h"
#include "island/shell_island_host.h"
#include "island/spot_store.h"
#include "shell/quit_flag.h"
#include "store/store_handle.h"

namespace brimvale::app {

namespace {

// Island events keep the member order their payload was written in.
island::IslandEventSink island_event_sink(const shell::AppHandle& app) {
    return [app](std::string_view event, std::string payload_json) -> Result<void, std::string> {
        auto payload = nlohmann::ordered_json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) return fail(std::string("invalid event payload"));
        app.emit(event, std::move(payload));
        return {};
    };
}

// What the island's steps hand each other.
struct IslandSetup {
    std::shared_ptr<shell::Window> window;
    std::shared_ptr<island::ShellIslandHost> host;
    std::shared_ptr<island::IslandMover> mover;
    std::shared_ptr<island::SettingsSpotStore> spots;
    std::shared_ptr<island::LockHiding> lock_hiding;
    NamedThread click_through;
};

Result<void, SetupFailure> shell_step(Result<void, std::string> done) {
    if (!done) return fail(setup_failure(std::move(done).error()));
    return {};
}

}  // namespace

void register_island_startup(StartupPlan& plan) {
    auto s = std::make_shared<IslandSetup>();

    plan.step({18, 1}, "HitAreaStore", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<island::HitAreaStore>());
        return {};
    });
    plan.step({30}, "finding the island window", [s](SetupContext& c) -> Result<void, SetupFailure> {
        s->window = c.app.window(kIslandLabel);
        if (!s->window) return fail(setup_failure("island window missing"));
        return {};
    });
    plan.step({31}, "sizing the island window",
              [s](SetupContext&) { return shell_step(s->window->set_logical_size(960.0, 760.0)); });
    plan.step({32}, "the island mover", [s](SetupContext& c) -> Result<void, SetupFailure> {
        s->host = std::make_shared<island::ShellIslandHost>(s->window, island_event_sink(c.app));
        s->spots = std::make_shared<island::SettingsSpotStore>(*c.states.state<store::StoreHandle>(), c.runtime);
        s->mover = island::IslandMover::create({.window = s->host,
                                                .cursor = c.facilities.cursor(),
                                                .store = s->spots,
                                                .clock = nullptr,
                                                .sleeper = nullptr,
                                                .launcher = nullptr});
        return {};
    });
    plan.step({33}, "IslandMover", [s](SetupContext& c) -> Result<void, SetupFailure> {
        island::place_island(*s->mover, island::startup_island_spot(*s->spots));
        c.states.manage(s->mover);
        return {};
    });
    plan.on_exit({33}, "stopping a drag", [s](ExitContext&) {
        if (s->mover) s->mover->stop_drags();
    });
    // Clicks pass through until the cursor is over a hit area. Nothing of it shows while the
    // session is locked; the window is waited on from a task, never from the lock's thread.
    plan.step({34}, "showing the island", [s](SetupContext& c) -> Result<void, SetupFailure> {
        BRIMVALE_TRY_VOID(shell_step(s->window->set_ignore_cursor_events(true)));
        BRIMVALE_TRY_VOID(shell_step(s->window->show()));
        const std::weak_ptr<Runtime> runtime = c.runtime;
        s->lock_hiding = island::LockHiding::start(
            *c.facilities.session_lock, s->host,
            [runtime](auto work) {
                if (auto r = runtime.lock()) r->spawn(std::move(work));
            },
            [runtime](std::chrono::milliseconds delay, std::function<void()> work) {
                auto r = runtime.lock();
                return r && r->call_after(delay, std::move(work));
            });
        return {};
    });
    plan.on_exit({34}, "no longer following the session lock", [s](ExitContext&) {
        if (s->lock_hiding) s->lock_hiding->stop();
    });
    plan.step({35}, "the click-through thread", [s](SetupContext& c) -> Result<void, SetupFailure> {
        auto quit = c.states.state<shell::QuitFlag>();
        auto started = island::start_click_through({.cursor = c.facilities.cursor(),
                                                    .window = s->host,
                                                    .hit_areas = c.states.state<island::HitAreaStore>(),
                                                    .sleeper = nullptr,
                                                    .quit_requested = [quit] { return quit->is_set(); },
                                                    .placement = [mover = s->mover] { return mover->placement(); }});
        if (!started) return fail(fatal_failure("click-through thread: " + started.error()));
        s->click_through = std::move(*started);
        return {};
    });
    // The quit flag is already set: the loop ends at its next pass.
    plan.on_exit({35}, "joining the click-through thread", [s](ExitContext&) {
        s->click_through.request_stop();
        s->click_through.join();
    });
}

}  // namespace brimvale::app
