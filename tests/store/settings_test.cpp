#include <gtest/gtest.h>

#include "store/migrations.h"
#include "store/settings.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        store = *opened;
    }
    std::int64_t row_count() {
        auto n = store.run([](Connection& c) {
            return c.query_optional("SELECT count(*) FROM settings", [](Statement& s) { return s.read_int64(0); });
        });
        return **n;
    }
    test::TempDir dir;
    StoreHandle store;
};

TEST_F(Settings, AbsentKeyGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(*settings_get_value(store, "voice_hold_ms"), std::nullopt);
    EXPECT_EQ(*settings_get_or(store, "voice_echo", "0"), "0");
    EXPECT_EQ(*settings_get_int_or(store, "voice_hold_ms", 300), 300);
    EXPECT_EQ(*settings_get_at_startup(store, "island_spot", ""), "");
    EXPECT_EQ(row_count(), 0);
}

TEST_F(Settings, WritesReplaceAndValuesRoundTrip) {
    ASSERT_TRUE(settings_set_value(store, "weather_place", "first"));
    const std::string odd = "Zürich, \"Altstadt\" 'x'; DROP TABLE settings; -- ß";
    ASSERT_TRUE(settings_set_value(store, "weather_place", odd));
    EXPECT_EQ(*settings_get_value(store, "weather_place"), odd);
    EXPECT_EQ(row_count(), 1);
}

TEST_F(Settings, IntegerRule) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"300", 300}, {"+300", 300}, {"0300", 300}, {"-5", -5},
        {" 300", 7}, {"300 ", 7}, {"3e2", 7}, {"1.5", 7}, {"", 7}, {"+", 7}, {"-", 7}, {"+-5", 7}, {"--5", 7},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 7},
        {"-9223372036854775808", INT64_MIN}, {"-9223372036854775809", 7}, {"1_000", 7}, {"٣", 7},
    };
    for (const auto& [text, expected] : cases) {
        ASSERT_TRUE(settings_set_value(store, "n", text));
        EXPECT_EQ(*settings_get_int_or(store, "n", 7), expected) << '"' << text << '"';
    }
}

TEST_F(Settings, FlagRules) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"1", true, true}, {"0", false, false}, {"true", true, false}, {"", true, false}, {" 0", true, false},
    };
    for (const auto& [text, unless_zero, only_if_one] : cases) {
        EXPECT_EQ(flag_on_unless_zero(text), unless_zero) << text;
        EXPECT_EQ(flag_on_only_if_one(text), only_if_one) << text;
    }
}

TEST_F(Settings, DatabaseErrorIsNeverReplacedByTheDefault) {
    store.close();
    EXPECT_FALSE(settings_get_or(store, "voice_echo", "0"));
    EXPECT_FALSE(settings_get_int_or(store, "voice_hold_ms", 300));
}
