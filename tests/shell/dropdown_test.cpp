// The real `brimvale` in WebKitGTK on an X server of its own, driven by XTest: a drop-down opens
// inside the island's window, a click on "Right Alt" picks it and stores the shortcut, and the island
// stays open all along (a native popup would take the focus and close it).
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "shell/desktop_island.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::eventually;

// The stored value of one setting, read from the program's database while it runs.
std::optional<std::string> stored_setting(const std::filesystem::path& db, const char* key) {
    sqlite3* handle = nullptr;
    std::optional<std::string> out;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "SELECT value FROM settings WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(stmt) == SQLITE_ROW) {
                if (auto* text = sqlite3_column_text(stmt, 0)) out = reinterpret_cast<const char*>(text);
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return out;
}

// The open panel covers this point of the window; the collapsed pill does not.
class Dropdown : public brimvale::testing::DesktopIsland {
protected:
    bool panel_open() { return covered(100, 300); }
};

// Points in the island's window at panel scale 1 with the page's own font: the Shortcuts tab, the
// talk shortcut's drop-down and the second option of its list.
constexpr int kShortcutsTabX = 684, kTabY = 20;
constexpr int kTalkSelectX = 285, kTalkSelectY = 190;
constexpr int kRightAltX = 280, kRightAltY = 245;

TEST_F(Dropdown, PicksRightAltWithTheMouseAndTheIslandStaysOpen) {
    start_program();
    const auto db = dir / "data" / "app.brimvale.desktop" / "brimvale.db";
    open_panel();

    click(kShortcutsTabX, kTabY);
    std::this_thread::sleep_for(3s);
    // The drop-down's list is drawn in the page, inside the panel: its dark card covers the point
    // of the second option, which the closed tab shows as a card's lighter surface.
    const unsigned long before = pixel(kRightAltX + 40, kRightAltY);
    click(kTalkSelectX, kTalkSelectY);
    ASSERT_TRUE(eventually([&] { return pixel(kRightAltX + 40, kRightAltY) != before; }, 30s)) << "no list opened";
    EXPECT_TRUE(panel_open()) << "opening the list closed the island";

    click(kRightAltX, kRightAltY);
    EXPECT_TRUE(eventually([&] { return stored_setting(db, "shortcut_talk") == "right_alt"; }, 30s))
        << "the pick was not stored";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(panel_open()) << "the island closed after the pick";
}

}  // namespace
