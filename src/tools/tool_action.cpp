#include "tools/tool_action.h"

#include <array>
#include <cmath>

#include "base/http_link.h"
#include "base/text.h"
#include "store/memories.h"

namespace brimvale::tools {

namespace {

using Read = Result<ToolAction, std::string>;

Read refuse(std::string_view text) { return fail(std::string(text)); }

std::optional<bool> read_flag(const Json& args, std::string_view name) {
    const Json* value = find_member(args, name);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::string> read_string(const Json& args, std::string_view name) {
    const Json* value = find_member(args, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

constexpr std::string_view kFlagMissing = "a required on/off value is missing";

Read read_set_volume(const Json& args) {
    const Json* value = find_member(args, "percent");
    if (!value || !value->is_number()) return refuse("volume must be a number from 0 to 100");
    const double percent = value->get<double>();
    if (!std::isfinite(percent) || percent < 0 || percent > 100) return refuse("volume must be a number from 0 to 100");
    return action::SetVolume{static_cast<float>(percent / 100.0)};
}

Read read_media(const Json& args) {
    const auto text = read_string(args, "action");
    if (text == "play_pause") return action::Media{controls::MediaCommand::play_pause};
    if (text == "next") return action::Media{controls::MediaCommand::next};
    if (text == "previous") return action::Media{controls::MediaCommand::previous};
    return refuse("the media action must be play_pause, next or previous");
}

Read read_open_website(const Json& args) {
    const std::string url = trim_white_space(read_string(args, "url").value_or(""));
    if (scalar_count(url) > 2000 || !is_http_link(url)) return refuse("only http and https addresses can be opened");
    return action::OpenWebsite{url};
}

Read read_set_reminder(const Json& args, LocalNow now) {
    BRIMVALE_TRY(auto title, read_required_text(args, "title"));
    const auto minutes = read_in_minutes(args);
    const auto at_time = read_string(args, "at_time");
    const auto on_date = read_string(args, "on_date");
    tasks::Recurrence recurrence = tasks::Recurrence::none;
    if (auto repeat = read_string(args, "repeat"); repeat && !repeat->empty()) {
        auto parsed = parse_recurrence(*repeat);
        if (!parsed) return refuse("repeat must be none, daily, weekdays or weekly");
        recurrence = *parsed;
    }
    if (recurrence != tasks::Recurrence::none && minutes) return refuse("repeating reminders need an at_time");
    std::optional<std::int64_t> rounded;
    if (minutes) rounded = round_to_int64(*minutes);
    BRIMVALE_TRY(auto when, compute_reminder_time(now, rounded, at_time, on_date));
    return action::SetReminder{std::move(title), recurrence, std::move(when.date), std::move(when.time)};
}

Read read_remember(const Json& args) {
    auto fact = store::validate_memory_text(read_string(args, "fact").value_or(""));
    if (!fact) return refuse(fact.error() == store::MemoryError::Sensitive ? store::memory_error_text(fact.error())
                                                                           : kMemoryNotOneLine);
    return action::Remember{std::move(*fact)};
}

Read read_web_search(const Json& args) {
    BRIMVALE_TRY(auto query, read_required_text(args, "query"));
    std::optional<std::string> objective;
    if (auto text = read_string(args, "objective")) objective = trim_white_space(*text);
    auto kept = read_optional_objective(std::move(objective));
    std::string chosen = kept ? std::move(*kept) : query;
    return action::WebSearch{std::move(query), std::move(chosen)};
}

Read file_tool_action(std::string_view name, const Json& args) { return action::FileTool{std::string(name), args}; }

Read read_find_files(const Json& args) {
    BRIMVALE_TRY_VOID(read_required_text(args, "name"));
    return file_tool_action("find_files", args);
}

Read read_items(std::string_view name, const Json& args, bool with_destination) {
    BRIMVALE_TRY_VOID(read_path_list(args));
    if (with_destination) BRIMVALE_TRY_VOID(read_required_path(args, "destination"));
    return file_tool_action(name, args);
}

Read read_window_action(const Json& args) {
    const auto text = read_string(args, "action");
    const auto kind = text ? platform::parse_window_action(*text) : std::nullopt;
    if (!kind) return refuse("that window action is not available");
    BRIMVALE_TRY(auto window, read_required_text(args, "window"));
    return action::WindowAction{*kind, std::move(window)};
}

}  // namespace

Read read_tool_call(std::string_view name, const Json& args, LocalNow now) {
    if (name == "set_volume") return read_set_volume(args);
    if (name == "set_mute") {
        if (auto muted = read_flag(args, "muted")) return action::SetMute{*muted};
        return refuse(kFlagMissing);
    }
    if (name == "media_control") return read_media(args);
    if (name == "open_app") {
        BRIMVALE_TRY(auto app, read_required_text(args, "name"));
        return action::OpenApp{std::move(app)};
    }
    if (name == "open_website") return read_open_website(args);
    if (name == "set_dark_mode") {
        if (auto on = read_flag(args, "enabled")) return action::SetDarkMode{*on};
        return refuse(kFlagMissing);
    }
    if (name == "set_bluetooth") {
        if (auto on = read_flag(args, "enabled")) return action::SetBluetooth{*on};
        return refuse(kFlagMissing);
    }
    if (name == "add_todo") {
        BRIMVALE_TRY(auto title, read_required_text(args, "title"));
        return action::AddTodo{std::move(title)};
    }
    if (name == "list_todos") return action::ListTodos{};
    if (name == "set_reminder") return read_set_reminder(args, now);
    if (name == "list_reminders") return action::ListReminders{};
    if (name == "cancel_reminder") {
        BRIMVALE_TRY(auto text, read_required_text(args, "reminder"));
        return action::CancelReminder{std::move(text)};
    }
    if (name == "remember") return read_remember(args);
    if (name == "forget") {
        BRIMVALE_TRY(auto text, read_required_text(args, "memory"));
        return action::Forget{std::move(text)};
    }
    if (name == "list_memories") return action::ListMemories{};
    if (name == "web_search") return read_web_search(args);
    static constexpr std::array<std::string_view, 5> kOnePath = {"list_folder", "open_folder", "open_file",
                                                                 "show_in_folder", "create_folder"};
    for (auto tool : kOnePath)
        if (name == tool) {
            BRIMVALE_TRY_VOID(read_required_path(args, "path"));
            return file_tool_action(name, args);
        }
    if (name == "find_files") return read_find_files(args);
    if (name == "move_items" || name == "copy_items") return read_items(name, args, true);
    if (name == "rename_item") {
        BRIMVALE_TRY_VOID(read_required_path(args, "path"));
        BRIMVALE_TRY_VOID(read_required_text(args, "new_name"));
        return file_tool_action(name, args);
    }
    if (name == "recycle_items") return read_items(name, args, false);
    if (name == "undo_file_change") return file_tool_action(name, args);
    if (name == "list_windows") return action::ListWindows{};
    if (name == "window_action") return read_window_action(args);
    if (name == "get_status") return action::GetStatus{};
    return refuse(kNotAvailable);
}

}  // namespace brimvale::tools
