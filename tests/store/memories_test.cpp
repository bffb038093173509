#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "store/memories.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;

namespace {

// Opens nothing: every payload stays sealed, as under another user's key.
class RefusingProtector final : public Protector {
public:
    Result<std::vector<std::uint8_t>, ProtectError> protect(std::span<const std::uint8_t> plain) const override {
        return std::vector<std::uint8_t>(plain.begin(), plain.end());
    }
    Result<std::vector<std::uint8_t>, ProtectError> unprotect(std::span<const std::uint8_t>) const override {
        return fail(ProtectError::unprotect_failed);
    }
};

Memory mem(std::int64_t id, std::string text) { return {id, std::move(text), 0, 0}; }

}  // namespace

class Memories : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        store = *opened;
        protector = make_key_file_protector(dir / "key/protector.key");
        clock = std::make_shared<ManualClock>(1'767'225'600'000);
        memories = std::make_shared<MemoryStore>(store, protector, clock, true);
    }
    std::int64_t add(const std::string& text) {
        auto added = memories->memories_add(text);
        EXPECT_TRUE(added) << text;
        return added ? added->id : 0;
    }
    test::TempDir dir;
    StoreHandle store;
    std::shared_ptr<Protector> protector;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<MemoryStore> memories;
};

TEST(MemoryText, CleaningAndRefusals) {
    EXPECT_EQ(*validate_memory_text("  likes   green\ntea  "), "likes green tea");
    EXPECT_EQ(*validate_memory_text(std::string(300, 'a')), std::string(300, 'a'));
    // Counted in characters, not bytes.
    EXPECT_TRUE(validate_memory_text(std::string(299, 'a') + "\xc3\xa9").has_value());

    const std::pair<std::string, MemoryError> refused[] = {
        {"", MemoryError::BadText},
        {" \n\u3000 ", MemoryError::BadText},
        {std::string(301, 'a'), MemoryError::BadText},
        {"tab\there", MemoryError::BadText},
        {"carriage\rreturn", MemoryError::BadText},
        {"bell\x07", MemoryError::BadText},
        {"c1 \xc2\x85 control", MemoryError::BadText},
        {"my PIN CODE is secret", MemoryError::Sensitive},
        {"my iban is on file", MemoryError::Sensitive},
        {"lives near Tibana", MemoryError::Sensitive},
        {"card 4111 1111 1111 1111", MemoryError::Sensitive},
        {"1234567890123", MemoryError::Sensitive},
        {"ÅPASSWORD hint", MemoryError::Sensitive},
    };
    for (const auto& [text, error] : refused) {
        auto r = validate_memory_text(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
    // Hyphens and spaces neither count nor break a run; any other character breaks it.
    EXPECT_TRUE(validate_memory_text("call 555-123-4567 after six"));
    EXPECT_TRUE(validate_memory_text("123456789012x3"));
    EXPECT_FALSE(validate_memory_text("12-34-56-78-90-123"));
    EXPECT_EQ(to_string(MemoryError::Sensitive), "passwords, codes, card or account numbers are never remembered");
}

TEST(MemoryText, QueryMatching) {
    const std::vector<Memory> list = {mem(7, "Prefers metric units"), mem(42, "Has a cat called 7"),
                                      mem(3, "Drinks green tea in the Morning")};
    EXPECT_EQ(memory_matches_query(list, " 42 ")->id, 42);
    EXPECT_EQ(memory_matches_query(list, "+42")->id, 42);
    EXPECT_EQ(memory_matches_query(list, "-7"), std::nullopt);
    EXPECT_EQ(memory_matches_query(list, "7")->id, 7);
    // With no memory of that id the digits are matched as a word.
    EXPECT_EQ(memory_matches_query(std::vector<Memory>{mem(1, "Has a cat called 7")}, "7")->id, 1);
    EXPECT_EQ(memory_matches_query(list, "MORNING green")->id, 3);
    EXPECT_EQ(memory_matches_query(list, "   "), std::nullopt);
    EXPECT_EQ(memory_matches_query(list, "green coffee"), std::nullopt);
    EXPECT_EQ(memory_matches_query(list, "99999999999999999999"), std::nullopt);
}

TEST(MemoryText, PromptBlockStaysWithin4000Characters) {
    EXPECT_EQ(format_memories_prompt({}), "");
    EXPECT_EQ(format_memories_prompt({mem(1, "a"), mem(2, "b")}), std::string(kMemoriesHeading) + "\n- a\n- b");
    EXPECT_EQ(scalar_count(kMemoriesHeading), 164u);
    // 164 + 12 lines of 303 = 3800; a 13th line would pass 4000, and older ones are dropped even if short.
    std::vector<Memory> list;
    for (int i = 0; i < 12; ++i) list.push_back(mem(i, std::string(300, static_cast<char>('a' + i))));
    list.push_back(mem(12, std::string(300, 'z')));
    list.push_back(mem(13, "short"));
    const std::string block = format_memories_prompt(list);
    EXPECT_EQ(scalar_count(block), 3800u);
    EXPECT_EQ(block.find("z"), std::string::npos);
    EXPECT_EQ(block.find("short"), std::string::npos);
    // The exact bound is allowed.
    list = {mem(1, std::string(4000 - 164 - 3, 'x'))};
    EXPECT_EQ(scalar_count(format_memories_prompt(list)), 4000u);
    list = {mem(1, std::string(4000 - 164 - 2, 'x'))};
    EXPECT_EQ(format_memories_prompt(list), std::string(kMemoriesHeading));
}

TEST_F(Memories, SealedAtRestAndListedNewestFirst) {
    const auto first = add("Prefers metric units");
    clock->advance(std::chrono::seconds(5));
    const auto second = add("Walks the dog at seven");
    auto listed = memories->memories_list_all();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, second);
    EXPECT_EQ((*listed)[1].id, first);
    EXPECT_EQ(nlohmann::ordered_json((*listed)[1]).dump(),
              R"({"id":1,"text":"Prefers metric units","created_utc":1767225600,"updated_utc":1767225600})");

    store.close();
    for (const auto* file : {"brimvale.db", "brimvale.db-wal"}) {
        const std::string bytes = test::read_file_bytes(dir / file);
        EXPECT_EQ(bytes.find("metric"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("dog"), std::string::npos) << file;
    }
}

TEST_F(Memories, AddDeduplicatesAndStopsAtCapacity) {
    const auto id = add("Likes Jazz");
    auto again = memories->memories_add("  likes   JAZZ ");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, id);
    EXPECT_EQ(again->text, "Likes Jazz");
    EXPECT_EQ(memories->memories_list_all()->size(), 1u);

    for (int i = 1; i < 200; ++i) add("fact number " + std::to_string(i));
    auto full = memories->memories_add("one too many");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), MemoryError::Full);
    // A duplicate is still answered when full; editing is not limited.
    EXPECT_TRUE(memories->memories_add("likes jazz"));
    EXPECT_TRUE(memories->memories_update(id, "Likes blues"));

    memories->enabled = false;
    EXPECT_EQ(memories->memories_add("anything").error(), MemoryError::Disabled);
}

TEST_F(Memories, UpdateRemoveClear) {
    const auto id = add("Prefers tea");
    clock->advance(std::chrono::seconds(60));
    auto updated = memories->memories_update(id, " Prefers   coffee ");
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, (Memory{id, "Prefers coffee", 1767225600, 1767225660}));
    EXPECT_EQ(memories->memories_update(id + 100, "whatever").error(), MemoryError::NoMatch);
    EXPECT_EQ(memories->memories_update(id, "pin number 12").error(), MemoryError::Sensitive);
    EXPECT_EQ(memories->memories_list_all()->front().text, "Prefers coffee");

    EXPECT_EQ(*memories->memories_remove(id + 100), false);
    EXPECT_EQ(*memories->memories_remove(id), true);
    EXPECT_EQ(*memories->memories_clear(), 0u);
    add("a");
    add("b");
    EXPECT_EQ(*memories->memories_clear(), 2u);
}

TEST_F(Memories, UnreadableRowsAreSkippedNotCounted) {
    add("readable one");
    // A row sealed under another key never opens here.
    auto other = make_key_file_protector(dir / "other/protector.key");
    MemoryStore foreign(store, other, clock, true);
    ASSERT_TRUE(foreign.memories_add("sealed elsewhere"));
    ASSERT_TRUE(store.run([](Connection& c) {
        return c.execute("INSERT INTO memories (payload, created_utc, updated_utc) VALUES (x'00', 1, 1)");
    }));
    auto listed = memories->memories_list_all();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().text, "readable one");
    EXPECT_EQ(*memories->memories_clear(), 3u);

    MemoryStore blind(store, std::make_shared<RefusingProtector>(), clock, true);
    ASSERT_TRUE(blind.memories_add("plain"));
    EXPECT_TRUE(blind.memories_list_all()->empty());
}

TEST_F(Memories, PromptBlockFollowsTheSwitchAndFailures) {
    EXPECT_EQ(memories->memories_prompt_block(), "");
    add("Prefers metric units");
    EXPECT_EQ(memories->memories_prompt_block(), std::string(kMemoriesHeading) + "\n- Prefers metric units");
    memories->enabled = false;
    EXPECT_EQ(memories->memories_prompt_block(), "");
    EXPECT_EQ(memories->memories_list_all()->size(), 1u);
    memories->enabled = true;
    store.close();
    EXPECT_EQ(memories->memories_prompt_block(), "");
    EXPECT_EQ(memories->memories_list_all().error(), MemoryError::NotSaved);
    EXPECT_EQ(memories->memories_add("new").error(), MemoryError::NotSaved);
    EXPECT_EQ(memories->memories_clear().error(), MemoryError::NotSaved);
}

TEST_F(Memories, SwitchReadAtStart) {
    EXPECT_TRUE(memory_enabled_at_startup(store));
    for (const auto& [value, on] : {std::pair{"0", false}, {"1", true}, {"no", true}, {"", true}}) {
        ASSERT_TRUE(settings_set_value(store, "memory_enabled", value));
        EXPECT_EQ(memory_enabled_at_startup(store), on) << value;
    }
    store.close();
    EXPECT_TRUE(memory_enabled_at_startup(store));
}
