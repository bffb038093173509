#include "input/store_shortcut_settings.h"

#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/settings.h"
#include "store/temp_dir.h"

namespace brimvale::input {
namespace {

class StoreShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store::open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        db = *opened;
    }

    test::TempDir dir;
    store::StoreHandle db;
    HookShortcuts live;
};

TEST_F(StoreShortcutsTest, AChangeIsKeptAndReadBackAsTheLiveChoice) {
    StoreShortcutSettings settings(db);
    ASSERT_TRUE(shortcuts_set(live, settings, {}, "region", "alt+shift").has_value());
    ASSERT_TRUE(shortcuts_set(live, settings, {}, "talk", "right_shift").has_value());
    EXPECT_EQ(*store::settings_get_value(db, "shortcut_region"), "alt+shift");
    EXPECT_EQ(*store::settings_get_value(db, "shortcut_talk"), "right_shift");
    EXPECT_EQ(read_shortcut_selection(db), live.read());
}

TEST_F(StoreShortcutsTest, StoredChordsThatClashBothFallBack) {
    ASSERT_TRUE(store::settings_set_value(db, "shortcut_talk", "left_alt"));
    ASSERT_TRUE(store::settings_set_value(db, "shortcut_dictation", "alt+shift"));
    ASSERT_TRUE(store::settings_set_value(db, "shortcut_region", "alt+shift"));
    EXPECT_EQ(read_shortcut_selection(db), (ShortcutSelection{3, default_dictation_chord, default_region_chord}));
}

TEST_F(StoreShortcutsTest, ADatabaseThatRefusesTheWriteLeavesTheShortcutAsItWas) {
    StoreShortcutSettings settings(db);
    db.close();
    auto result = shortcuts_set(live, settings, {}, "dictation", "shift+win");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), shortcut_not_saved_text);
    EXPECT_EQ(live.read(), ShortcutSelection{});
}

}  // namespace
}  // namespace brimvale::input
