#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fake_host.h"
#include "shell/app.h"
#include "shell/bridge.h"

namespace brimvale::shell {
namespace {

using nlohmann::json;

// An app on the fake host whose invoke handler does whatever the test sets.
struct BridgeFixture : ::testing::Test {
    std::shared_ptr<testing::FakeHost::Shared> shared = std::make_shared<testing::FakeHost::Shared>();
    std::function<void(InvokeRequest&, InvokeResolver&)> behaviour;
    std::vector<InvokeRequest> seen;
    std::optional<App> app;

    void SetUp() override {
        AppBuilder builder(std::make_unique<testing::FakeHost>(shared));
        builder.invoke_handler([this](AppHandle&, InvokeRequest request, InvokeResolver resolver) {
            seen.push_back(request);
            if (behaviour) behaviour(request, resolver);
        });
        auto built = builder.build(build_app_context());
        ASSERT_TRUE(built && *built);
        app.emplace(std::move(**built));
    }

    // Sends one page message and returns every reply it produced.
    std::vector<json> call(const std::string& text, const std::string& label = "island",
                           const std::string& origin = "test://local") {
        std::vector<json> replies;
        shared->events->page_message(label, origin, text, [&](std::string m) { replies.push_back(json::parse(m)); });
        return replies;
    }
};

TEST_F(BridgeFixture, RefusalsAndErrorsAnswerExactlyOnce) {
    behaviour = [](InvokeRequest& r, InvokeResolver& res) { res.reject("Command " + r.cmd + " not found"); };
    struct Case {
        std::string text, label, origin;
        json reply;
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"night_light_set","args":{"enabled":true}})", "island", "test://local",
         {{"id", 1}, {"ok", false}, {"error", "Command night_light_set not allowed by ACL"}}},
        {R"({"id":2,"cmd":"Settings_get","args":{}})", "island", "test://local",
         {{"id", 2}, {"ok", false}, {"error", "Command Settings_get not allowed by ACL"}}},
        {R"({"id":3,"cmd":"settings_get","args":{}})", "island", "https://evil.example",
         {{"id", 3}, {"ok", false}, {"error", "Command settings_get not allowed by ACL"}}},
        {R"({"id":4,"cmd":"settings_get","args":{}})", "overlay", "test://local",
         {{"id", 4}, {"ok", false}, {"error", "Command settings_get not allowed by ACL"}}},
        {R"({"id":5,"cmd":"settings_get","args":{}})", "island", "test://local",
         {{"id", 5}, {"ok", false}, {"error", "Command settings_get not found"}}},
        {R"({"id":"a","args":{}})", "island", "test://local",
         {{"id", "a"}, {"ok", false}, {"error", "invalid request: missing cmd"}}},
    };
    for (const auto& c : cases) {
        auto replies = call(c.text, c.label, c.origin);
        ASSERT_EQ(replies.size(), 1u) << c.text;
        EXPECT_EQ(replies[0], c.reply) << c.text;
    }
    // Only the granted call reached the handler; refusals never do.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cmd, "settings_get");
    EXPECT_EQ(seen[0].window_label, "island");
    EXPECT_EQ(seen[0].origin, "test://local");
}

TEST_F(BridgeFixture, AMessageWithoutAnIdIsDropped) {
    for (const char* text : {"not json", "[1]", R"({"cmd":"settings_get"})"}) EXPECT_TRUE(call(text).empty()) << text;
    EXPECT_TRUE(seen.empty());
}

// `depth` arrays nested inside one another.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(BridgeFixture, DeeplyNestedCallsAreRefusedBeforeAnythingWalksThem) {
    behaviour = [](InvokeRequest&, InvokeResolver& res) { res.resolve(nullptr); };
    const std::string too_deep = "invalid request: nested deeper than 64 levels";
    struct Case {
        std::string text;
        json reply;
    };
    // The call object is one level, `args` the second: 62 arrays inside it are the most allowed.
    const Case cases[] = {
        {R"({"id":1,"cmd":"settings_get","args":{"v":)" + nested(5000) + "}}", {{"id", 1}, {"ok", false}, {"error", too_deep}}},
        {R"({"id":2,"cmd":"no_such_command","args":)" + nested(150000) + "}", {{"id", 2}, {"ok", false}, {"error", too_deep}}},
        {R"({"id":3,"cmd":"event:emit","args":{"event":"x","payload":)" + nested(5000) + "}}",
         {{"id", 3}, {"ok", false}, {"error", too_deep}}},
        {R"({"args":)" + nested(100) + R"(,"id":"late","cmd":"settings_get"})", {{"id", "late"}, {"ok", false}, {"error", too_deep}}},
        {R"({"id":5,"cmd":"settings_get","args":{"v":)" + nested(63) + "}}", {{"id", 5}, {"ok", false}, {"error", too_deep}}},
        {R"({"id":6,"cmd":"settings_get","args":{"v":)" + nested(62) + "}}", {{"id", 6}, {"ok", true}, {"value", nullptr}}},
    };
    for (const auto& c : cases) {
        auto replies = call(c.text);
        ASSERT_EQ(replies.size(), 1u) << c.text.substr(0, 60);
        EXPECT_EQ(replies[0], c.reply) << c.text.substr(0, 60);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(shared->broadcasts.empty());
    // Nested too deep with no readable id: nothing to answer.
    EXPECT_TRUE(call(nested(100000)).empty());
}

TEST_F(BridgeFixture, TheFirstReplyWinsAndADroppedResolverStillAnswers) {
    behaviour = [](InvokeRequest&, InvokeResolver& res) {
        res.resolve(json{{"value", 1}});
        res.reject("too late");
        res.resolve(2);
    };
    auto replies = call(R"({"id":7,"cmd":"settings_get","args":{"key":"mascot_name"}})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (json{{"id", 7}, {"ok", true}, {"value", {{"value", 1}}}}));
    EXPECT_EQ(std::get<json>(seen.back().body), (json{{"key", "mascot_name"}}));

    behaviour = nullptr;  // the handler keeps nothing: the resolver dies unused
    replies = call(R"({"id":8,"cmd":"settings_get","args":{}})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["ok"], false);
}

TEST_F(BridgeFixture, AsyncRepliesArriveLaterFromAnotherThread) {
    std::optional<InvokeResolver> kept;
    behaviour = [&](InvokeRequest&, InvokeResolver& res) { kept = res; };
    std::vector<std::string> replies;
    std::mutex m;
    shared->events->page_message("island", "test://local", R"({"id":9,"cmd":"todos_list"})", [&](std::string r) {
        std::lock_guard lock(m);
        replies.push_back(std::move(r));
    });
    EXPECT_TRUE(replies.empty());
    std::thread([&] { kept->resolve(json::array()); }).join();
    kept.reset();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(json::parse(replies[0]), (json{{"id", 9}, {"ok", true}, {"value", json::array()}}));
}

TEST_F(BridgeFixture, EventCommandsAndEmit) {
    auto first = call(R"({"id":1,"cmd":"event:listen","args":{"event":"clipboard-changed","handler":3}})");
    auto second = call(R"({"id":2,"cmd":"event:listen","args":{"event":"tasks-ran","handler":4}})");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(first[0]["ok"].get<bool>());
    EXPECT_NE(first[0]["value"], second[0]["value"]);  // distinct subscription ids
    auto un = call(R"({"id":3,"cmd":"event:unlisten","args":{"event":"tasks-ran","eventId":1}})");
    EXPECT_EQ(un.at(0), (json{{"id", 3}, {"ok", true}, {"value", nullptr}}));
    auto bad = call(R"({"id":4,"cmd":"event:listen","args":{}})");
    EXPECT_FALSE(bad.at(0)["ok"].get<bool>());
    EXPECT_TRUE(seen.empty());  // the shell answers these itself

    app->handle().emit("assistant-state", "idle");
    ASSERT_EQ(shared->broadcasts.size(), 1u);
    EXPECT_EQ(json::parse(shared->broadcasts[0]), (json{{"event", "assistant-state"}, {"payload", "idle"}}));
}

// A reply is the compact text of the whole message as one tree, member order and replaced invalid
// UTF-8 included, whether its value comes as a tree or as written text.
TEST(ReplyMessage, IsTheCompactTextOfTheWholeMessage) {
    nlohmann::ordered_json record;
    record["zeta"] = 1;
    record["alpha"] = {true, nullptr, 0.5, "x"};
    const json ids[] = {7, -3, "call-\"1\"", ""};
    const nlohmann::ordered_json values[] = {nullptr, 42, "Filo", std::string("bad \xff byte"), record,
                                             nlohmann::ordered_json::array(), 1e300};
    for (const auto& id : ids) {
        for (const bool ok : {true, false}) {
            for (const auto& value : values) {
                nlohmann::ordered_json whole;
                whole["id"] = id;
                whole["ok"] = ok;
                whole[ok ? "value" : "error"] = value;
                const std::string expected = dump_compact(whole);
                EXPECT_EQ(reply_message(id, ok, value), expected);
                EXPECT_EQ(reply_message(id, ok, JsonText(dump_compact(value))), expected);
            }
        }
    }
}

TEST_F(BridgeFixture, SetupFailureEndsTheLoopWithTheFatalCode) {
    AppBuilder builder(std::make_unique<testing::FakeHost>(shared));
    builder.setup([](AppHandle&) -> Result<void, std::string> { return fail(std::string("island window missing")); });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built);
    ::testing::internal::CaptureStderr();
    int code = (*built)->run(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: island window missing\n");
    EXPECT_EQ(code, 101);
}

}  // namespace
}  // namespace brimvale::shell
