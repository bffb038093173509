#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/dispatcher.h"
#include "app/event_sinks.h"
#include "clipboard/capture.h"
#include "clipboard/history.h"
#include "clipboard/snippets.h"
#include "clipboard/writer.h"
#include "base/runtime.h"
#include "base/thread.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/permissions.h"
#include "shell/quit_flag.h"
#include "input/hook_shortcuts.h"
#include "island/click_through.h"
#include "island/hit_area.h"
#include "island/island_mover.h"
#include "island/settings_spot_store.h"
#include "island/shell_island_host.h"
#include "island/spot_store.h"
#include "platform/facilities.h"
#include "platform/sim/recording_power_actions.h"
#include "store/database_error.h"
#include "store/migrations.h"
#include "store/power_gate.h"
#include "store/private_files.h"
#include "store/protector.h"
#include "store/secrets.h"
#include "store/snippet_payload.h"
#include "store/store_handle.h"
#include "tasks/executor.h"
#include "tasks/scheduler.h"
#include "tasks/task_commands.h"
#include "voice/voice_runtime.h"

namespace brimvale::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFatalExit = 101;
constexpr const char* kIslandLabel = "island";

[[nodiscard]] int fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return kFatalExit;
}

struct ContextJob {
    std::optional<shell::AppContext> context;
    std::string fault;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    set_current_thread_name("app-context");
    try {
        job->context = shell::build_app_context();
    } catch (const std::exception& e) {
        job->fault = e.what();
    } catch (...) {
        job->fault = "unknown fault";
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, and waited for at once.
std::optional<shell::AppContext> build_context(int& exit_code) {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        exit_code = fatal("unable to create thread with 8MiB stack");
        return std::nullopt;
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        exit_code = fatal("building the application context failed: " + job.fault);
        return std::nullopt;
    }
    return job.context;
}

void show_island(shell::AppHandle& app) {
    // Neither focused nor moved; a failure to show is not reported.
    if (auto window = app.window(kIslandLabel)) (void)window->show();
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string>, std::string) { show_island(app); }

void handle_tray_menu(shell::AppHandle& app, const std::string& id) {
    if (id == "show") {
        show_island(app);
    } else if (id == "quit") {
        app.exit(0);
    } else if (id == "region") {
        // Starts a region selection once the region service is registered.
    }
}

Result<void, std::string> build_tray(shell::AppHandle& app) {
    shell::TrayItem show{"show", "Show Brimvale"};
    shell::TrayItem quit{"quit", "Quit Brimvale"};
    shell::TrayItem region{"region", "Select screen region"};
    return app.build_tray(shell::TrayConfig{"Brimvale", {show, region, quit}});
}

void on_run_event(shell::AppHandle& app, shell::RunEvent event) {
    if (event != shell::RunEvent::exit) return;
    if (auto flag = app.registry().try_state<shell::QuitFlag>()) flag->set();
    if (auto voice = app.registry().try_state<voice::VoiceRuntime>()) voice::stop_voice_runtime(*voice);
}

// A freshly loaded page numbers its hit areas from the start again.
void on_page_load(shell::AppHandle& app, const std::string& label) {
    if (label != kIslandLabel) return;
    if (auto hit_areas = app.registry().try_state<island::HitAreaStore>()) hit_areas->reset_for_page_load();
}

// Island events keep the member order their payload was written in.
island::IslandEventSink island_event_sink(const shell::AppHandle& app) {
    return [app](std::string_view event, std::string payload_json) -> Result<void, std::string> {
        auto payload = nlohmann::ordered_json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) return fail(std::string("invalid event payload"));
        app.emit(event, std::move(payload));
        return {};
    };
}

// The voice runtime, storing the shortcuts it loads into the live configuration. The push-to-talk
// watcher is not started yet: voice input has no watcher in this build.
std::shared_ptr<voice::VoiceRuntime> build_voice_runtime_for(std::shared_ptr<input::HookShortcuts> live) {
    return voice::build_voice_runtime(std::move(live), [](const voice::VoiceInputSettings&) {
        return std::unique_ptr<voice::VoiceInputWorker>();
    });
}

// Registers the shared objects in their fixed order and starts the program's threads; every step
// that fails ends set-up with its text.
Result<void, std::string> setup(shell::AppHandle& app, const std::shared_ptr<Runtime>& runtime) {
    auto& states = app.registry();
    const auto& facilities = app.facilities();

    BRIMVALE_TRY(auto data_dir, app.app_data_dir());
    // Only its user may read what the program keeps.
    BRIMVALE_TRY_VOID(store::make_private_folder(data_dir));

    auto opened = store::open_store(data_dir / "brimvale.db");
    if (!opened) return fail(store::database_error_to_string(std::move(opened).error()));
    auto store_handle = std::make_shared<store::StoreHandle>(std::move(*opened));
    states.manage(store_handle);

    states.manage(std::make_shared<store::PowerGate>(std::make_shared<platform::sim::RecordingPowerActions>(),
                                                     std::make_shared<SystemMonotonicClock>()));
    states.manage<platform::ShellOpener>(facilities.make_shell_opener());

    // One protector serves the snippet, secret and clipboard stores.
    std::shared_ptr<const store::Protector> protector = store::make_user_protector();
    auto snippets =
        std::make_shared<clipboard::SnippetStore>(clipboard::SnippetStore{*store_handle, protector, facilities.wall_clock});
    if (auto moved = clipboard::migrate_legacy_snippets(*snippets); !moved) return fail(moved.error().message());
    states.manage(snippets);
    states.manage(std::make_shared<store::SecretStore>(*store_handle, protector));
    auto history = clipboard::make_clipboard_history(*store_handle, protector, clipboard::kImageBudgetBytes,
                                                     facilities.wall_clock);
    states.manage(history);
    states.manage<clipboard::ClipboardWriter>(clipboard::make_clipboard_writer(facilities.clipboard));
    // Kept alive by the registry; empty when one of its threads could not start.
    states.manage(clipboard::start_clipboard_capture(facilities.clipboard, app, history));

    // The scheduler's start task runs on the async runtime; set-up does not wait for it.
    tasks::TaskEventSink task_events = [app](std::string_view event, nlohmann::ordered_json payload) -> Result<void, std::string> {
        app.emit(event, std::move(payload));
        return {};
    };
    auto task_opener = facilities.make_shell_opener();
    auto executor = std::make_shared<tasks::TaskExecutor>(
        task_events, task_opener, std::make_shared<tasks::ShellAppStarter>(task_opener), facilities.wall_clock);
    auto scheduler_slot = std::make_shared<tasks::SchedulerSlot>();
    tasks::start_scheduler_task(runtime, task_events, *store_handle, executor, scheduler_slot, facilities.wall_clock);
    states.manage(scheduler_slot);
    // The task and to-do commands read "now" from the same clock as the scheduler.
    states.manage(std::make_shared<tasks::TaskClock>(tasks::TaskClock{facilities.wall_clock}));

    auto hit_areas = std::make_shared<island::HitAreaStore>();
    states.manage(hit_areas);
    states.manage(std::make_shared<AssistantStateCell>());
    auto quit = std::make_shared<shell::QuitFlag>();
    states.manage(quit);

    // The live shortcuts, which the voice runtime loads with its settings.
    auto live_shortcuts = std::make_shared<input::HookShortcuts>();
    states.manage(live_shortcuts);
    auto voice_runtime = build_voice_runtime_for(live_shortcuts);
    if (auto loaded = voice::load_voice_settings(*voice_runtime, *store_handle); !loaded)
        return fail(store::database_error_to_string(std::move(loaded).error()));
    states.manage(voice_runtime);

    auto window = app.window(kIslandLabel);
    if (!window) return fail(std::string("island window missing"));
    BRIMVALE_TRY_VOID(window->set_logical_size(960.0, 760.0));

    auto island_host = std::make_shared<island::ShellIslandHost>(window, island_event_sink(app));
    auto spots = std::make_shared<island::SettingsSpotStore>(*store_handle, runtime);
    auto mover = island::IslandMover::create({.window = island_host,
                                              .cursor = facilities.make_cursor_source(),
                                              .store = spots,
                                              .clock = nullptr,
                                              .sleeper = nullptr,
                                              .launcher = nullptr});
    island::place_island(*mover, island::startup_island_spot(*spots));
    states.manage(mover);

    // Clicks pass through until the cursor is over a hit area.
    BRIMVALE_TRY_VOID(window->set_ignore_cursor_events(true));
    BRIMVALE_TRY_VOID(window->show());
    auto click_through = island::start_click_through({.cursor = facilities.make_cursor_source(),
                                                      .window = island_host,
                                                      .hit_areas = hit_areas,
                                                      .sleeper = nullptr,
                                                      .quit_requested = [quit] { return quit->is_set(); }});
    if (!click_through) {
        std::fprintf(stderr, "click-through thread: %s\n", click_through.error().c_str());
        std::exit(kFatalExit);
    }
    click_through->detach();

    BRIMVALE_TRY_VOID(build_tray(app));
    return {};
}

}  // namespace

int run(std::unique_ptr<shell::Host> host, std::vector<std::string> args) {
    auto runtime = Runtime::create();
    shell::AppBuilder builder(std::move(host));
    builder.single_instance(on_second_instance, std::move(args));
    builder.invoke_handler([runtime](shell::AppHandle& app, shell::InvokeRequest request, shell::InvokeResolver reply) {
        invoke_handler(app, *runtime, std::move(request), std::move(reply));
    });
    builder.setup([runtime](shell::AppHandle& app) { return setup(app, runtime); });
    builder.tray_handler(handle_tray_menu);
    builder.page_load_handler(on_page_load);

    int exit_code = 0;
    auto context = build_context(exit_code);
    if (!context) return exit_code;

    auto app = builder.build(std::move(*context));
    if (!app) return fatal("failed to build Brimvale: " + app.error());
    if (!*app) return 0;  // handed over to the running instance
    int code = (*app)->run(on_run_event);
    runtime->shutdown();
    return code;
}

}  // namespace brimvale::app
