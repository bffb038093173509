// The key check against a loopback stand-in for the Gemini REST API over TLS.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "assistant/api_key_check.h"
#include "net/net_fixture.h"
#include "peers/gemini_rest_peer.h"
#include "store/migrations.h"
#include "store/secrets.h"

using namespace brimvale;
using namespace brimvale::assistant;
using brimvale::net::testing::ManualTime;

namespace {

const std::string kKey = "AIzaSyD-example_key.0123456789";

class KeyCheck : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir);
        auto opened = store::open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        pool = *opened;
        secrets = std::make_shared<store::SecretStore>(pool, store::make_key_file_protector(dir / "protector.key"));
        target = {peer.base_url(), net::testing::trusting_tls(), time.net};
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    Result<std::string, std::string> check_text() {
        auto r = gemini_check_key(*runtime, *secrets, target);
        if (!r) return fail(r.error());
        return r->dump();
    }

    std::filesystem::path dir =
        net::testing::scratch(std::string("key_check_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    peers::GeminiRestPeer peer{net::testing::pki().loopback_server()};
    ManualTime time;
    std::shared_ptr<Runtime> runtime = Runtime::create({.workers = 1, .blocking_threads = 2});
    store::StoreHandle pool;
    std::shared_ptr<store::SecretStore> secrets;
    KeyCheckTarget target;
};

}  // namespace

TEST_F(KeyCheck, StatusesSortIntoOutcomes) {
    const std::pair<int, KeyCheckOutcome> cases[] = {
        {200, KeyCheckOutcome::valid},       {204, KeyCheckOutcome::valid},       {400, KeyCheckOutcome::invalid},
        {401, KeyCheckOutcome::invalid},     {403, KeyCheckOutcome::invalid},     {402, KeyCheckOutcome::unreachable},
        {404, KeyCheckOutcome::unreachable}, {429, KeyCheckOutcome::rate_limited}, {500, KeyCheckOutcome::unreachable},
        {301, KeyCheckOutcome::unreachable},
    };
    for (const auto& [status, outcome] : cases) {
        peer.answer_key(kKey, status);
        EXPECT_EQ(check_gemini_key(target, kKey), outcome) << status;
    }
    EXPECT_EQ(key_check_result_json(KeyCheckOutcome::rate_limited).dump(),
              R"({"outcome":"rate_limited","message":"The key looks valid, but its free quota is used up for now."})");
}

TEST_F(KeyCheck, TheProbeCarriesTheKeyOnlyInItsHeader) {
    ASSERT_TRUE(secret_save(*secrets, store::SecretName::gemini_api_key, kKey));
    peer.answer_key(kKey, 200);
    EXPECT_EQ(*check_text(), R"({"outcome":"valid","message":"The key works."})");
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1beta/models?pageSize=1");
    EXPECT_EQ(requests[0].header("x-goog-api-key"), kKey);
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("user-agent"), "Brimvale/0.1");
    EXPECT_TRUE(requests[0].body.empty());

    peer.answer_key(kKey, 401);
    auto refused = check_text();
    EXPECT_EQ(*refused,
              R"({"outcome":"invalid","message":"Google did not accept this key. Check that it was copied completely and that the Generative Language API is allowed for it."})");
    EXPECT_EQ(refused->find(kKey), std::string::npos);
}

TEST_F(KeyCheck, NoKeyOrAnUnreadableStore) {
    EXPECT_EQ(check_text().error(), "no key is saved yet");
    EXPECT_TRUE(peer.requests().empty());

    ASSERT_TRUE(secret_save(*secrets, store::SecretName::gemini_api_key, kKey));
    store::SecretStore other(pool, store::make_key_file_protector(dir / "other.key"));
    EXPECT_EQ(gemini_check_key(*runtime, other, target).error(), "could not protect the key");
    pool.close();
    EXPECT_EQ(check_text().error(), "database error");
}

TEST_F(KeyCheck, AStalledOrMissingServiceIsUnreachable) {
    peer.stall(true);
    auto call = std::async(std::launch::async, [&] { return check_gemini_key(target, kKey); });
    ASSERT_TRUE(peer.wait_for_requests(1));
    auto moved = time.advance_until(call, std::chrono::seconds(60), std::chrono::seconds(8));
    EXPECT_EQ(call.get(), KeyCheckOutcome::unreachable);
    EXPECT_GE(moved.count(), 8);
    EXPECT_LE(moved.count(), 10);

    EXPECT_EQ(check_gemini_key({"https://127.0.0.1:1", net::testing::trusting_tls(), time.net}, kKey),
              KeyCheckOutcome::unreachable);
    // Without the test CA the peer's certificate is refused.
    EXPECT_EQ(check_gemini_key({peer.base_url(), nullptr, time.net}, kKey), KeyCheckOutcome::unreachable);
    // A key no header may hold is never sent.
    EXPECT_FALSE(probe_gemini_key(peer.base_url(), "bad\r\nX-Evil: 1"));
    EXPECT_EQ(check_gemini_key(target, "bad\r\nX-Evil: 1"), KeyCheckOutcome::unreachable);
}
