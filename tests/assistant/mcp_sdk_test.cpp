// The web-search client against a server built on the official MCP TypeScript SDK (Streamable HTTP
// with sessions and event-stream answers), started with Node for this test.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "assistant/mcp_search.h"
#include "support/process.h"

using namespace brimvale;
using namespace brimvale::assistant;
using namespace std::chrono_literals;

namespace {

class SdkServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.started());
        auto line = m_server.read_line(60s);
        ASSERT_TRUE(line) << "the SDK server did not start";
        const auto ready = nlohmann::json::parse(*line);
        m_endpoint = "http://127.0.0.1:" + std::to_string(ready["port"].get<int>()) + "/mcp";
    }
    void TearDown() override {
        m_server.close_stdin();
        m_server.wait(10s);
    }
    brimvale::testing::ChildProcess m_server{std::vector<std::string>{BRIMVALE_NODE, BRIMVALE_MCP_SDK_SERVER}};
    std::string m_endpoint;
};

}  // namespace

TEST_F(SdkServer, SearchesThroughASessionItOpens) {
    auto client = new_web_search_client(m_endpoint);
    auto found = client->search_web("find the answer", "meaning of life");
    ASSERT_TRUE(found) << search_error_name(found.error());
    EXPECT_EQ(*found, "Result 1 for meaning of life: the answer is 42.\nobjective=find the answer session=" +
                          client->client_id() + " model=brimvale");
    ASSERT_TRUE(client->session());
    const auto session = *client->session();

    // The session stays: a second search reuses it.
    EXPECT_TRUE(client->search_web("again", "meaning of life"));
    EXPECT_EQ(client->session(), session);
}

TEST_F(SdkServer, ToolErrorsAndEmptyResults) {
    auto client = new_web_search_client(m_endpoint);
    EXPECT_EQ(client->search_web("o", "over quota").error(), SearchError::Busy);
    EXPECT_EQ(client->search_web("o", "broken upstream").error(), SearchError::Unreachable);
    EXPECT_EQ(client->search_web("o", "nothing here").error(), SearchError::NoResult);
}

TEST_F(SdkServer, ASessionTheServerForgotIsOpenedAgain) {
    auto first = new_web_search_client(m_endpoint);
    ASSERT_TRUE(first->search_web("o", "q"));
    // A second client has no session: its first call is refused and it opens its own.
    auto second = new_web_search_client(m_endpoint);
    ASSERT_TRUE(second->search_web("o", "q"));
    EXPECT_NE(first->session(), second->session());
}
