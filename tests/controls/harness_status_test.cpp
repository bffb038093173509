#include <gtest/gtest.h>

#include <fstream>

#include "support/harness.h"

using namespace brimvale::testing;
using nlohmann::json;

namespace {

std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("brimvale-status-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

TEST(HarnessStatus, PowerWaitsForItsConfirmation) {
    Harness h(fresh_dir("power") / "data");
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.call_text(1, "power_request", {{"action", "lock"}}), R"({"id":1,"ok":true,"value":null})");
    const auto token_text = h.call_text(2, "power_request", {{"action", "restart"}});
    const std::string t = json::parse(token_text)["value"]["token"];
    EXPECT_EQ(token_text, R"({"id":2,"ok":true,"value":{"token":")" + t + R"(","action":"restart","expires_in_ms":15000}})");
    EXPECT_EQ(h.call_text(3, "power_confirm", {{"token", t}, {"action", "shutdown"}}),
              R"({"id":3,"ok":false,"error":"no matching pending confirmation"})");
    EXPECT_EQ(h.call_text(4, "power_confirm", {{"token", t}, {"action", "restart"}}), R"({"id":4,"ok":true,"value":null})");
    EXPECT_EQ(h.call_text(5, "power_cancel", {{"token", ""}}), R"({"id":5,"ok":true,"value":null})");
    EXPECT_EQ(h.call_text(6, "power_request", {{"action", "Sleep"}}).find("invalid args `action` for command `power_request`"), 28u);
    EXPECT_EQ(h.control({{"op", "power_log"}}).dump(), R"(["lock","restart"])");
    EXPECT_EQ(h.call_text(7, "open_settings", {{"page", "night_light"}}), R"({"id":7,"ok":true,"value":null})");
    EXPECT_EQ(h.control({{"op", "opener_log"}}), json::parse(R"([{"target":"ms-settings:nightlight","accepted":true}])"));
}

TEST(HarnessStatus, SettingsPagesLeaveOutThoseWithNoProgram) {
    Harness h(fresh_dir("pages") / "data");
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.call_text(1, "settings_pages"),
              R"({"id":1,"ok":true,"value":["wifi","bluetooth","sound","night_light","home","cast","sound_panel","control_panel"]})");
    h.control({{"op", "opener_pages_missing"}, {"pages", {"cast", "sound_panel", "sound"}}});
    EXPECT_EQ(h.call_text(2, "settings_pages"),
              R"({"id":2,"ok":true,"value":["wifi","bluetooth","night_light","home","control_panel"]})");
    for (const auto& bad : {json::parse(R"({"pages":["nowhere"]})"), json::parse(R"({"pages":"cast"})"), json::object()}) {
        auto req = bad;
        req["op"] = "opener_pages_missing";
        EXPECT_FALSE(h.control_reply(req)["ok"]) << bad;
    }
    // Asking is not opening: nothing reached the opener.
    EXPECT_EQ(h.control({{"op", "opener_log"}}), json::array());
}

TEST(HarnessStatus, MediaWallpaperAndStatistics) {
    const auto dir = fresh_dir("media");
    Harness h(dir / "data");
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.call_text(1, "media_state"),
              R"({"id":1,"ok":true,"value":{"available":false,"title":"","artist":"","app":"","playing":false,"position_ms":0,"duration_ms":0}})");
    h.control({{"op", "media_set"},
               {"session", {{"title", "Song"}, {"artist", "Band"}, {"app", "player"}, {"status", "paused"}, {"position_ms", 60000}, {"duration_ms", 180000}}}});
    EXPECT_EQ(h.call_text(2, "media_state"),
              R"({"id":2,"ok":true,"value":{"available":true,"title":"Song","artist":"Band","app":"player","playing":false,"position_ms":60000,"duration_ms":180000}})");
    EXPECT_EQ(h.call_text(3, "media_command", {{"command", "toggle"}}), R"({"id":3,"ok":true,"value":null})");
    EXPECT_EQ(h.call_text(4, "media_command", {{"command", "skip"}}), R"({"id":4,"ok":false,"error":"unknown media command"})");
    EXPECT_EQ(h.control({{"op", "media_log"}}).dump(), R"(["play"])");
    EXPECT_FALSE(h.control_reply({{"op", "media_set"}, {"session", {{"status", "loud"}}}})["ok"]);

    EXPECT_EQ(h.call_text(5, "wallpaper_list", {{"source", "pictures"}}), R"({"id":5,"ok":true,"value":[]})");
    EXPECT_EQ(h.call_text(6, "wallpaper_apply", {{"id", "0123456789abcdef"}}), R"({"id":6,"ok":false,"error":"unknown wallpaper"})");
    std::filesystem::create_directories(dir / "pics");
    // A PNG of 1 × 1: signature, IHDR, IDAT, IEND.
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1,
                                 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE, 0, 0, 0, 12, 'I', 'D', 'A', 'T', 0x08, 0xD7, 0x63, 0xF8,
                                 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0, 0, 0, 0, 'I', 'E',
                                 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    std::ofstream(dir / "pics" / "dot.png", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
    h.control({{"op", "wallpaper_set"}, {"pictures", {(dir / "pics").string()}}});
    const auto list_text = h.call_text(7, "wallpaper_list", {{"source", "pictures"}});
    auto list = json::parse(list_text);
    ASSERT_EQ(list["value"].size(), 1u);
    const std::string id = list["value"][0]["id"];
    EXPECT_EQ(list_text, R"({"id":7,"ok":true,"value":[{"id":")" + id + R"(","name":"dot","current":false}]})");
    auto thumb = h.call(8, "wallpaper_thumb", {{"id", id}});
    EXPECT_EQ(thumb["value"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u) << thumb.dump();
    EXPECT_EQ(h.call_text(9, "wallpaper_apply", {{"id", id}}), R"({"id":9,"ok":true,"value":null})");
    EXPECT_EQ(h.control({{"op", "wallpaper_state"}})["current"], (dir / "pics" / "dot.png").string());
    EXPECT_EQ(h.call(10, "wallpaper_list", {{"source", "pictures"}})["value"][0]["current"], true);

    h.control({{"op", "stats_set"},
               {"cpu_name", " CPU "},
               {"ram_total_bytes", 100},
               {"ram_available_bytes", 40},
               {"processes", {{{"name", "app.exe"}, {"memory_bytes", 7}}}},
               {"disks", {{{"mount", "/"}, {"total_bytes", 10}, {"available_bytes", 5}}}}});
    auto stats = h.call(11, "get_stats");
    EXPECT_EQ(stats["value"]["cpu_name"], "CPU");
    EXPECT_EQ(stats["value"]["ram_used_bytes"], 60);
    EXPECT_EQ(stats["value"]["top_apps"][0]["name"], "app");
    EXPECT_EQ(stats["value"]["top_apps"][0]["memory_bytes"], 7);
    EXPECT_TRUE(stats["value"]["gpu_percent"].is_null());
    EXPECT_EQ(h.call_text(12, "speed_last"), R"({"id":12,"ok":true,"value":null})");
    EXPECT_EQ(h.call_text(13, "get_weather"), R"({"id":13,"ok":false,"error":"no location is set"})");
}
