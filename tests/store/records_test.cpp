#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/migrations.h"
#include "store/records.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;

class Records : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        store = *opened;
    }
    void exec(const std::string& sql) {
        ASSERT_TRUE(store.run([&](Connection& c) { return c.execute_script(sql); })) << sql;
    }
    template <class Decode>
    auto list(const std::string& sql, Decode decode) {
        return store.run([&](Connection& c) -> decltype(collect_rows(std::declval<Statement&>(), decode)) {
            BRIMVALE_TRY(auto stmt, c.prepare(sql));
            return collect_rows(stmt, decode);
        });
    }
    test::TempDir dir;
    StoreHandle store;
};

TEST_F(Records, TodosInListOrderWithTheirJson) {
    const std::string sql =
        "SELECT id, title, done, created_utc, completed_utc FROM todos ORDER BY done ASC, created_utc DESC, id DESC";
    EXPECT_EQ(list(sql, decode_todo)->size(), 0u);
    exec("INSERT INTO todos (title, done, created_utc, completed_utc) VALUES ('old', 2, 5, 9);"
         "INSERT INTO todos (title, created_utc) VALUES ('milk \"2%\"', 10);");
    auto todos = list(sql, decode_todo);
    ASSERT_TRUE(todos);
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& t : *todos) array.push_back(serialize_todo(t));
    EXPECT_EQ(array.dump(),
              R"([{"id":2,"title":"milk \"2%\"","done":false,"created_utc":10,"completed_utc":null},)"
              R"({"id":1,"title":"old","done":true,"created_utc":5,"completed_utc":9}])");
}

TEST_F(Records, UsageAndMemoriesDecodeByName) {
    exec("INSERT INTO launcher_usage (app_id, starred) VALUES ('calc', 2);"
         "INSERT INTO memories (payload, created_utc, updated_utc) VALUES (x'0102', 1, 2);");
    auto usage = list("SELECT starred, last_launch_utc, launches, app_id FROM launcher_usage", decode_launcher_usage);
    ASSERT_TRUE(usage);
    ASSERT_EQ(usage->size(), 1u);
    EXPECT_EQ((*usage)[0].app_id, "calc");
    EXPECT_EQ((*usage)[0].launches, 0);
    EXPECT_EQ((*usage)[0].last_launch_utc, 0);
    EXPECT_TRUE((*usage)[0].starred);
    auto memories = list("SELECT id, payload, created_utc, updated_utc FROM memories", decode_stored_memory);
    ASSERT_TRUE(memories);
    EXPECT_EQ((*memories)[0].payload, (Bytes{1, 2}));
}

TEST_F(Records, BadRowsFailTheWholeListing) {
    exec("INSERT INTO todos (title, created_utc) VALUES ('a', 1);");
    const std::pair<std::string, std::string> cases[] = {
        {"SELECT id, title, done, created_utc FROM todos", "no column found for name: completed_utc"},
        {"SELECT id, NULL AS title, done, created_utc, completed_utc FROM todos",
         "error occurred while decoding column title: unexpected null; try decoding as an optional"},
        {"SELECT id, 7 AS title, done, created_utc, completed_utc FROM todos",
         "error occurred while decoding column title: mismatched types; expected TEXT, found INTEGER"},
        {"SELECT id, title, 'yes' AS done, created_utc, completed_utc FROM todos",
         "error occurred while decoding column done: mismatched types; expected INTEGER, found TEXT"},
    };
    for (const auto& [sql, message] : cases) {
        auto r = list(sql, decode_todo);
        ASSERT_FALSE(r) << sql;
        EXPECT_EQ(database_error_to_string(r.error()), message);
    }
}
