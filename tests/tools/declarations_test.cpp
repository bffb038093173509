// The declarations offered to the model, byte for byte, and the four lists the two switches give.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/declarations.h"

using namespace brimvale;
using namespace brimvale::tools;

namespace {

std::string golden(const std::string& name) {
    std::ifstream in(std::string(TOOLS_GOLDEN_DIR) + "/" + name);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::vector<std::string> names(const Json& declarations) {
    std::vector<std::string> out;
    for (const auto& d : declarations) out.push_back(d["name"].get<std::string>());
    return out;
}

TEST(ToolDeclarations, AllThirtyAreWrittenExactlyAsGolden) {
    const std::string written = dump_compact(build_tool_declarations());
    EXPECT_EQ(written, golden("declarations.json"));
    // Sorted members: every declaration opens with its description, every schema with properties.
    EXPECT_EQ(written.rfind(R"([{"description":"Set the PC speaker volume.","name":"set_volume","parameters":{"properties":)", 0), 0u);
    EXPECT_NE(written.find(R"("properties":{"at_time":{"description":"HH:MM, 24-hour","type":"STRING"},"in_minutes":{"type":"INTEGER"},"on_date")"),
              std::string::npos);
    EXPECT_NE(written.find(R"("name":"get_status","parameters":{"properties":{},"type":"OBJECT"}})"), std::string::npos);
    EXPECT_EQ(dump_compact(build_tool_declarations()), written);
}

TEST(ToolDeclarations, TheSwitchesLeaveOutTheirTools) {
    struct Case {
        bool search, memories;
        std::size_t count;
        std::string before, after;  // two neighbours after filtering
    };
    for (const auto& c : std::vector<Case>{{true, true, 30, "list_memories", "web_search"},
                                           {false, true, 29, "list_memories", "list_folder"},
                                           {true, false, 27, "cancel_reminder", "web_search"},
                                           {false, false, 26, "cancel_reminder", "list_folder"}}) {
        const auto list = names(filter_tool_declarations(build_tool_declarations(), c.search, c.memories));
        EXPECT_EQ(list.size(), c.count);
        auto at = std::find(list.begin(), list.end(), c.before);
        ASSERT_NE(at, list.end());
        ASSERT_NE(at + 1, list.end());
        EXPECT_EQ(*(at + 1), c.after) << c.count;
        EXPECT_EQ(list.front(), "set_volume");
        EXPECT_EQ(list.back(), "get_status");
    }
}

}  // namespace
