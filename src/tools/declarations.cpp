#include "tools/declarations.h"

#include <string>
#include <utility>
#include <vector>

namespace brimvale::tools {

namespace {

constexpr const char* kPathRule =
    " Paths look like Downloads/report.pdf and must start with Desktop, Documents, Downloads, Pictures, Music or "
    "Videos.";

struct Arg {
    const char* name;
    const char* type;
    const char* description = nullptr;
    std::vector<const char*> choices = {};
    bool required = true;
};

Json property(const Arg& arg) {
    Json out = Json::object();
    out["type"] = arg.type;
    if (arg.description) out["description"] = arg.description;
    if (!arg.choices.empty()) out["enum"] = arg.choices;
    if (std::string(arg.type) == "ARRAY") out["items"] = Json{{"type", "STRING"}};
    return out;
}

Json declaration(const char* name, const std::string& description, const std::vector<Arg>& args = {}) {
    Json parameters = Json::object();
    parameters["type"] = "OBJECT";
    parameters["properties"] = Json::object();
    Json required = Json::array();
    for (const auto& arg : args) {
        parameters["properties"][arg.name] = property(arg);
        if (arg.required) required.push_back(arg.name);
    }
    if (!args.empty()) parameters["required"] = std::move(required);
    Json out = Json::object();
    out["name"] = name;
    out["description"] = description;
    out["parameters"] = std::move(parameters);
    return out;
}

std::string with_path_rule(const char* text) { return std::string(text) + kPathRule; }

}  // namespace

Json build_tool_declarations() {
    Json out = Json::array();
    out.push_back(declaration("set_volume", "Set the PC speaker volume.", {{"percent", "INTEGER", "0 to 100"}}));
    out.push_back(declaration("set_mute", "Mute or unmute the PC speakers.", {{"muted", "BOOLEAN"}}));
    out.push_back(declaration("media_control",
                              "Control whatever media is playing: pause or resume, next track, previous track.",
                              {{"action", "STRING", nullptr, {"play_pause", "next", "previous"}}}));
    out.push_back(declaration("open_app", "Open an installed Windows application by name.", {{"name", "STRING"}}));
    out.push_back(declaration("open_website", "Open a web address in the default browser. Only http and https addresses.",
                              {{"url", "STRING"}}));
    out.push_back(declaration("set_dark_mode", "Switch Windows between dark and light mode.",
                              {{"enabled", "BOOLEAN", "true for dark mode"}}));
    out.push_back(declaration("set_bluetooth", "Turn Bluetooth on or off.", {{"enabled", "BOOLEAN"}}));
    out.push_back(declaration("add_todo", "Add an item to the user's to-do list.", {{"title", "STRING"}}));
    out.push_back(declaration("list_todos", "List the open items on the user's to-do list."));
    out.push_back(declaration(
        "set_reminder",
        "Create a reminder that pops up in the notch. Give in_minutes (1 to 1440) for a reminder soon, or at_time as "
        "24-hour HH:MM. Add on_date as YYYY-MM-DD for a later day; without it the next time that clock time occurs is "
        "used. Use repeat for routines such as every morning.",
        {{"title", "STRING", "what to remind the user about"},
         {"in_minutes", "INTEGER", nullptr, {}, false},
         {"at_time", "STRING", "HH:MM, 24-hour", {}, false},
         {"on_date", "STRING", "YYYY-MM-DD", {}, false},
         {"repeat", "STRING", nullptr, {"none", "daily", "weekdays", "weekly"}, false}}));
    out.push_back(declaration(
        "list_reminders",
        "List the user's upcoming reminders with an id, the title, when each goes off next and how it repeats."));
    out.push_back(declaration("cancel_reminder",
                              "Cancel one reminder, named by words from its title or by its id from list_reminders.",
                              {{"reminder", "STRING"}}));
    out.push_back(declaration(
        "remember",
        "Save a short fact about the user for future conversations, such as a name, a preference or a routine. Use it "
        "when the user asks you to remember something or tells you a lasting personal preference. Never save "
        "passwords, codes, card or account numbers, or health details.",
        {{"fact", "STRING", "one short sentence in the third person, for example Prefers metric units"}}));
    out.push_back(declaration(
        "forget", "Forget one saved fact about the user, named by words from it or by its id from list_memories.",
        {{"memory", "STRING"}}));
    out.push_back(declaration("list_memories", "List the facts saved about the user, with an id for each."));
    out.push_back(declaration(
        "web_search",
        "Search the web for current information such as news, weather, prices, scores or facts you are unsure about. "
        "Returns excerpts from web pages. Use short keyword queries.",
        {{"query", "STRING", "3 to 6 keywords"},
         {"objective", "STRING", "what you want to find out, in one sentence", {}, false}}));
    out.push_back(declaration("list_folder", with_path_rule("List what is inside one of the user's folders."),
                              {{"path", "STRING"}}));
    out.push_back(declaration(
        "find_files",
        with_path_rule("Find files or folders by name in the user's folders. Returns up to 15 matches, newest first."),
        {{"name", "STRING", "words in the file or folder name"},
         {"within", "STRING", "optional folder to search in", {}, false}}));
    out.push_back(declaration("open_folder", with_path_rule("Open a folder in File Explorer."), {{"path", "STRING"}}));
    out.push_back(declaration(
        "open_file",
        with_path_rule("Open a document, picture, song or video with its usual app. Only those types can be opened; "
                       "programs, scripts, web pages and other files are refused."),
        {{"path", "STRING"}}));
    out.push_back(declaration("show_in_folder", with_path_rule("Show a file selected in File Explorer."),
                              {{"path", "STRING"}}));
    out.push_back(declaration("create_folder", with_path_rule("Create a new folder."),
                              {{"path", "STRING", "the new folder, for example Documents/Taxes 2026"}}));
    out.push_back(declaration("move_items",
                              with_path_rule("Move up to 50 files or folders into another folder. Never overwrites."),
                              {{"paths", "ARRAY"}, {"destination", "STRING", "the folder to move into"}}));
    out.push_back(declaration("copy_items",
                              with_path_rule("Copy up to 50 files or folders into another folder. Never overwrites."),
                              {{"paths", "ARRAY"}, {"destination", "STRING", "the folder to copy into"}}));
    out.push_back(declaration(
        "rename_item", with_path_rule("Rename a file or folder in place. Never overwrites."),
        {{"path", "STRING"}, {"new_name", "STRING", "the new name only, including the extension for files"}}));
    out.push_back(declaration(
        "recycle_items",
        with_path_rule("Send up to 50 files or folders to the Recycle Bin, where the user can restore them. Say what "
                       "will be removed and wait for the user to agree before calling this."),
        {{"paths", "ARRAY"}}));
    out.push_back(
        declaration("undo_file_change", "Undo the last move, copy, rename or new folder made by Brimvale."));
    out.push_back(declaration("list_windows",
                              "List the open app windows with an id, the app name, the title, whether each is "
                              "minimized or maximized, and which display it is on."));
    out.push_back(declaration(
        "window_action",
        "Do something with one open window: bring it to the front, minimize, maximize, restore, close it (the app may "
        "ask to save), snap it to the left or right half of its display, or move it to the other display. Name the "
        "window by app or title words such as chrome or budget spreadsheet, or by its id from list_windows.",
        {{"window", "STRING"},
         {"action",
          "STRING",
          nullptr,
          {"focus", "minimize", "maximize", "restore", "close", "snap_left", "snap_right", "other_display"}}}));
    out.push_back(
        declaration("get_status", "Get the current local time, speaker volume, network, dark mode and Bluetooth state."));
    return out;
}

Json filter_tool_declarations(Json declarations, bool web_search_on, bool memories_on) {
    Json out = Json::array();
    for (auto& d : declarations) {
        const auto& name = d["name"].get_ref<const std::string&>();
        if (!web_search_on && name == "web_search") continue;
        if (!memories_on && (name == "remember" || name == "forget" || name == "list_memories")) continue;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace brimvale::tools
