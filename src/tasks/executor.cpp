#include "tasks/executor.h"

namespace brimvale::tasks {

TaskExecutor::TaskExecutor(TaskEventSink events, std::shared_ptr<platform::ShellOpener> opener,
                           std::shared_ptr<AppStarter> apps, std::shared_ptr<const WallClock> clock,
                           DeliveredEventSink reminders)
    : m_events(std::move(events)),
      m_reminders(std::move(reminders)),
      m_opener(std::move(opener)),
      m_apps(std::move(apps)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemWallClock>()) {}

RunOutcome TaskExecutor::execute_task_action(const std::string& action_kind, const std::string& action_payload,
                                             const std::string& title) {
    if (action_kind == "reminder") {
        nlohmann::ordered_json payload;
        payload["title"] = title;
        if (!m_events) return {false, "no page to notify"};
        auto sent = m_events("reminder-fired", std::move(payload));
        if (!sent) return {false, std::move(sent).error()};
        return {true, "notified"};
    }
    if (action_kind == "open_url") {
        if (!m_opener || !m_opener->open_web(action_payload)) return {false, "could not open the target"};
        return {true, "opened link"};
    }
    if (action_kind == "open_app") {
        if (!m_apps) return {false, "unknown app"};
        auto started = m_apps->start_app(action_payload, m_clock->now_utc());
        if (!started) return {false, std::move(started).error()};
        return {true, "opened " + *started};
    }
    return {false, "unsupported action"};
}

void TaskExecutor::execute_task_action_then(const std::string& action_kind, const std::string& action_payload,
                                            const std::string& title, OutcomeDone done) {
    if (action_kind != "reminder" || !m_reminders) return done(execute_task_action(action_kind, action_payload, title));
    nlohmann::ordered_json payload;
    payload["title"] = title;
    m_reminders("reminder-fired", std::move(payload), [done = std::move(done)](Result<void, std::string> sent) {
        done(sent ? RunOutcome{true, "notified"} : RunOutcome{false, std::move(sent).error()});
    });
}

}  // namespace brimvale::tasks
