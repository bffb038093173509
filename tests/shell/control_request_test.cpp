#include "shell/harness/control_request.h"

#include <gtest/gtest.h>

#include <string>

namespace brimvale::shell::harness {
namespace {

// The reply the harness sends for a message it refuses, as raw text.
std::string refusal(std::string_view text) {
    auto request = read_control_request(text);
    if (request) return "accepted " + request->op;
    return dump_compact(control_reply(request.error().id, false, request.error().error));
}

TEST(ControlRequest, RefusalsKeepTheIdWhenOneCanBeFound) {
    const std::string deep = R"({"id":"d","op":"quit","x":)" + std::string(80, '[') + std::string(80, ']') + "}";
    struct Case {
        std::string text;
        std::string reply;
    } cases[] = {
        {"", R"({"error":"invalid control request","ok":false})"},
        {"not json", R"({"error":"invalid control request","ok":false})"},
        {"[1,2]", R"({"error":"invalid control request","ok":false})"},
        {R"({"id":3})", R"({"error":"invalid control request","id":3,"ok":false})"},
        {R"({"id":3,"op":7})", R"({"error":"invalid control request","id":3,"ok":false})"},
        {R"({"id":{"x":1},"op":null})", R"({"error":"invalid control request","ok":false})"},
        {deep, R"({"error":"invalid control request: nested deeper than 64 levels","id":"d","ok":false})"},
        {R"({"id":true,"op":"quit"})", "accepted quit"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.reply) << c.text.substr(0, 40);
}

TEST(ControlRequest, AcceptedRequestCarriesItsFields) {
    auto request = read_control_request(R"({"op":"mic_feed","id":"a","paced":false})");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->op, "mic_feed");
    EXPECT_EQ(request->id, "a");
    EXPECT_EQ(request->fields.at("paced"), false);
    EXPECT_EQ(dump_compact(control_reply(request->id, true, 5)), R"({"id":"a","ok":true,"value":5})");
}

}  // namespace
}  // namespace brimvale::shell::harness
