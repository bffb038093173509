#include <gtest/gtest.h>

#include <algorithm>

#include "shell/permissions.h"

namespace brimvale::shell {
namespace {

TEST(Permissions, DecisionTable) {
    const std::vector<std::string> local{"brimvale://localhost"};
    struct Case {
        const char* command;
        const char* label;
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"settings_get", "island", "brimvale://localhost", true},
        {"launcher_refresh", "island", "brimvale://localhost", true},  // granted though the page never calls it
        {"event:listen", "island", "brimvale://localhost", true},
        {"event:unlisten", "island", "brimvale://localhost", true},
        {"night_light_set", "island", "brimvale://localhost", false},  // in the manifest, granted to nobody
        {"settings_gett", "island", "brimvale://localhost", false},
        {"Settings_get", "island", "brimvale://localhost", false},
        {"settings_get ", "island", "brimvale://localhost", false},
        {"", "island", "brimvale://localhost", false},
        {"settings_get", "island", "https://example.com", false},  // a page from elsewhere
        {"settings_get", "island", "", false},
        {"settings_get", "overlay", "brimvale://localhost", false},  // another window
        {"settings_get", "Island", "brimvale://localhost", false},
    };
    for (const auto& c : cases) {
        CallSite site{c.label, c.origin, local};
        EXPECT_EQ(command_allowed(c.command, site), c.allowed) << c.command << " " << c.label << " " << c.origin;
    }
}

TEST(Permissions, GrantsEveryManifestCommandButNightLight) {
    auto manifest = manifest_commands();
    auto granted = granted_commands();
    EXPECT_EQ(manifest.size(), 104u);
    EXPECT_TRUE(std::ranges::is_sorted(manifest));
    // And the shell's five event commands.
    EXPECT_EQ(granted.size(), 103u + 5u);
    EXPECT_NE(std::ranges::find(granted, kEventReady), granted.end());
    for (auto c : manifest) {
        bool is_granted = std::ranges::find(granted, c) != granted.end();
        EXPECT_EQ(is_granted, c != "night_light_set") << c;
    }
}

TEST(Permissions, ManifestHasAnAllowAndADenyPerCommand) {
    auto perms = manifest_permissions();
    ASSERT_EQ(perms.size(), 208u);
    EXPECT_TRUE(std::ranges::is_sorted(perms, {}, &Permission::identifier));
    auto find = [&](std::string_view id) {
        return std::ranges::find(perms, id, &Permission::identifier);
    };
    auto allow = find("allow-airplane-set");
    ASSERT_NE(allow, perms.end());
    EXPECT_EQ(allow->allow, std::vector<std::string>{"airplane_set"});
    EXPECT_TRUE(allow->deny.empty());
    auto deny = find("deny-assistant-set-web-search");
    ASSERT_NE(deny, perms.end());
    EXPECT_EQ(deny->deny, std::vector<std::string>{"assistant_set_web_search"});
    EXPECT_TRUE(deny->allow.empty());
}

TEST(Permissions, RefusalTexts) {
    EXPECT_EQ(not_allowed_text("night_light_set"), "Command night_light_set not allowed by ACL");
    EXPECT_EQ(not_found_text("settings_get"), "Command settings_get not found");
}

}  // namespace
}  // namespace brimvale::shell
