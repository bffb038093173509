// The scheduler's start-up step: the executor, an empty slot for the 20-second job, and the start
// task on the async runtime, which set-up does not wait for.
#include "app/page_delivery.h"
#include "app/startup.h"
#include "store/store_handle.h"
#include "tasks/executor.h"
#include "tasks/scheduler.h"
#include "tasks/task_commands.h"

namespace brimvale::app {

void register_tasks_startup(StartupPlan& plan) {
    plan.step({16}, "the scheduler", [](SetupContext& c) -> Result<void, SetupFailure> {
        shell::AppHandle app = c.app;
        tasks::TaskEventSink task_events = [app](std::string_view event,
                                                 nlohmann::ordered_json payload) -> Result<void, std::string> {
            app.emit(event, std::move(payload));
            return {};
        };
        const auto& clock = c.facilities.wall_clock;
        auto opener = c.facilities.shell_opener();
        // A reminder is notified once the page has it; the wait for the page holds no thread.
        std::shared_ptr<const MonotonicClock> mono;
        if (c.facilities.outside_services) mono = c.facilities.outside_services->clock.clock;
        auto reminders = page_delivery_sink(app, c.runtime, mono);
        // Open-app tasks start their app through the launcher (none when it was not built).
        auto executor = std::make_shared<tasks::TaskExecutor>(
            task_events, opener, c.carried.try_state<tasks::AppStarter>(), clock, std::move(reminders));
        auto slot = std::make_shared<tasks::SchedulerSlot>();
        // A change of the wall clock is told from time passing against the clock the network
        // deadlines run on (the harness's test clock moves both together).
        tasks::SchedulerOptions options;
        if (c.facilities.outside_services) options.mono = c.facilities.outside_services->clock.clock;
        tasks::start_scheduler_task(c.runtime, task_events, *c.states.state<store::StoreHandle>(), executor, slot,
                                    clock, options);
        c.states.manage(slot);
        // The task and to-do commands read "now" from the same clock as the scheduler.
        c.states.manage(std::make_shared<tasks::TaskClock>(tasks::TaskClock{clock}));
        return {};
    });
}

}  // namespace brimvale::app
