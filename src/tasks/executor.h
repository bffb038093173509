#pragma once
// Carries out one claimed occurrence: a reminder goes to the page as "reminder-fired", a link is
// opened through the shell, an app is started through the app starter. Keeps no state.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "platform/shell_opener.h"
#include "tasks/scheduler_tick.h"

namespace brimvale::tasks {

// Pushes a named event to the page; fails with the emission's message.
using TaskEventSink = std::function<Result<void, std::string>(std::string_view event, nlohmann::ordered_json payload)>;
// Pushes a named event to the page and tells `delivered` once whether the page got it (it may wait
// for the page to be ready, never holding a thread); the failure carries the emission's message.
using DeliveredEventSink = std::function<void(std::string_view event, nlohmann::ordered_json payload,
                                              std::function<void(Result<void, std::string>)> delivered)>;

// Finds an app by its catalogue id, starts it and counts the launch. The launcher implements this;
// failures carry its texts ("unknown app", "could not open the app", "database error").
class AppStarter {
public:
    virtual ~AppStarter() = default;
    // The app's name, or the failure's text.
    virtual Result<std::string, std::string> start_app(const std::string& app_id, std::int64_t now_utc) = 0;
};

class TaskExecutor final : public TaskRunner {
public:
    // With `reminders`, a reminder counts as notified only once the page has it.
    TaskExecutor(TaskEventSink events, std::shared_ptr<platform::ShellOpener> opener,
                 std::shared_ptr<AppStarter> apps, std::shared_ptr<const WallClock> clock,
                 DeliveredEventSink reminders = {});

    RunOutcome execute_task_action(const std::string& action_kind, const std::string& action_payload,
                                   const std::string& title) override;
    void execute_task_action_then(const std::string& action_kind, const std::string& action_payload,
                                  const std::string& title, OutcomeDone done) override;

private:
    TaskEventSink m_events;
    DeliveredEventSink m_reminders;
    std::shared_ptr<platform::ShellOpener> m_opener;
    std::shared_ptr<AppStarter> m_apps;
    std::shared_ptr<const WallClock> m_clock;
};

}  // namespace brimvale::tasks
