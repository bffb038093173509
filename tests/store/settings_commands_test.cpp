#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/settings.h"
#include "store/settings_commands.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;

namespace {

struct Row {
    const char* key;
    std::string value;
    // The stored text, or the refusal message when `stored` is false.
    bool stored;
    std::string expect;
};

const std::string kScale = "panel size must be between 80% and 160%";
const std::string kHover = "value must be 0 or 1";
const std::string kColour = "colour must look like #8fd0ff";
const std::string kNameLength = "name must be 1 to 20 characters";
const std::string kNameChars = "name can use letters, numbers, spaces and - _ ' .";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(SettingsCommands, ValidationTable) {
    const Row rows[] = {
        {"panel_scale", "1", true, "1.00"},
        {"panel_scale", " 1.25 ", true, "1.25"},
        {"panel_scale", "0.8", true, "0.80"},
        {"panel_scale", "1.6", true, "1.60"},
        {"panel_scale", "1e0", true, "1.00"},
        {"panel_scale", "+1.2", true, "1.20"},
        {"panel_scale", "1.599", true, "1.60"},
        {"panel_scale", "0.79", false, kScale},
        {"panel_scale", "1.61", false, kScale},
        {"panel_scale", "1,2", false, kScale},
        {"panel_scale", "NaN", false, kScale},
        {"panel_scale", "inf", false, kScale},
        {"panel_scale", "big", false, kScale},
        {"panel_scale", "", false, kScale},
        {"panel_scale", "+-1", false, kScale},
        {"island_hover_open", "1", true, "1"},
        {"island_hover_open", "0", true, "0"},
        {"island_hover_open", " 1", false, kHover},
        {"island_hover_open", "0 ", false, kHover},
        {"island_hover_open", "true", false, kHover},
        {"island_hover_open", "01", false, kHover},
        {"island_hover_open", "", false, kHover},
        {"mascot_color", "#8FD0FF", true, "#8fd0ff"},
        {"mascot_color", "  #a1B2c3\t", true, "#a1b2c3"},
        {"mascot_color", "8fd0ff", false, kColour},
        {"mascot_color", "#8fd0f", false, kColour},
        {"mascot_color", "#8fd0ff0", false, kColour},
        {"mascot_color", "#8fd0fg", false, kColour},
        {"mascot_name", "  Filo   the\t\tFox  ", true, "Filo the Fox"},
        {"mascot_name", repeat("a", 20), true, repeat("a", 20)},
        {"mascot_name", repeat("a", 21), false, kNameLength},
        {"mascot_name", "   ", false, kNameLength},
        {"mascot_name", "", false, kNameLength},
        {"mascot_name", "Ab9 -_'.", true, "Ab9 -_'."},
        {"mascot_name", "Hi!", false, kNameChars},
        {"mascot_name", "Éloïse ßtraße", true, "Éloïse ßtraße"},
        {"mascot_name", repeat("a", 24) + "!", false, kNameLength},
        {"mascot_name", "\xe3\x80\x80Yu\xe3\x80\x80", true, "Yu"},  // ideographic spaces
        {"weather_place", repeat("é", 200), true, repeat("é", 200)},
        {"weather_place", repeat("é", 201), false, "value too long"},
        {"weather_place", "", true, ""},
        {"weather_unit", " c ", true, " c "},
        {"weather_unit", repeat("f", 201), false, "value too long"},
    };
    test::TempDir dir;
    auto store = open_store(dir / "brimvale.db");
    ASSERT_TRUE(store);
    for (const auto& row : rows) {
        ASSERT_TRUE(settings_set_value(*store, row.key, "before"));
        auto answer = settings_set(*store, row.key, row.value);
        auto now = settings_get(*store, row.key);
        ASSERT_TRUE(now);
        if (row.stored) {
            EXPECT_TRUE(answer) << row.key << " '" << row.value << "': " << (answer ? "" : answer.error());
            EXPECT_EQ(*now, row.expect) << row.key << " '" << row.value << "'";
        } else {
            ASSERT_FALSE(answer) << row.key << " '" << row.value << "'";
            EXPECT_EQ(answer.error(), row.expect) << row.key << " '" << row.value << "'";
            EXPECT_EQ(*now, "before") << "a refused value changes nothing";
        }
    }
}

TEST(SettingsCommands, OnlyTheSixKeysExactly) {
    test::TempDir dir;
    auto store = open_store(dir / "brimvale.db");
    ASSERT_TRUE(store);
    EXPECT_EQ(*settings_get(*store, "panel_scale"), std::nullopt);
    for (const char* key : {"voice_enabled", "PANEL_SCALE", "panel_scale ", "", "secrets"}) {
        auto got = settings_get(*store, key);
        ASSERT_FALSE(got) << key;
        EXPECT_EQ(got.error(), "unknown setting");
        auto set = settings_set(*store, key, "1.00");
        ASSERT_FALSE(set) << key;
        EXPECT_EQ(set.error(), "unknown setting");
    }
    EXPECT_EQ(*settings_get_value(*store, "voice_enabled"), std::nullopt);
}
