#pragma once
// A function call of the model checked and read into one action per tool, in the declarations'
// order. Reading stops at the first refusal; nothing runs for a refused call.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "controls/media.h"
#include "platform/window_control.h"
#include "tasks/task_model.h"
#include "tools/tool_args.h"

namespace brimvale::tools {

inline constexpr std::string_view kNotAvailable = "that action is not available";
inline constexpr std::string_view kMemoryNotOneLine = "a memory must be one short line";

namespace action {
struct SetVolume { float level; };
struct SetMute { bool muted; };
struct Media { controls::MediaCommand command; };
struct OpenApp { std::string name; };
struct OpenWebsite { std::string url; };
struct SetDarkMode { bool enabled; };
struct SetBluetooth { bool enabled; };
struct AddTodo { std::string title; };
struct ListTodos {};
struct SetReminder {
    std::string title;
    tasks::Recurrence recurrence;
    std::string date;
    std::string time;
};
struct ListReminders {};
struct CancelReminder { std::string reminder; };
struct Remember { std::string fact; };
struct Forget { std::string memory; };
struct ListMemories {};
struct WebSearch {
    std::string query;
    std::string objective;
};
// The eleven file tools: checked here, read again by the file tools themselves.
struct FileTool {
    std::string name;
    Json args;
};
struct ListWindows {};
struct WindowAction {
    platform::WindowActionKind action;
    std::string window;
};
struct GetStatus {};
}  // namespace action

using ToolAction = std::variant<action::SetVolume, action::SetMute, action::Media, action::OpenApp, action::OpenWebsite,
                                action::SetDarkMode, action::SetBluetooth, action::AddTodo, action::ListTodos,
                                action::SetReminder, action::ListReminders, action::CancelReminder, action::Remember,
                                action::Forget, action::ListMemories, action::WebSearch, action::FileTool,
                                action::ListWindows, action::WindowAction, action::GetStatus>;

// The tool's action, or the refusal text of its first bad argument ("that action is not
// available" for a name that is not a tool's, byte for byte). `now` is used by set_reminder only.
Result<ToolAction, std::string> read_tool_call(std::string_view name, const Json& args, LocalNow now);

}  // namespace brimvale::tools
