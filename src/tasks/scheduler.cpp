#include "tasks/scheduler.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "tasks/task_model.h"

namespace brimvale::tasks {

namespace {

constexpr std::int64_t kPeriodMs = kJobPeriodSeconds * 1000;

// The first firing time strictly after `now_ms`.
std::int64_t firing_after(std::int64_t now_ms) { return (floor_divide(now_ms, kPeriodMs) + 1) * kPeriodMs; }

}  // namespace

// The job waits on the runtime's timer towards the next firing of the wall clock. A clock that
// tells of its settings wakes it at each one; one that cannot is looked at at least every
// `max_wait`. When the wall clock has moved more than a second against the monotonic one (it was
// set, forward or back), the next firing is taken afresh from the wall clock as it is now; a firing
// that falls due as time passes runs once.
class SchedulerJob : public std::enable_shared_from_this<SchedulerJob> {
public:
    SchedulerJob(std::weak_ptr<Runtime> runtime, store::StoreHandle store, std::shared_ptr<TaskRunner> runner,
                 TasksRanCallback on_ran, std::shared_ptr<const WallClock> clock, SchedulerOptions options)
        : m_runtime(std::move(runtime)),
          m_store(std::move(store)),
          m_runner(std::move(runner)),
          m_on_ran(std::move(on_ran)),
          m_clock(std::move(clock)),
          m_options(std::move(options)) {
        if (!m_options.mono) m_options.mono = std::dynamic_pointer_cast<const MonotonicClock>(m_clock);
        if (!m_options.mono) m_options.mono = std::make_shared<SystemMonotonicClock>();
        m_seen = sample();
        m_next_ms = firing_after(m_seen.wall_ms);
    }

    // Once, before the first arm: a setting of the clock looks at it at once, with a wake of its
    // own; the one waiting then is stale and does nothing.
    void watch_settings() {
        const ClockMoves* jumps = m_clock->jumps();
        if (!jumps) return;
        std::weak_ptr<SchedulerJob> self = weak_from_this();
        m_jumps = jumps->listen([self] {
            auto job = self.lock();
            if (!job) return;
            // After a wake that is looking at the clocks, so the look this arms is the last.
            std::lock_guard lock(job->m_mutex);
            (void)job->arm(true);
        });
    }

    bool arm(bool now = false) {
        auto runtime = m_runtime.lock();
        if (!runtime) return false;
        const std::int64_t longest = m_jumps ? kPeriodMs : m_options.max_wait.count();
        const std::int64_t wait_ms =
            now ? 0 : std::clamp<std::int64_t>(m_next_ms.load() - m_clock->now_utc_ms(), 1, std::max<std::int64_t>(longest, 1));
        const std::uint64_t generation = ++m_generation;
        std::weak_ptr<SchedulerJob> self = weak_from_this();
        return runtime->call_after(std::chrono::milliseconds(wait_ms), [self, generation] {
            if (auto job = self.lock()) job->wake(generation);
        });
    }

    std::int64_t next_ms() const { return m_next_ms.load(); }

private:
    struct Reading {
        std::int64_t wall_ms = 0;
        std::int64_t mono_ms = 0;
    };

    // Both clocks read together: a pair taken while a clock moved in between is read again.
    Reading sample() const {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        while (true) {
            const MonoTime before = m_options.mono->now();
            const std::int64_t wall = m_clock->now_utc_ms();
            const MonoTime after = m_options.mono->now();
            if (after - before < milliseconds(100)) return {wall, duration_cast<milliseconds>(after).count()};
        }
    }

    // The first firing after `now_ms` that has not run yet.
    std::int64_t next_after(std::int64_t now_ms) const {
        std::int64_t next = firing_after(now_ms);
        if (next == m_last_fired_ms) next += kPeriodMs;
        return next;
    }

    // Runs on the runtime's timer lane, one wake at a time (each arms the next). The tick runs
    // here too, after the next wake is armed: it never waits behind command tasks, and a slow tick
    // holds up no later firing.
    void wake(std::uint64_t generation) {
        bool fire = false;
        {
            std::lock_guard lock(m_mutex);
            if (generation != m_generation.load()) return;  // a setting of the clock armed a newer one
            const Reading now = sample();
            const std::int64_t drift = (now.wall_ms - m_seen.wall_ms) - (now.mono_ms - m_seen.mono_ms);
            m_seen = now;
            if (drift > kJumpMs || drift < -kJumpMs) {
                m_next_ms = next_after(now.wall_ms);
            } else if (now.wall_ms >= m_next_ms.load()) {
                // Firings that fell in a sleep are not made up: the next tick sees all that is due.
                m_last_fired_ms = m_next_ms.load();
                m_next_ms = next_after(now.wall_ms);
                fire = true;
            }
            (void)arm();
        }
        if (fire) run_scheduler_job_then(m_store, m_runner, m_on_ran, *m_clock);
    }

    static constexpr std::int64_t kJumpMs = 1000;

    std::weak_ptr<Runtime> m_runtime;
    store::StoreHandle m_store;
    std::shared_ptr<TaskRunner> m_runner;
    TasksRanCallback m_on_ran;
    std::shared_ptr<const WallClock> m_clock;
    SchedulerOptions m_options;
    std::shared_ptr<void> m_jumps;  // the listening, while the job lives
    std::mutex m_mutex;               // one wake at a time looks at the clocks
    std::atomic<std::uint64_t> m_generation{0};
    Reading m_seen;
    std::int64_t m_last_fired_ms = 0;
    std::atomic<std::int64_t> m_next_ms{0};
};

SchedulerHandle::~SchedulerHandle() = default;

std::int64_t SchedulerHandle::next_firing_utc_ms() const { return m_job->next_ms(); }

TasksRanCallback tasks_ran_callback(TaskEventSink events) {
    return std::make_shared<const std::function<void(const std::vector<TaskRun>&)>>(
        [events = std::move(events)](const std::vector<TaskRun>& runs) {
            if (!events) return;
            // A failure to push is ignored: the runs are recorded already.
            (void)events("tasks-ran", nlohmann::ordered_json(static_cast<std::uint64_t>(runs.size())));
        });
}

void run_scheduler_job(const store::StoreHandle& store, TaskRunner& runner, const TasksRanCallback& on_ran,
                       const WallClock& clock) {
    auto runs = scheduler_tick(store, runner, clock.now_utc());
    if (!runs || runs->empty()) return;
    if (on_ran && *on_ran) (*on_ran)(*runs);
}

void run_scheduler_job_then(store::StoreHandle store, std::shared_ptr<TaskRunner> runner, TasksRanCallback on_ran,
                            const WallClock& clock, std::function<void()> after) {
    scheduler_tick_then(std::move(store), std::move(runner), clock.now_utc(),
                        [on_ran = std::move(on_ran), after = std::move(after)](TickResult runs) {
                            if (runs && !runs->empty() && on_ran && *on_ran) (*on_ran)(*runs);
                            if (after) after();
                        });
}

Result<std::shared_ptr<SchedulerHandle>, std::string> run_scheduler(const std::shared_ptr<Runtime>& runtime,
                                                                    store::StoreHandle store,
                                                                    std::shared_ptr<TaskRunner> runner,
                                                                    TasksRanCallback on_ran,
                                                                    std::shared_ptr<const WallClock> clock,
                                                                    SchedulerOptions options) {
    if (!runtime || runtime->is_shut_down()) return fail(std::string("the async runtime is not running"));
    if (!runner) return fail(std::string("no task runner"));
    if (!clock) clock = std::make_shared<SystemWallClock>();
    auto job = std::make_shared<SchedulerJob>(runtime, store, runner, on_ran, clock, std::move(options));
    // The job starts after the start-up tick, so the two never overlap. A tick that ends at once
    // (nothing waited for) has armed it before this returns.
    enum : int { waiting, armed, refused };
    auto arming = std::make_shared<std::atomic<int>>(waiting);
    run_scheduler_job_then(std::move(store), std::move(runner), std::move(on_ran), *clock, [job, arming] {
        job->watch_settings();
        arming->store(job->arm() ? armed : refused);
    });
    if (arming->load() == refused) return fail(std::string("the async runtime is not running"));
    return std::make_shared<SchedulerHandle>(std::move(job));
}

void start_scheduler_task(const std::shared_ptr<Runtime>& runtime, TaskEventSink events, store::StoreHandle store,
                          std::shared_ptr<TaskRunner> runner, std::shared_ptr<SchedulerSlot> slot,
                          std::shared_ptr<const WallClock> clock, SchedulerOptions options) {
    std::weak_ptr<Runtime> weak = runtime;
    runtime->spawn([weak, events = std::move(events), store = std::move(store), runner = std::move(runner),
                    slot = std::move(slot), clock = std::move(clock), options]() mutable {
        auto rt = weak.lock();
        if (!rt) return;
        auto started = run_scheduler(rt, std::move(store), std::move(runner), tasks_ran_callback(std::move(events)),
                                     std::move(clock), options);
        if (!started || !slot) return;
        std::lock_guard lock(slot->mutex);
        slot->handle = std::move(*started);
    });
}

}  // namespace brimvale::tasks
