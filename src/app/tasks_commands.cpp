// Commands of the scheduled tasks and the to-dos.
#include <optional>
#include <string>
#include <vector>

#include "app/command_modules.h"
#include "store/records.h"
#include "store/store_handle.h"
#include "tasks/new_task.h"
#include "tasks/task_commands.h"
#include "tasks/todos.h"

// A recurrence is one of its four names, or the one-key object form {"daily": null}.
template <>
struct brimvale::app::ArgConvert<brimvale::tasks::Recurrence> {
    static std::string type_name() { return "Recurrence"; }
    static Result<tasks::Recurrence> from_json(const json& v) {
        using tasks::Recurrence;
        static constexpr EnumText<Recurrence> texts[] = {{"none", Recurrence::none},
                                                         {"daily", Recurrence::daily},
                                                         {"weekdays", Recurrence::weekdays},
                                                         {"weekly", Recurrence::weekly}};
        if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return convert_enum(json(v.begin().key()), texts);
        return convert_enum(v, texts);
    }
};

// A new task as an object of its seven snake_case fields (others ignored), or as an array of the
// seven values in field order.
template <>
struct brimvale::app::ArgConvert<brimvale::tasks::NewTask> {
    static std::string type_name() { return "NewTask"; }
    // `repeated`: the members given more than once, as pointers within `v`. One of the seven fields
    // given twice is refused; a repeated key that is not one of them is ignored like the key.
    static Result<tasks::NewTask> from_json(const json& v, const std::vector<std::string>& repeated) {
        if (v.is_object())
            for (const auto& pointer : repeated)
                for (const char* name : kFields)
                    if (pointer == std::string("/") + name) return fail("duplicate field `" + std::string(name) + "`");
        return from_json(v);
    }
    static Result<tasks::NewTask> from_json(const json& v) {
        if (v.is_array()) {
            if (v.size() != 7)
                return fail("invalid length " + std::to_string(v.size()) + ", expected struct NewTask with 7 elements");
            return read(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        }
        if (!v.is_object()) return fail(invalid_type(v, "struct NewTask"));
        for (const char* name : kFields)
            if (!v.contains(name)) return fail(missing_field(name));
        return read(v["title"], v["action_kind"], v["action_payload"], v["recurrence"], v["time"], v["date"],
                    v["missed_policy"]);
    }

private:
    static constexpr const char* kFields[] = {"title", "action_kind", "action_payload", "recurrence",
                                              "time", "date", "missed_policy"};
    static Result<tasks::NewTask> read(const json& title, const json& kind, const json& payload, const json& recurrence,
                                       const json& time, const json& date, const json& policy) {
        tasks::NewTask out;
        BRIMVALE_TRY(out.title, ArgConvert<std::string>::from_json(title));
        BRIMVALE_TRY(out.action_kind, ArgConvert<std::string>::from_json(kind));
        BRIMVALE_TRY(out.action_payload, ArgConvert<std::string>::from_json(payload));
        BRIMVALE_TRY(out.recurrence, ArgConvert<tasks::Recurrence>::from_json(recurrence));
        BRIMVALE_TRY(out.time, ArgConvert<std::string>::from_json(time));
        BRIMVALE_TRY(out.date, ArgConvert<std::string>::from_json(date));
        BRIMVALE_TRY(out.missed_policy, ArgConvert<std::string>::from_json(policy));
        return out;
    }
};

namespace brimvale::app {

namespace {

using store::StoreHandle;
using tasks::TaskClock;

nlohmann::ordered_json todo_list_json(const std::vector<store::Todo>& todos) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& t : todos) out.push_back(store::serialize_todo(t));
    return out;
}

}  // namespace

void register_tasks_commands(CommandTable& table) {
    using std::int64_t;
    auto pool = [] { return state<StoreHandle>("pool"); };
    auto clock = [] { return internal_state<TaskClock>("clock"); };

    table.add(store_work(command(
        "todos_list", Mode::async,
        [](const StoreHandle& s) -> Result<nlohmann::ordered_json, store::DatabaseError> {
            BRIMVALE_TRY(auto todos, tasks::todos_list(s));
            return todo_list_json(todos);
        },
        pool())));
    table.add(store_work(command(
        "todos_add", Mode::async,
        [](const StoreHandle& s, const TaskClock& c, const std::string& title) { return tasks::todos_add(s, c.now_utc(), title); },
        pool(), clock(), arg<std::string>("title"))));
    table.add(store_work(command(
        "todos_set_done", Mode::async,
        [](const StoreHandle& s, const TaskClock& c, int64_t id, bool done) { return tasks::todos_set_done(s, c.now_utc(), id, done); },
        pool(), clock(), arg<int64_t>("id"), arg<bool>("done"))));
    table.add(store_work(command("todos_remove", Mode::async, &tasks::todos_remove, pool(), arg<int64_t>("id"))));

    table.add(store_work(command("tasks_list", Mode::async, &tasks::tasks_list, pool())));
    table.add(store_work(command(
        "tasks_add", Mode::async,
        [](const StoreHandle& s, const TaskClock& c, const tasks::NewTask& input) {
            // The clock is read once, before validation; the zone is the computer's at this moment.
            const auto now = c.now_utc();
            return tasks::tasks_add(s, now, tasks::local_time_zone(), input);
        },
        pool(), clock(), arg<tasks::NewTask>("input"))));
    table.add(store_work(command("tasks_remove", Mode::async, &tasks::tasks_remove, pool(), arg<int64_t>("id"))));
    table.add(store_work(command(
        "tasks_set_enabled", Mode::async,
        [](const StoreHandle& s, const TaskClock& c, int64_t id, bool enabled) {
            return tasks::tasks_set_enabled(s, c.now_utc(), id, enabled);
        },
        pool(), clock(), arg<int64_t>("id"), arg<bool>("enabled"))));
    table.add(store_work(command("tasks_next", Mode::async, &tasks::tasks_next, pool())));
    table.add(store_work(command("tasks_runs", Mode::async, &tasks::tasks_runs, pool(), arg<int64_t>("limit"))));
}

}  // namespace brimvale::app
