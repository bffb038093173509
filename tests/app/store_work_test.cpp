// Store work through the dispatcher: a burst of it waits in the store's own queue, so the task pool
// stays at the store's few connections however deep the queue, and every call is answered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "command_test_support.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "store/temp_dir.h"

using namespace brimvale;
using namespace brimvale::app;
using brimvale::shell::InvokeRequest;
using brimvale::shell::InvokeResolver;
using brimvale::shell::StateRegistry;
using brimvale::app::testing::made_up;
using nlohmann::json;

namespace {

struct Replies {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> failures;
    std::size_t answered = 0;

    InvokeResolver resolver() {
        return InvokeResolver([this](bool ok, shell::ReplyValue value) {
            std::lock_guard lock(mutex);
            ++answered;
            if (!ok) failures.push_back(std::get<nlohmann::ordered_json>(value).get<std::string>());
            changed.notify_all();
        });
    }
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answered >= count; });
    }
};

class StoreWork : public ::testing::Test {
protected:
    void SetUp() override {
        store::PoolOptions options;
        options.max_connections = 2;
        auto opened = store::open_store(m_dir / "brimvale.db", store::embedded_migrations(), options);
        ASSERT_TRUE(opened);
        m_store = std::make_shared<store::StoreHandle>(*opened);
        m_states.manage(m_store);
        m_table.add(store_work(command(
            made_up("note_put"), Mode::async,
            [](const store::StoreHandle& s, const std::string& value) { return store::settings_set_value(s, "note", value); },
            state<store::StoreHandle>("pool"), arg<std::string>("value"))));
    }
    void TearDown() override {
        if (m_runtime) m_runtime->shutdown();
    }

    void put(int i, Replies& replies) {
        invoke_handler(m_table, m_states, *m_runtime, InvokeRequest{"note_put", json{{"value", std::to_string(i)}}, "island", ""},
                       replies.resolver());
    }

    test::TempDir m_dir;
    std::shared_ptr<store::StoreHandle> m_store;
    StateRegistry m_states;
    CommandTable m_table;
    std::shared_ptr<Runtime> m_runtime = Runtime::create();
};

TEST_F(StoreWork, ADeepQueueHoldsNoThreadAndEveryCallIsAnswered) {
    // Both turns held here: the burst can only queue.
    std::vector<store::StoreTurn> held;
    for (int i = 0; i < 2; ++i)
        m_store->take_turn([&](Result<store::StoreTurn, store::DatabaseError> turn) { held.push_back(std::move(*turn)); });
    ASSERT_EQ(held.size(), 2u);
    const std::size_t threads_before = m_runtime->pool_threads();

    constexpr int burst = 2000;
    Replies replies;
    for (int i = 0; i < burst; ++i) put(i, replies);
    EXPECT_EQ(m_runtime->pool_threads(), threads_before);
    {
        std::lock_guard lock(replies.mutex);
        EXPECT_EQ(replies.answered, 0u);
    }

    held.clear();
    replies.wait_for(burst);
    EXPECT_TRUE(replies.failures.empty()) << replies.failures.front();
    // A few threads at the hand-overs between turns, never one a queued call: without the store's
    // queue the burst holds a thread each.
    EXPECT_LE(m_runtime->pool_threads(), threads_before + 16);
    EXPECT_TRUE(store::settings_get_value(*m_store, "note").value());
}

TEST_F(StoreWork, WorkStillQueuedAtCloseIsToldSo) {
    std::vector<store::StoreTurn> held;
    for (int i = 0; i < 2; ++i)
        m_store->take_turn([&](Result<store::StoreTurn, store::DatabaseError> turn) { held.push_back(std::move(*turn)); });
    Replies replies;
    for (int i = 0; i < 10; ++i) put(i, replies);
    m_store->close();
    replies.wait_for(10);
    ASSERT_EQ(replies.failures.size(), 10u);
    EXPECT_EQ(replies.failures.front(), "attempted to acquire a connection on a closed pool");
}

// With the runtime stopped, a turn that comes free still answers the call it was for.
TEST_F(StoreWork, ATurnFreedAfterTheRuntimeStoppedAnswersItsCall) {
    std::vector<store::StoreTurn> held;
    for (int i = 0; i < 2; ++i)
        m_store->take_turn([&](Result<store::StoreTurn, store::DatabaseError> turn) { held.push_back(std::move(*turn)); });
    Replies replies;
    for (int i = 0; i < 3; ++i) put(i, replies);
    m_runtime->shutdown();
    held.clear();
    replies.wait_for(3);
    EXPECT_EQ(replies.failures.size(), 3u);
}

}  // namespace
