// Naming a window in the assistant's words, and the two window tools' answers.
#include "tools/windows/window_tools.h"

#include <gtest/gtest.h>

namespace {

using namespace brimvale;
using platform::WindowActionKind;
using platform::WindowInfo;
using platform::WindowOutcome;
using tools::windows::match_window;

WindowInfo info(std::string id, std::string app, std::string title, std::uint64_t display = 1) {
    return WindowInfo{std::move(id), std::move(app), std::move(title), display, false, false};
}

// A window control that answers from a fixed list and records the actions asked of it.
class FakeControl final : public platform::WindowControl {
public:
    std::vector<WindowInfo> windows;
    WindowOutcome outcome = WindowOutcome::done;
    std::vector<std::pair<std::string, WindowActionKind>> actions;

    std::vector<WindowInfo> list_windows() override { return windows; }
    WindowOutcome window_action(std::string_view id, WindowActionKind action) override {
        actions.emplace_back(std::string(id), action);
        return outcome;
    }
};

TEST(MatchWindow, NamesTheFirstWindowTheWordsFit) {
    const std::vector<WindowInfo> list{
        info("-42", "EXCEL", "Budget"),        info("7", "EXCEL", "Notes"),
        info("131090", "Chrome", "Budget spreadsheet - Google Sheets"),
        info("99", "Notepad", "todo.txt - Notepad"), info("12", "Straße", "İstanbul Ölçüm"),
    };
    const std::pair<const char*, const char*> cases[] = {
        {"excel budget", "-42"},
        {"excel", "-42"},  // several match: the topmost
        {"EXCEL notes", "7"},
        {"spreadsheet budget", "131090"},  // every word somewhere in "app title", any order
        {"sheets spreadsheet", "131090"},
        {"pad", "99"},        // inside the app name
        {"budget budget", "-42"},
        {"  7  ", "7"},       // an id, blanks trimmed
        {"131090", "131090"},
        {"-42", "-42"},
        {"stra", "12"},
        {"straße", "12"},
        {"ölçüm", "12"},      // Unicode lower-casing on both sides
        {"i̇stanbul", "12"},
        {"excel chrome", nullptr},
        {"131091", nullptr},  // the id of a window since closed falls back to words
        {"", nullptr},
        {" \t\u3000", nullptr},
        {"notes budget", nullptr},
    };
    for (const auto& [words, id] : cases) {
        const auto match = match_window(list, words);
        if (id) {
            ASSERT_TRUE(match) << words;
            EXPECT_EQ(match->id, id) << words;
        } else {
            EXPECT_FALSE(match) << words << " matched " << match->id;
        }
    }
    // An exact id wins over an earlier window whose title holds the same digits.
    const std::vector<WindowInfo> digits{info("1", "App", "Room 7"), info("7", "App", "Other")};
    EXPECT_EQ(match_window(digits, "7")->id, "7");
    EXPECT_FALSE(match_window({}, "anything"));
}

TEST(WindowTools, ListsWindowsWithSortedMembers) {
    FakeControl control;
    EXPECT_EQ(dump_compact(tools::windows::list_windows_tool(control).value()), R"({"windows":[]})");
    control.windows = {info("-5", "Chrome", "Inbox", 2), info("18446744073709551615", "App", "Ünïcode")};
    control.windows[0].maximized = true;
    control.windows[1].minimized = true;
    EXPECT_EQ(dump_compact(tools::windows::list_windows_tool(control).value()),
              R"({"windows":[{"app":"Chrome","display":2,"id":"-5","maximized":true,"minimized":false,"title":"Inbox"},)"
              R"({"app":"App","display":1,"id":"18446744073709551615","maximized":false,"minimized":true,"title":"Ünïcode"}]})");
}

TEST(WindowTools, ActsOnTheMatchedWindowAndNamesIt) {
    struct Case {
        const char* words;
        WindowOutcome outcome;
        const char* answer;  // the payload, or the failure text
        bool acted;
    } cases[] = {
        {"budget", WindowOutcome::done, R"({"window":"Chrome - Budget"})", true},
        {"budget", WindowOutcome::not_found, "Windows did not allow that change to the window", true},
        {"budget", WindowOutcome::failed, "Windows did not allow that change to the window", true},
        {"budget", WindowOutcome::no_other_display, "Windows did not allow that change to the window", true},
        {"calculator", WindowOutcome::done, "no open window matches that", false},
    };
    for (const auto& c : cases) {
        FakeControl control;
        control.windows = {info("3", "Chrome", "Budget")};
        control.outcome = c.outcome;
        auto r = tools::windows::window_action_tool(control, c.words, WindowActionKind::other_display);
        EXPECT_EQ(r ? dump_compact(*r) : r.error(), c.answer);
        if (c.acted) {
            ASSERT_EQ(control.actions.size(), 1u);
            EXPECT_EQ(control.actions[0], std::pair(std::string("3"), WindowActionKind::other_display));
        } else {
            EXPECT_TRUE(control.actions.empty());
        }
    }
}

}  // namespace
