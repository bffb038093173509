// The dispatcher and the binding of typed bodies, exercised with rows made for these tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/command_catalogue.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "command_test_support.h"

using namespace brimvale;
using namespace brimvale::app;
using brimvale::shell::InvokeBody;
using brimvale::shell::InvokeRequest;
using brimvale::shell::InvokeResolver;
using brimvale::shell::StateRegistry;
using brimvale::app::testing::made_up;
using brimvale::app::testing::reply_tree;
using nlohmann::json;

namespace {

enum class Fruit { apple, pear, plum };
NLOHMANN_JSON_SERIALIZE_ENUM(Fruit, {{Fruit::apple, "apple"}, {Fruit::pear, "pear"}, {Fruit::plum, "plum"}})

struct Point {
    std::int64_t x = 0;
    std::optional<std::string> label;
};

void to_json(nlohmann::ordered_json& out, const Point& p) {
    out = nlohmann::ordered_json{{"x", p.x}, {"label", p.label ? nlohmann::ordered_json(*p.label) : nullptr}};
}

// Serialising this record fails, as a broken serialiser would.
struct Unprintable {};
void to_json(nlohmann::ordered_json& out, const Unprintable&) {
    out = nlohmann::ordered_json(5);
    out["x"] = 1;  // throws: a number has no members
}

// A record that writes its own text; a name of "!" makes the writer fail.
struct Tag {
    std::string name;
};
void to_json(nlohmann::ordered_json& out, const Tag& t) { out = nlohmann::ordered_json{{"name", t.name}}; }
void append_json(std::string& out, const Tag& t) {
    if (t.name == "!") throw std::runtime_error("tag not writable");
    out += R"({"name":)";
    append_json_string(out, t.name);
    out += '}';
}

// Stand-ins for shared state objects; named as the catalogue names them.
struct FakeClipboardHistory {
    std::atomic<int> cleared{0};
};
struct StoreHandle {};

}  // namespace

template <>
struct brimvale::app::ArgConvert<Fruit> {
    static std::string type_name() { return "Fruit"; }
    static Result<Fruit> from_json(const json& v) {
        static constexpr EnumText<Fruit> texts[] = {{"apple", Fruit::apple}, {"pear", Fruit::pear}, {"plum", Fruit::plum}};
        return convert_enum(v, texts);
    }
};

template <>
struct brimvale::app::ArgConvert<Point> {
    static std::string type_name() { return "Point"; }
    static Result<Point> from_json(const json& v) {
        BRIMVALE_TRY_VOID(expect_object(v, "Point"));
        BRIMVALE_TRY(auto x, read_field<std::int64_t>(v, "x"));
        BRIMVALE_TRY(auto label, read_field<std::optional<std::string>>(v, "label"));
        return Point{x, std::move(label)};
    }
};

namespace {

struct Reply {
    bool ok = false;
    json value;
    std::thread::id thread;
};

template <class T>
CommandRow echo_row(std::string_view name) {
    return command(made_up(name), Mode::sync, [](T value) { return Result<T>(std::move(value)); }, arg<T>("value"));
}

class Dispatch : public ::testing::Test {
protected:
    Dispatch() {
        table.add(echo_row<bool>("echo_flag"));
        table.add(echo_row<std::string>("echo_text"));
        table.add(echo_row<std::int64_t>("echo_i64"));
        table.add(echo_row<std::uint64_t>("echo_u64"));
        table.add(echo_row<float>("echo_f32"));
        table.add(echo_row<std::optional<std::string>>("echo_opt_text"));
        table.add(echo_row<std::vector<std::string>>("echo_text_list"));
        table.add(echo_row<Fruit>("echo_fruit"));
        table.add(echo_row<Point>("echo_point"));
        table.add(command(
            "clipboard_clear", Mode::async,
            [](std::shared_ptr<FakeClipboardHistory> history, bool include_pinned) -> Result<void> {
                history->cleared += include_pinned ? 2 : 1;
                return {};
            },
            state<FakeClipboardHistory>("history"), arg<bool>("includePinned")));
        table.add(command(
            made_up("pair_args"), Mode::sync, [](Fruit, bool on, std::optional<std::string>) { return on; },
            arg<Fruit>("name"), arg<bool>("on"), arg<std::optional<std::string>>("password")));
    }

    ~Dispatch() override { runtime->shutdown(); }

    // Sends one call as the shell would; `sync_reply` tells whether it was answered before the
    // dispatcher returned.
    std::future<Reply> send(std::string cmd, InvokeBody body, bool* handled = nullptr, bool* sync_reply = nullptr) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        InvokeResolver reply([promise, this](bool ok, brimvale::shell::ReplyValue written) {
            json value = reply_tree(std::move(written));
            {
                std::lock_guard lock(m_order_mutex);
                m_order.push_back(ok ? value.dump() : value.get<std::string>());
            }
            promise->set_value(Reply{ok, std::move(value), std::this_thread::get_id()});
        });
        InvokeRequest request{std::move(cmd), std::move(body), "island", "brimvale://localhost"};
        bool was_handled = invoke_handler(table, states, *runtime, std::move(request), reply);
        if (handled) *handled = was_handled;
        if (sync_reply) *sync_reply = reply.replied();
        return future;
    }

    Reply call(std::string cmd, json args) { return send(std::move(cmd), std::move(args)).get(); }

    std::vector<std::string> order() {
        std::lock_guard lock(m_order_mutex);
        return m_order;
    }

    CommandTable table;
    StateRegistry states;
    std::shared_ptr<Runtime> runtime = Runtime::create({.workers = 2, .blocking_threads = 1});

private:
    std::mutex m_order_mutex;
    std::vector<std::string> m_order;
};

std::string refusal(std::string_view cmd, std::string_view mismatch) {
    return "invalid args `value` for command `" + std::string(cmd) + "`: " + std::string(mismatch);
}

TEST_F(Dispatch, EachArgumentTypeAcceptsAndRefusesAsDocumented) {
    struct Case {
        const char* cmd;
        const char* input;  // JSON text of the `value` argument
        std::optional<json> accepted;
        std::string refused;  // the mismatch part of the refusal text
    };
    const std::vector<Case> cases = {
        {"echo_flag", "true", json(true), ""},
        {"echo_flag", "false", json(false), ""},
        {"echo_flag", "0", std::nullopt, "invalid type: integer `0`, expected a boolean"},
        {"echo_flag", "1", std::nullopt, "invalid type: integer `1`, expected a boolean"},
        {"echo_flag", R"("true")", std::nullopt, "invalid type: string \"true\", expected a boolean"},
        {"echo_text", R"("")", json(""), ""},
        {"echo_text", "5", std::nullopt, "invalid type: integer `5`, expected a string"},
        {"echo_text", "null", std::nullopt, "invalid type: null, expected a string"},
        {"echo_i64", "-9223372036854775808", json(INT64_MIN), ""},
        {"echo_i64", "9223372036854775807", json(INT64_MAX), ""},
        {"echo_i64", "-1", json(-1), ""},
        {"echo_i64", "3.0", std::nullopt, "invalid type: floating point `3.0`, expected i64"},
        {"echo_i64", R"("3")", std::nullopt, "invalid type: string \"3\", expected i64"},
        {"echo_i64", "9223372036854775808", std::nullopt, "invalid value: integer `9223372036854775808`, expected i64"},
        {"echo_i64", "1e30", std::nullopt, "invalid type: floating point `1e+30`, expected i64"},
        {"echo_u64", "18446744073709551615", json(UINT64_MAX), ""},
        {"echo_u64", "300", json(300), ""},
        {"echo_u64", "-5", std::nullopt, "invalid value: integer `-5`, expected u64"},
        {"echo_u64", "300.5", std::nullopt, "invalid type: floating point `300.5`, expected u64"},
        {"echo_u64", "18446744073709551616", std::nullopt, "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"echo_f32", "1", json(1.0), ""},
        {"echo_f32", "0.1", json(0.1), ""},  // sent back in its shortest form
        {"echo_f32", "-2", json(-2.0), ""},
        {"echo_f32", R"("1")", std::nullopt, "invalid type: string \"1\", expected f32"},
        {"echo_f32", "false", std::nullopt, "invalid type: boolean `false`, expected f32"},
        {"echo_opt_text", "null", json(nullptr), ""},
        {"echo_opt_text", R"("x")", json("x"), ""},
        {"echo_opt_text", "7", std::nullopt, "invalid type: integer `7`, expected a string"},
        {"echo_text_list", "[]", json::array(), ""},
        {"echo_text_list", R"(["a","b"])", json({"a", "b"}), ""},
        {"echo_text_list", R"(["a",1])", std::nullopt, "invalid type: integer `1`, expected a string"},
        {"echo_text_list", R"("a")", std::nullopt, "invalid type: string \"a\", expected a sequence"},
        {"echo_fruit", R"("pear")", json("pear"), ""},
        {"echo_fruit", R"("Pear")", std::nullopt, "unknown variant `Pear`, expected one of `apple`, `pear`, `plum`"},
        {"echo_fruit", "0", std::nullopt, "invalid type: integer `0`, expected a snake_case text"},
        {"echo_fruit", R"({"plum":null})", json("plum"), ""},
        {"echo_fruit", R"({"Plum":null})", std::nullopt, "unknown variant `Plum`, expected one of `apple`, `pear`, `plum`"},
        {"echo_fruit", R"({"plum":0})", std::nullopt, "invalid type: integer `0`, expected unit variant"},
        {"echo_fruit", R"({"plum":{}})", std::nullopt, "invalid type: map, expected unit variant"},
        {"echo_fruit", R"({"plum":null,"pear":null})", std::nullopt, "invalid value: map, expected map with a single key"},
        {"echo_fruit", "{}", std::nullopt, "invalid value: map, expected map with a single key"},
        {"echo_fruit", R"(["plum"])", std::nullopt, "invalid type: sequence, expected a snake_case text"},
        {"echo_point", R"({"x":4})", json({{"x", 4}, {"label", nullptr}}), ""},
        {"echo_point", R"({"x":4,"label":"a","extra":true})", json({{"x", 4}, {"label", "a"}}), ""},
        {"echo_point", R"({"label":"a"})", std::nullopt, "missing field `x`"},
        {"echo_point", R"({"x":"4"})", std::nullopt, "invalid type: string \"4\", expected i64"},
        {"echo_point", "[4]", std::nullopt, "invalid type: sequence, expected struct Point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.input);
        auto reply = call(c.cmd, json{{"value", json::parse(c.input)}});
        if (c.accepted) {
            ASSERT_TRUE(reply.ok) << reply.value;
            if (c.accepted->is_number_float()) {
                EXPECT_EQ(reply.value.get<double>(), c.accepted->get<double>());
            } else {
                EXPECT_EQ(reply.value, *c.accepted);
            }
        } else {
            ASSERT_FALSE(reply.ok) << reply.value;
            EXPECT_EQ(reply.value, refusal(c.cmd, c.refused));
        }
    }
}

TEST_F(Dispatch, FloatsBeyondRangeRoundToInfinityOrTheLargestFloat) {
    EXPECT_EQ(ArgConvert<float>::from_json(json(1e300)).value(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ArgConvert<float>::from_json(json(-1e300)).value(), -std::numeric_limits<float>::infinity());
    const double just_over = static_cast<double>(std::numeric_limits<float>::max()) * (1 + 1e-12);
    EXPECT_EQ(ArgConvert<float>::from_json(json(just_over)).value(), std::numeric_limits<float>::max());
}

TEST_F(Dispatch, MissingRequiredKeysAreRefusedKeyByKeyAndOptionalOnesGiveNone) {
    const json full = {{"name", "apple"}, {"on", true}, {"password", "pw"}};
    for (const char* key : {"name", "on"}) {
        json args = full;
        args.erase(key);
        auto reply = call("pair_args", args);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "invalid args `" + std::string(key) +
                                   "` for command `pair_args`: command pair_args missing required key " + key);
    }
    json without_password = full;
    without_password.erase("password");
    EXPECT_TRUE(call("pair_args", without_password).ok);
    EXPECT_TRUE(call("echo_opt_text", json::object()).ok);
    EXPECT_EQ(call("echo_opt_text", json::object()).value, json(nullptr));

    // Arguments that are not an object have no keys.
    EXPECT_EQ(call("echo_flag", json::array({true})).value,
              "invalid args `value` for command `echo_flag`: command echo_flag missing required key value");
}

TEST_F(Dispatch, RefusedExtractionSkipsTheBody) {
    auto history = std::make_shared<FakeClipboardHistory>();
    states.manage(history);
    auto reply = call("clipboard_clear", json::object());
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.value,
              "invalid args `includePinned` for command `clipboard_clear`: command clipboard_clear missing required "
              "key includePinned");
    EXPECT_EQ(call("clipboard_clear", json{{"includePinned", 1}}).value,
              "invalid args `includePinned` for command `clipboard_clear`: invalid type: integer `1`, expected a "
              "boolean");
    EXPECT_EQ(history->cleared.load(), 0);

    // Extra keys are ignored.
    auto ok = call("clipboard_clear", json{{"includePinned", true}, {"id", 3}, {"unrelated", "x"}});
    ASSERT_TRUE(ok.ok) << ok.value;
    EXPECT_EQ(ok.value, json(nullptr));
    EXPECT_EQ(history->cleared.load(), 2);

    // A body may also take the state object by reference.
    table.add(command(made_up("history_count"), Mode::sync, [](const FakeClipboardHistory& h) { return h.cleared.load(); },
                      state<FakeClipboardHistory>("history")));
    EXPECT_EQ(call("history_count", json::object()).value, 2);
}

TEST_F(Dispatch, MissingStateIsRefusedBeforeAnyArgument) {
    auto reply = call("clipboard_clear", json::object());
    ASSERT_FALSE(reply.ok);
    const auto text = reply.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("state not managed for field `history` on command `clipboard_clear`. ")) << text;
}

TEST_F(Dispatch, TheApplicationHandleReachesBodiesThatTakeIt) {
    table.add(command(made_up("app_and_flag"), Mode::async, [](shell::AppHandle, bool on) { return on; }, app_handle(),
                      arg<bool>("on")));
    shell::AppHandle app(nullptr);
    auto promise = std::make_shared<std::promise<json>>();
    auto future = promise->get_future();
    invoke_handler(table, states, *runtime, InvokeRequest{"app_and_flag", json{{"on", true}}, "island", ""},
                   InvokeResolver([promise](bool, brimvale::shell::ReplyValue v) { promise->set_value(reply_tree(std::move(v))); }), &app);
    EXPECT_EQ(future.get(), true);

    auto without = call("app_and_flag", json{{"on", true}});
    ASSERT_FALSE(without.ok);
    EXPECT_TRUE(without.value.get<std::string>().starts_with("state not managed for field `app` on command `app_and_flag`"));
}

TEST_F(Dispatch, BytesPayloadIsRefusedForArgumentsOnly) {
    table.add(command(made_up("no_args_cmd"), Mode::sync, [] { return Result<int>(7); }));
    auto bytes = std::vector<std::uint8_t>{1, 2, 3};
    auto refused = send("echo_flag", bytes).get();
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              "invalid args `value` for command `echo_flag`: command echo_flag expected a value for key value but "
              "the IPC call used a bytes payload");
    auto plain = send("no_args_cmd", bytes).get();
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.value, 7);
}

TEST_F(Dispatch, NamesMatchExactlyOrAreNotFound) {
    const std::vector<std::string> misses = {"Echo_flag", "ECHO_FLAG", "echo_flag ", " echo_flag", "echo_fla",
                                             "echo_flagx", "", "echo", std::string(30, 'e')};
    for (const auto& name : misses) {
        SCOPED_TRACE("'" + name + "'");
        bool handled = true;
        auto reply = send(name, json{{"value", true}}, &handled).get();
        EXPECT_FALSE(handled);
        ASSERT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "Command " + name + " not found");
    }
    bool handled = false;
    EXPECT_TRUE(send("echo_flag", json{{"value", true}}, &handled).get().ok);
    EXPECT_TRUE(handled);
}

TEST_F(Dispatch, BodyResultsBecomeRepliesOrMessages) {
    struct WithMessage {
        std::string message;
    };
    table.add(command(made_up("fails_text"), Mode::sync, [] { return Result<int>(fail(std::string("item not found"))); }));
    table.add(command(made_up("fails_message"), Mode::sync,
                      [] { return Result<int, WithMessage>(std::unexpected(WithMessage{"database error"})); }));
    table.add(command(made_up("fails_text_error"), Mode::sync,
                      [] { return Result<void, TextError>(std::unexpected(TextError{"value too long"})); }));
    table.add(command(made_up("returns_none"), Mode::sync, [] { return Result<std::optional<int>>(std::nullopt); }));
    table.add(command(made_up("returns_void"), Mode::sync, [] {}));
    table.add(command(made_up("returns_unprintable"), Mode::sync, [] { return Result<Unprintable>(Unprintable{}); }));

    struct Case {
        const char* cmd;
        bool ok;
        json value;
    };
    const std::vector<Case> cases = {
        {"fails_text", false, "item not found"},
        {"fails_message", false, "database error"},
        {"fails_text_error", false, "value too long"},
        {"returns_none", true, nullptr},
        {"returns_void", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        auto reply = call(c.cmd, json::object());
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.value, c.value);
    }
    auto unprintable = call("returns_unprintable", json::object());
    ASSERT_FALSE(unprintable.ok);
    EXPECT_NE(unprintable.value.get<std::string>().find("cannot use operator[]"), std::string::npos)
        << unprintable.value;
}

// A list of records that write their own text is answered with that text; anything else as a tree.
TEST_F(Dispatch, ListsOfSelfWritingRecordsAreAnsweredAsText) {
    table.add(command(made_up("list_tags"), Mode::sync, [](std::vector<std::string> names) {
        std::vector<Tag> tags;
        for (auto& name : names) tags.push_back({std::move(name)});
        return tags;
    }, arg<std::vector<std::string>>("value")));
    table.add(command(made_up("single_tag"), Mode::sync, [] { return Tag{"solo"}; }));
    auto raw = [&](const std::string& cmd, json args) {
        std::optional<std::pair<bool, brimvale::shell::ReplyValue>> got;
        invoke_handler(table, states, *runtime, InvokeRequest{cmd, std::move(args), "island", ""},
                       InvokeResolver([&](bool ok, brimvale::shell::ReplyValue v) { got.emplace(ok, std::move(v)); }));
        return std::move(got).value();
    };
    struct Case {
        std::vector<std::string> names;
        std::string text;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{"a"}, R"([{"name":"a"}])"},
        {{"a", "say \"hi\"\n", "caf\u00e9"}, R"([{"name":"a"},{"name":"say \"hi\"\n"},{"name":"café"}])"},
    };
    for (const auto& c : cases) {
        auto [ok, value] = raw("list_tags", json{{"value", c.names}});
        EXPECT_TRUE(ok) << (ok ? "" : reply_tree(value).dump());
        ASSERT_TRUE(std::holds_alternative<brimvale::shell::JsonText>(value)) << c.text;
        EXPECT_EQ(std::get<brimvale::shell::JsonText>(value).text, c.text);
    }
    auto [failed_ok, failed] = raw("list_tags", json{{"value", {"a", "!"}}});
    EXPECT_FALSE(failed_ok);
    EXPECT_EQ(reply_tree(std::move(failed)), "tag not writable");
    auto [one_ok, one] = raw("single_tag", json::object());
    EXPECT_TRUE(one_ok);
    EXPECT_EQ(std::get<nlohmann::ordered_json>(one), (nlohmann::ordered_json{{"name", "solo"}}));
}

TEST_F(Dispatch, AThrowingBodyAnswersItsCallAndTheNextCallsRun) {
    table.add(command(made_up("throws_sync"), Mode::sync, []() -> int { throw std::runtime_error("boom"); }));
    table.add(command(made_up("throws_async"), Mode::async, []() -> int { throw std::runtime_error("boom"); }));
    table.add(command(made_up("throws_other"), Mode::async, []() -> int { throw 42; }));
    states.manage(std::make_shared<FakeClipboardHistory>());
    const std::pair<const char*, const char*> cases[] = {{"throws_sync", "command throws_sync failed: boom"},
                                                         {"throws_async", "command throws_async failed: boom"},
                                                         {"throws_other", "command throws_other failed"}};
    for (const auto& [cmd, text] : cases) {
        auto reply = call(cmd, json::object());
        EXPECT_FALSE(reply.ok) << cmd;
        EXPECT_EQ(reply.value, text);
        // The workers and the calling thread go on serving.
        EXPECT_TRUE(call("echo_flag", json{{"value", true}}).ok) << cmd;
        EXPECT_TRUE(call("clipboard_clear", json{{"includePinned", true}}).ok) << cmd;
    }
}

TEST_F(Dispatch, SyncCallsAnswerInArrivalOrderWhileAnAsyncCallWaits) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    table.add(command(
        made_up("slow_async"), Mode::async,
        [gate] {
            gate.wait();
            return Result<std::string>("slow");
        }));
    const auto main_thread = std::this_thread::get_id();

    bool slow_answered_at_once = true;
    auto slow = send("slow_async", json::object(), nullptr, &slow_answered_at_once);
    EXPECT_FALSE(slow_answered_at_once);

    std::vector<std::future<Reply>> quick;
    for (const char* text : {"first", "second", "third"}) {
        bool answered_at_once = false;
        quick.push_back(send("echo_text", json{{"value", text}}, nullptr, &answered_at_once));
        EXPECT_TRUE(answered_at_once) << text;
    }
    for (auto& f : quick) EXPECT_EQ(f.get().thread, main_thread);

    release.set_value();
    auto slow_reply = slow.get();
    EXPECT_TRUE(slow_reply.ok);
    EXPECT_NE(slow_reply.thread, main_thread);
    EXPECT_EQ(order(), (std::vector<std::string>{R"("first")", R"("second")", R"("third")", R"("slow")"}));
}

TEST_F(Dispatch, AsyncCallsRunConcurrently) {
    // Each waits for the other to start: only independent tasks can both finish.
    std::promise<void> a_started, b_started;
    auto a_seen = a_started.get_future().share();
    auto b_seen = b_started.get_future().share();
    table.add(command(made_up("async_a_cmd"), Mode::async, [&a_started, b_seen] {
        a_started.set_value();
        b_seen.wait();
        return Result<int>(1);
    }));
    table.add(command(made_up("async_b_cmd"), Mode::async, [&b_started, a_seen] {
        b_started.set_value();
        a_seen.wait();
        return Result<int>(2);
    }));
    auto a = send("async_a_cmd", json::object());
    auto b = send("async_b_cmd", json::object());
    EXPECT_EQ(a.get().value, 1);
    EXPECT_EQ(b.get().value, 2);
}

}  // namespace
