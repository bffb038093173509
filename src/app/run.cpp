#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/runtime.h"
#include "base/thread.h"
#include "shell/app.h"
#include "shell/context.h"
#include "shell/permissions.h"
#include "shell/quit_flag.h"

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

// Stand-in until the command table lands: every granted name is unknown.
void invoke_placeholder(shell::AppHandle&, shell::InvokeRequest request, shell::InvokeResolver resolver) {
    resolver.reject(shell::not_found_text(request.cmd));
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
}

Result<void, std::string> setup(shell::AppHandle& app) {
    BRIMVALE_TRY(auto data_dir, app.app_data_dir());
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) return fail(ec.message());

    app.registry().manage(std::make_shared<shell::QuitFlag>());

    auto island = app.window(kIslandLabel);
    if (!island) return fail(std::string("island window missing"));
    BRIMVALE_TRY_VOID(island->set_logical_size(960.0, 760.0));
    // Clicks pass through until the page's hit areas say otherwise.
    BRIMVALE_TRY_VOID(island->set_ignore_cursor_events(true));
    BRIMVALE_TRY_VOID(island->show());
    BRIMVALE_TRY_VOID(build_tray(app));
    return {};
}

}  // namespace

int run(std::unique_ptr<shell::Host> host, std::vector<std::string> args) {
    auto runtime = Runtime::create();
    shell::AppBuilder builder(std::move(host));
    builder.single_instance(on_second_instance, std::move(args));
    builder.invoke_handler(invoke_placeholder);
    builder.setup(setup);
    builder.tray_handler(handle_tray_menu);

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
