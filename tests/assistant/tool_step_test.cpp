#include "assistant/tool_step.h"

#include <gtest/gtest.h>

#include <atomic>

namespace brimvale::assistant {
namespace {

std::vector<FunctionCall> calls(std::initializer_list<const char*> ids) {
    std::vector<FunctionCall> out;
    for (const char* id : ids) out.push_back({id, std::string("tool_") + id, Json::object()});
    return out;
}

TEST(ToolCallBook, TwelveCallsPerTurnThenWholeBatchesAreRefused) {
    ToolCallBook book;
    auto first = book.accept(calls({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    EXPECT_FALSE(first.over_limit);
    EXPECT_FALSE(book.accept(calls({"11", "12"})).over_limit);
    auto later = book.accept(calls({"13"}));
    EXPECT_TRUE(later.over_limit);
    EXPECT_EQ(later.calls.size(), 1u);

    ToolCallBook other;
    other.accept(calls({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    auto three = other.accept(calls({"a", "b", "c"}));
    EXPECT_TRUE(three.over_limit);
    EXPECT_EQ(three.calls.size(), 3u);
    other.new_turn();
    EXPECT_FALSE(other.accept(calls({"d", "e"})).over_limit);
    EXPECT_EQ(other.tool_names, (std::vector<std::string>{"tool_d", "tool_e"}));
}

TEST(ToolCallBook, RepeatedIdsAreDroppedForTheWholeSessionButEmptyIdsNever) {
    ToolCallBook book;
    EXPECT_EQ(book.accept(calls({"a", "a", "", ""})).calls.size(), 4u);
    book.new_turn();
    auto again = book.accept(calls({"a", "", "b"}));
    ASSERT_EQ(again.calls.size(), 2u);
    EXPECT_EQ(again.calls[0].id, "");
    EXPECT_EQ(again.calls[1].id, "b");
    EXPECT_EQ(book.tool_calls, 2u);
    EXPECT_TRUE(book.accept(calls({"b"})).calls.empty());
}

class CountingHost final : public ToolHost {
public:
    Json tool_declarations() const override { return Json::array(); }
    Json call_tool(FunctionCall call) const override {
        ++calls;
        return {{"ok", true}, {"ran", call.name}};
    }
    std::string saved_memories() const override { return {}; }
    mutable std::atomic<int> calls{0};
};

TEST(ToolStep, AnswersInCallOrderOrRefusesWithoutAskingTheHost) {
    auto host = std::make_shared<CountingHost>();
    auto [sender, receiver] = make_channel<Json>(kToolResponseSlots);
    RunningToolStep step;
    run_tool_step(calls({"x", "y"}), host, {sender, {}}, false, step);
    run_tool_step(calls({"z"}), host, {sender, {}}, true, step);
    run_tool_step({}, host, {sender, {}}, false, step);
    EXPECT_EQ(host->calls.load(), 2);
    EXPECT_EQ(dump_compact(*receiver.try_recv()),
              R"({"toolResponse":{"functionResponses":[{"id":"x","name":"tool_x","response":{"ok":true,"ran":"tool_x"}},)"
              R"({"id":"y","name":"tool_y","response":{"ok":true,"ran":"tool_y"}}]}})");
    EXPECT_EQ(dump_compact(*receiver.try_recv()),
              R"({"toolResponse":{"functionResponses":[{"id":"z","name":"tool_z","response":)"
              R"({"error":"too many actions in one request","ok":false}}]}})");
    EXPECT_EQ(dump_compact(*receiver.try_recv()), R"({"toolResponse":{"functionResponses":[]}})");
    EXPECT_TRUE(step.finished->load());
}

TEST(ToolStep, AnAbortedStepPostsNothingAndAClosedChannelDropsTheAnswer) {
    auto host = std::make_shared<CountingHost>();
    auto [sender, receiver] = make_channel<Json>(kToolResponseSlots);
    RunningToolStep aborted;
    aborted.aborted->store(true);
    run_tool_step(calls({"a"}), host, {sender, {}}, false, aborted);
    EXPECT_FALSE(receiver.try_recv());
    EXPECT_EQ(host->calls.load(), 0);
    receiver.close();
    RunningToolStep step;
    run_tool_step(calls({"b"}), host, {sender, {}}, false, step);
    EXPECT_TRUE(step.finished->load());
}

TEST(ToolHost, EmptyHostDeclaresNothingAndRefusesEveryCall) {
    auto host = new_empty_tool_host();
    EXPECT_EQ(host->tool_declarations(), Json::array());
    EXPECT_EQ(dump_compact(host->call_tool({"1", "open_app", {}})), R"({"error":"that action is not available","ok":false})");
    EXPECT_EQ(host->saved_memories(), "");
}

TEST(PathListEntry, TrimsAndRefuses) {
    const std::string refusal = "one of the paths is missing or too long";
    EXPECT_EQ(*read_path_list_entry(Json("C:/docs/a.txt ")), "C:/docs/a.txt");
    EXPECT_EQ(*read_path_list_entry(Json(std::string(400, 'a'))), std::string(400, 'a'));
    EXPECT_EQ(*read_path_list_entry(Json(std::string(200, 'a') + "\xc3\xa9")), std::string(200, 'a') + "\xc3\xa9");
    for (const Json& bad : {Json("   "), Json("a\tb"), Json(std::string(401, 'a')), Json(3), Json(nullptr),
                            Json("a\xc2\x85" "b"), Json("a\x7f")})
        EXPECT_EQ(read_path_list_entry(bad).error(), refusal) << bad.dump();
}

}  // namespace
}  // namespace brimvale::assistant
