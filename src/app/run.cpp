#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/dispatcher.h"
#include "app/startup.h"
#include "app/tray.h"
#include "base/runtime.h"
#include "base/thread.h"
#include "island/hit_area.h"
#include "island/island_mover.h"
#include "shell/app.h"
#include "shell/context.h"

namespace brimvale::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFatalExit = 101;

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

// A freshly loaded page numbers its hit areas from the start again.
void on_page_load(shell::AppHandle& app, const std::string& label) {
    if (label != kIslandLabel) return;
    if (auto hit_areas = app.registry().try_state<island::HitAreaStore>()) hit_areas->reset_for_page_load();
}

// An island whose monitor went away is placed on one that remains, as at start.
void on_displays_changed(shell::AppHandle& app) {
    if (auto mover = app.registry().try_state<island::IslandMover>()) mover->keep_on_a_display();
}

}  // namespace

int run(std::unique_ptr<shell::Host> host, std::vector<std::string> args) {
    // A quit asked before the windows exist ends the program before them, with nothing started; one
    // asked before the facilities are made skips them, and the loop's first turn runs the exit path.
    const std::stop_token quit = host->quit_token();
    auto runtime = Runtime::create();
    auto plan = std::make_shared<const StartupPlan>(build_startup_plan());
    if (auto faults = plan->faults(); !faults.empty()) return fatal(faults.front());

    shell::AppBuilder builder(std::move(host));
    builder.single_instance(on_second_instance, std::move(args));
    builder.invoke_handler([runtime](shell::AppHandle& app, shell::InvokeRequest request, shell::InvokeResolver reply) {
        invoke_handler(app, *runtime, std::move(request), std::move(reply));
    });
    builder.setup([runtime, plan](shell::AppHandle& app) -> Result<void, std::string> {
        shell::StateRegistry carried;
        SetupContext context{app, app.registry(), app.facilities(), runtime, carried, app.quit_token()};
        auto done = plan->run_setup(context);
        if (done) return {};
        if (!done.error().fatal) return fail(std::move(done.error().text));
        // A fatal step ends the program with its own text; the exit path still stops what started.
        (void)fatal(done.error().text);
        app.exit(kFatalExit);
        return {};
    });
    builder.tray_handler(handle_tray_menu);
    builder.page_load_handler(on_page_load);
    builder.displays_changed_handler(on_displays_changed);

    int exit_code = 0;
    auto context = build_context(exit_code);
    if (!context) return exit_code;

    if (quit.stop_requested()) return 0;
    auto app = builder.build(std::move(*context));
    if (!app) return fatal("failed to build Brimvale: " + app.error());
    if (!*app) return 0;  // handed over to the running instance
    // Asked once the windows exist: the desktop host makes its facilities after them, so that the
    // page is already loading meanwhile.
    if (!quit.stop_requested())
        if (auto missing = platform::missing_facilities((*app)->handle().facilities()); !missing.empty())
            return fatal("the host has no " + std::string(missing.front()) + " facility");
    // The one exit path, for a quit and for a failed set-up alike: the quit flag, then every
    // subsystem's exit steps (threads stopped and joined; the runtime's running work finished
    // within its bound; the store closed).
    int code = (*app)->run([plan, runtime](shell::AppHandle& handle, shell::RunEvent event) {
        if (event != shell::RunEvent::exit) return;
        ExitContext context{handle, handle.registry(), runtime.get()};
        plan->run_exit(context);
    });
    runtime->shutdown();
    // A step that never returned (a hung mount, a stuck peer) still runs on a thread left behind,
    // inside objects the teardown would destroy under it. The store is closed by now: the process
    // ends here, as the teardown would have ended it.
    if (runtime->pool_threads() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace brimvale::app
