#pragma once
// The scheduler: one tick at start, then a repeating job at seconds 0, 20 and 40 of every UTC
// minute of the wall clock as it is now, also after the clock was set. No thread of its own: ticks
// run on the async runtime's timer lane, never behind command tasks, and may overlap.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/runtime.h"
#include "store/store_handle.h"
#include "tasks/executor.h"
#include "tasks/scheduler_tick.h"

namespace brimvale::tasks {

inline constexpr std::int64_t kJobPeriodSeconds = 20;

// Called with the runs of a tick that ran at least one task; may be called by overlapping ticks.
using TasksRanCallback = std::shared_ptr<const std::function<void(const std::vector<TaskRun>&)>>;

// Pushes "tasks-ran" with the number of runs.
TasksRanCallback tasks_ran_callback(TaskEventSink events);

// One firing: reads the clock, ticks, reports a non-empty list; a failed tick is dropped.
void run_scheduler_job(const store::StoreHandle& store, TaskRunner& runner, const TasksRanCallback& on_ran,
                       const WallClock& clock);
// The same without waiting for the actions' outcomes; `after` runs once the tick has ended.
void run_scheduler_job_then(store::StoreHandle store, std::shared_ptr<TaskRunner> runner, TasksRanCallback on_ran,
                            const WallClock& clock, std::function<void()> after = {});

struct SchedulerOptions {
    // The longest the job sleeps before looking at the clock again, where the clock cannot tell of
    // its settings, so that a clock that jumps is noticed soon. One that tells is looked at on
    // each setting, and otherwise only at the firings.
    std::chrono::milliseconds max_wait{1000};
    // The clock the wall clock is held against to tell a change of the wall clock from time
    // passing; none: the wall clock itself when it keeps both (a test clock), else the system's.
    std::shared_ptr<const MonotonicClock> mono;
};

class SchedulerJob;

// Keeps the repeating job alive; the job ends once the last handle is gone.
class SchedulerHandle {
public:
    explicit SchedulerHandle(std::shared_ptr<SchedulerJob> job) : m_job(std::move(job)) {}
    ~SchedulerHandle();
    SchedulerHandle(const SchedulerHandle&) = delete;
    SchedulerHandle& operator=(const SchedulerHandle&) = delete;
    // The next firing time the job waits for, in UTC milliseconds.
    std::int64_t next_firing_utc_ms() const;

private:
    std::shared_ptr<SchedulerJob> m_job;
};

// Runs the start-up tick, then starts the repeating job once that tick has ended (an action may
// wait for the page; no thread waits with it).
Result<std::shared_ptr<SchedulerHandle>, std::string> run_scheduler(const std::shared_ptr<Runtime>& runtime,
                                                                    store::StoreHandle store,
                                                                    std::shared_ptr<TaskRunner> runner,
                                                                    TasksRanCallback on_ran,
                                                                    std::shared_ptr<const WallClock> clock,
                                                                    SchedulerOptions options = {});

// Holds the running scheduler for the life of the process; nothing reads it.
struct SchedulerSlot {
    std::mutex mutex;
    std::shared_ptr<SchedulerHandle> handle;
};

// The start-up task, spawned once and not waited for; a failure to start is dropped.
void start_scheduler_task(const std::shared_ptr<Runtime>& runtime, TaskEventSink events, store::StoreHandle store,
                          std::shared_ptr<TaskRunner> runner, std::shared_ptr<SchedulerSlot> slot,
                          std::shared_ptr<const WallClock> clock, SchedulerOptions options = {});

}  // namespace brimvale::tasks
