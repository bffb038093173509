#include <gtest/gtest.h>

#include <map>

#include "base/base64.h"
#include "clipboard/capture.h"
#include "picture_rig.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_clipboard_control.h"

using namespace brimvale;
using nlohmann::json;

TEST(SimClipboardControl, CopiesAsAnotherAppAndReadsBack) {
    auto board = std::make_shared<platform::sim::SimClipboard>();
    std::map<std::string, platform::sim::SimControlOp> ops;
    for (auto& [name, op] : platform::sim::sim_clipboard_ops(board)) ops.emplace(name, std::move(op));

    const auto png = test::png_of(test::gradient(3, 3));
    auto copied = ops["clipboard_copy_as_app"](json::parse(R"({"formats":[{"kind":"text","text":"héllo"},
        {"kind":"files","paths":["C:\\a b.txt"]},{"kind":"png","base64":")" + base64_encode(png) + R"("}]})"));
    ASSERT_TRUE(copied) << copied.error();
    auto contents = *ops["clipboard_contents"](json::object());
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[0]["text"], "héllo");
    EXPECT_EQ(contents[1]["paths"], json::array({"C:\\a b.txt"}));
    EXPECT_EQ(contents[2]["name"], "PNG");

    auto read = clipboard::read_clipboard_change(*board, 0);
    ASSERT_TRUE(read && std::holds_alternative<clipboard::FilesCapture>(*read));
    ASSERT_TRUE(ops["clipboard_copy_as_app"](json::parse(R"({"formats":[{"kind":"text","text":"pw"},{"kind":"exclude"}]})")));
    EXPECT_FALSE(clipboard::read_clipboard_change(*board, 0));
    ASSERT_TRUE(ops["clipboard_copy_as_app"](json::parse(R"({"formats":[{"kind":"text","text":"x","lock_fails":true}]})")));
    EXPECT_FALSE(clipboard::read_clipboard_change(*board, 0));

    ASSERT_TRUE(ops["clipboard_hold"](json{{"held", true}}));
    EXPECT_EQ(ops["clipboard_copy_as_app"](json{{"formats", json::array()}}).error(), "the clipboard is held open");
    EXPECT_EQ(ops["clipboard_state"](json::object())->at("open_attempts"), 3) << "one open per read";
    EXPECT_FALSE(ops["clipboard_copy_as_app"](json::parse(R"({"formats":[{"kind":"bogus"}]})")));
}
