// The simulated desktop's other applications' windows through the harness's control channel.
#include <gtest/gtest.h>

#include <fstream>

#include "support/harness.h"

using namespace brimvale::testing;
using nlohmann::json;

namespace {

std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("brimvale-windows-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::string> titles(const json& state) {
    std::vector<std::string> out;
    for (const auto& w : state["windows"]) out.push_back(w["title"]);
    return out;
}

}  // namespace

TEST(HarnessWindows, SetsAddsAndReadsBackWindows) {
    Harness h(fresh_dir("ops") / "data");
    ASSERT_TRUE(h.ready());
    // The default desktop: three apps' windows and the kinds that are never listed.
    EXPECT_EQ(titles(h.control({{"op", "windows_state"}})),
              (std::vector<std::string>{"Budget - Google Sheets", "Brimvale", "Budget", "notes.txt - Notepad", "Colours",
                                        "Save As", "Settings", "  "}));

    EXPECT_EQ(h.control({{"op", "windows_set"},
                         {"windows", json::parse(R"([{"id":-7,"title":"Doc","image":null,"maximized":true,
                                                      "frame":{"x":10,"y":20,"width":300,"height":200}}])")}}),
              nullptr);
    EXPECT_EQ(h.control({{"op", "windows_add"}, {"window", {{"title", "Top"}, {"id", 9}}}}), "9");
    EXPECT_EQ(h.control({{"op", "windows_state"}}).dump(),
              R"({"foreground":"9","windows":[)"
              R"({"frame":{"height":600,"width":800,"x":100,"y":100},"id":"9","image":"C:\\Program Files\\App\\app.exe","maximized":false,"minimized":false,"process":5008,"restored_frame":{"height":600,"width":800,"x":100,"y":100},"title":"Top"},)"
              R"({"frame":{"height":1040,"width":1920,"x":0,"y":0},"id":"-7","image":null,"maximized":true,"minimized":false,"process":5007,"restored_frame":{"height":200,"width":300,"x":10,"y":20},"title":"Doc"}]})");
    EXPECT_EQ(h.control({{"op", "windows_journal"}}).dump(), "[]");

    const std::pair<json, const char*> refusals[] = {
        {{{"op", "windows_set"}}, "windows must be a list of windows"},
        {{{"op", "windows_set"}, {"windows", {{{"id", 1}}}}}, "title must be a text"},
        {{{"op", "windows_set"}, {"windows", {{{"title", "x"}, {"frame", {{"width", -1}}}}}}},
         "frame width and height must not be negative"},
        {{{"op", "windows_set"}, {"windows", {{{"title", "x"}, {"focus", "sometimes"}}}}},
         "focus must be one of allowed, after_attach, refused"},
        {{{"op", "windows_set"}, {"windows", {{{"title", "x"}, {"id", 1e30}}}}}, "id must be a whole number"},
        {{{"op", "windows_set"}, {"windows", json::array()}, {"unreadable_monitors", "SIM-1"}},
         "unreadable_monitors must be a list of monitor names"},
        {{{"op", "windows_add"}}, "window must be an object"},
        {{{"op", "windows_add"}, {"window", {{"title", 3}}}}, "title must be a text"},
    };
    for (const auto& [request, error] : refusals) {
        const auto reply = h.control_reply(request);
        EXPECT_EQ(reply["ok"], false) << request.dump();
        EXPECT_EQ(reply["error"], error) << request.dump();
    }
    // A refused request changes nothing.
    EXPECT_EQ(titles(h.control({{"op", "windows_state"}})), (std::vector<std::string>{"Top", "Doc"}));
}

TEST(HarnessWindows, SeedsWindowsFromTheSimFile) {
    const auto dir = fresh_dir("seed");
    std::ofstream(dir / "sim.json") << R"({"windows":[{"title":"Seeded","id":5,"tool":true}]})";
    Harness h(dir / "data", {}, {"--sim", (dir / "sim.json").string()});
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(titles(h.control({{"op", "windows_state"}})), std::vector<std::string>{"Seeded"});

    std::ofstream(dir / "bad.json") << R"({"windows":[{"title":"x","cloaked":"yes"}]})";
    ChildProcess bad(Harness::command_line(dir / "bad-data", {"--sim", (dir / "bad.json").string()}));
    EXPECT_EQ(bad.wait(std::chrono::seconds(60)), 1);
}
