// The program's command table against the catalogue of every page command.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "app/command_catalogue.h"
#include "app/dispatcher.h"
#include "command_test_support.h"
#include "platform/shell_opener.h"
#include "store/migrations.h"
#include "store/protector.h"
#include "store/secrets.h"
#include "store/temp_dir.h"

using namespace brimvale;
using namespace brimvale::app;
using brimvale::app::testing::reply_tree;
using nlohmann::json;

namespace {

struct ClipboardHistory {};

struct RefusingOpener : platform::ShellOpener {
    bool open(const std::string&) override { return false; }
};

TEST(CommandCatalogue, ListsEveryCommandOnceWithStatesBeforeArguments) {
    const std::set<std::string_view> known_types = {
        "flag",         "text",        "i64",          "u64",       "f32",       "optional text",
        "optional ClipKind", "list of text", "list of HitRect", "optional list of HitRect", "NewTask", "ClipKind", "SettingsPage",
        "PowerAction",  "RadioName",   "ProjectMode",  "HelpLink",  "SecretName", "Source"};
    const std::regex snake_case("[a-z]+(_[a-z]+)*");
    std::set<std::string_view> names;
    int sync = 0;
    for (const auto& entry : command_catalogue()) {
        SCOPED_TRACE(std::string(entry.name));
        EXPECT_TRUE(names.insert(entry.name).second);
        EXPECT_TRUE(std::regex_match(std::string(entry.name), snake_case));
        EXPECT_GE(entry.name.size(), 8u);
        EXPECT_LE(entry.name.size(), 24u);
        if (entry.mode == Mode::sync) ++sync;
        bool seen_argument = false;
        for (const auto& p : entry.params) {
            if (p.kind == ParamKind::argument) {
                seen_argument = true;
                EXPECT_TRUE(known_types.contains(p.type)) << p.type;
            } else {
                EXPECT_FALSE(seen_argument) << "state after an argument: " << p.name;
            }
        }
    }
    EXPECT_EQ(names.size(), 103u);
    EXPECT_EQ(sync, 16);
}

TEST(CommandCatalogue, CheckCatchesRowsThatDifferFromTheCatalogue) {
    auto body = [](std::shared_ptr<ClipboardHistory>, bool) -> Result<void> { return {}; };
    struct Case {
        const char* what;
        CommandRow row;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"as listed",
         command("clipboard_clear", Mode::async, body, state<ClipboardHistory>("history"), arg<bool>("includePinned")),
         true},
        {"with a runtime parameter",
         command("clipboard_clear", Mode::async, [](std::shared_ptr<ClipboardHistory>, Runtime&, bool) {},
                 state<ClipboardHistory>("history"), runtime(), arg<bool>("includePinned")),
         true},
        {"wrong mode",
         command("clipboard_clear", Mode::sync, body, state<ClipboardHistory>("history"), arg<bool>("includePinned")),
         false},
        {"wrong key",
         command("clipboard_clear", Mode::async, body, state<ClipboardHistory>("history"), arg<bool>("include_pinned")),
         false},
        {"wrong field",
         command("clipboard_clear", Mode::async, body, state<ClipboardHistory>("store"), arg<bool>("includePinned")),
         false},
        {"wrong type",
         command("clipboard_clear", Mode::async, [](std::shared_ptr<ClipboardHistory>, std::string) {},
                 state<ClipboardHistory>("history"), arg<std::string>("includePinned")),
         false},
        {"missing argument",
         command("clipboard_clear", Mode::async, [](std::shared_ptr<ClipboardHistory>) {},
                 state<ClipboardHistory>("history")),
         false},
        {"not in the catalogue", command(CommandName::uncatalogued("clipboard_wipe"), Mode::async, [] {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(catalogue_mismatch(c.row.decl).empty(), c.matches) << catalogue_mismatch(c.row.decl);
    }
}

// Every registered row is the catalogue's, and dispatches in its mode to a handler of its own:
// with nothing registered, its first parameter refuses the call with that command's own text.
TEST(CommandTable, EveryRowMatchesTheCatalogueAndRunsInItsMode) {
    const auto& table = command_table();
    EXPECT_TRUE(table.duplicates().empty());
    shell::StateRegistry empty;
    auto runtime = Runtime::create({.workers = 2, .blocking_threads = 1});
    const auto main_thread = std::this_thread::get_id();
    for (const auto& row : table.rows()) {
        const auto& decl = row.decl;
        SCOPED_TRACE(decl.name);
        EXPECT_EQ(catalogue_mismatch(decl), "");

        auto promise = std::make_shared<std::promise<std::pair<json, std::thread::id>>>();
        auto future = promise->get_future();
        shell::InvokeResolver reply([promise](bool, shell::ReplyValue value) {
            promise->set_value({reply_tree(std::move(value)), std::this_thread::get_id()});
        });
        ASSERT_TRUE(invoke_handler(empty, *runtime, shell::InvokeRequest{decl.name, json::object(), "island", ""}, reply));
        // A sync row has answered before the dispatcher returns (an async one may or may not have).
        if (decl.mode == Mode::sync) {
            EXPECT_TRUE(reply.replied());
        }
        auto [value, thread] = future.get();
        EXPECT_EQ(thread == main_thread, decl.mode == Mode::sync);

        const ParamDecl* first = nullptr;
        for (const auto& p : decl.params)
            if (p.kind != ParamKind::runtime && !(p.kind == ParamKind::argument && p.type.starts_with("optional "))) {
                first = &p;
                break;
            }
        if (!first) continue;  // the body ran; what it answers is its own test's business
        const std::string expected = first->kind == ParamKind::argument
                                         ? missing_key_text(decl.name, first->name)
                                         : state_missing_text(decl.name, first->name);
        EXPECT_EQ(value, expected);
    }
    runtime->shutdown();
}

// A value each argument type accepts.
json sample_value(const std::string& type) {
    static const std::map<std::string, json> samples = {
        {"flag", true},           {"text", "x"},           {"i64", 1},
        {"u64", 1},               {"f32", 0.5},            {"list of text", json::array()},
        {"list of HitRect", json::array()}, {"ClipKind", "text"}, {"SecretName", "gemini_api_key"},
        {"HelpLink", "gemini_key"}, {"SettingsPage", "wifi"}, {"PowerAction", "lock"},
        {"RadioName", "wifi"},    {"ProjectMode", "extend"}, {"Source", "system"},
    };
    auto it = samples.find(type);
    return it == samples.end() ? json(nullptr) : it->second;
}

// With the state objects in place, each required key refuses the call while it is absent; the
// body never runs, since a later key is always missing too.
TEST(CommandTable, EachRequiredKeyIsRefusedWhileAbsent) {
    test::TempDir dir;
    auto pool = store::open_store(dir / "brimvale.db");
    ASSERT_TRUE(pool) << pool.error().message();
    shell::StateRegistry states;
    states.manage(std::make_shared<store::StoreHandle>(*pool));
    states.manage(std::make_shared<store::SecretStore>(*pool, store::make_key_file_protector(dir / "protector.key")));
    states.manage<platform::ShellOpener>(std::make_shared<RefusingOpener>());
    auto runtime = Runtime::create({.workers = 2, .blocking_threads = 1});

    auto call = [&](const std::string& name, json args) {
        auto promise = std::make_shared<std::promise<json>>();
        auto future = promise->get_future();
        invoke_handler(states, *runtime, shell::InvokeRequest{name, std::move(args), "island", ""},
                       shell::InvokeResolver([promise](bool, shell::ReplyValue value) { promise->set_value(reply_tree(std::move(value))); }));
        return future.get();
    };
    for (const auto& row : command_table().rows()) {
        const auto& decl = row.decl;
        SCOPED_TRACE(decl.name);
        auto first = call(decl.name, json::object());
        if (first.is_string() && first.get<std::string>().starts_with("state not managed")) continue;
        json given = json::object();
        for (const auto& p : decl.params) {
            if (p.kind != ParamKind::argument) continue;
            if (!p.type.starts_with("optional ")) {
                EXPECT_EQ(call(decl.name, given), missing_key_text(decl.name, p.name));
            }
            given[p.name] = sample_value(p.type);
        }
    }
    runtime->shutdown();
}

}  // namespace
