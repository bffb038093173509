// The command catalogue against what is generated from it and what is registered: the permission
// manifest and grants, the page's command types, and the command table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/command_catalogue.h"
#include "app/dispatcher.h"
#include "shell/permissions.h"

using namespace brimvale;
using namespace brimvale::app;

namespace {

std::set<std::string> catalogue_names() {
    std::set<std::string> out;
    for (const auto& e : command_catalogue()) out.emplace(e.name);
    return out;
}

TEST(CatalogueTies, PermissionsGrantExactlyTheCataloguedCommands) {
    auto names = catalogue_names();
    std::set<std::string> manifest(shell::manifest_commands().begin(), shell::manifest_commands().end());
    std::set<std::string> granted;
    for (auto c : shell::granted_commands())
        if (!c.starts_with("event:")) granted.emplace(c);
    EXPECT_EQ(granted, names);
    auto expected_manifest = names;
    expected_manifest.emplace("night_light_set");
    EXPECT_EQ(manifest, expected_manifest);
}

// Each command's line of the generated CommandMap lists its argument keys in catalogue order.
TEST(CatalogueTies, PageTypesListEveryCommandWithItsArgumentKeys) {
    std::ifstream in(BRIMVALE_PAGE_COMMANDS_TS);
    ASSERT_TRUE(in) << "missing " << BRIMVALE_PAGE_COMMANDS_TS << " (the page build writes it)";
    std::stringstream text;
    text << in.rdbuf();
    const std::string ts = text.str();
    auto map_start = ts.find("export interface CommandMap {");
    ASSERT_NE(map_start, std::string::npos);
    auto map_end = ts.find("\n}", map_start);
    std::istringstream lines(ts.substr(map_start, map_end - map_start));
    std::map<std::string, std::vector<std::string>> page;
    const std::regex entry(R"(^  (\w+): \[(.*)\];$)");
    const std::regex key(R"((?:\{ |; )(\w+)\??: )");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        auto& keys = page[m[1]];
        std::string args = m[2];
        for (std::sregex_iterator it(args.begin(), args.end(), key), end; it != end; ++it) keys.push_back((*it)[1]);
    }
    EXPECT_EQ(page.size(), command_catalogue().size());
    for (const auto& e : command_catalogue()) {
        SCOPED_TRACE(std::string(e.name));
        std::vector<std::string> keys;
        for (const auto& p : e.params)
            if (p.kind == ParamKind::argument) keys.emplace_back(p.name);
        auto it = page.find(std::string(e.name));
        ASSERT_NE(it, page.end());
        EXPECT_EQ(it->second, keys);
    }
}

TEST(CatalogueTies, TheProgramsTableHasNoFaults) {
    auto faults = command_table_faults(command_table());
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// The faults the build check reports, on small tables.
TEST(CatalogueTies, FaultsNameBodiesMissingOrOutOfTurn) {
    auto contains = [](const std::vector<std::string>& faults, const std::string& text) {
        return std::ranges::any_of(faults, [&](const std::string& f) { return f.find(text) != std::string::npos; });
    };
    // The catalogue with one row still marked pending.
    auto rows = command_catalogue();
    for (auto& row : rows)
        if (row.name == "region_cancel") row.has_body = false;
    CommandTable empty;
    auto faults = command_table_faults(empty, rows);
    EXPECT_TRUE(contains(faults, "clipboard_list has no body"));
    EXPECT_FALSE(contains(faults, "region_cancel"));  // pending: no body due yet

    struct RegionService {};
    CommandTable early;
    early.add(command("region_cancel", Mode::sync, [](std::shared_ptr<RegionService>) {}, state<RegionService>("service")));
    early.add(command(CommandName::uncatalogued("clipboard_wipe"), Mode::async, [] {}));
    early.add(command("region_cancel", Mode::sync, [](std::shared_ptr<RegionService>) {}, state<RegionService>("service")));
    faults = command_table_faults(early, rows);
    EXPECT_TRUE(contains(faults, "region_cancel has a body but the catalogue marks it pending"));
    EXPECT_TRUE(contains(faults, "clipboard_wipe is not a command of the catalogue"));
    EXPECT_TRUE(contains(faults, "region_cancel is registered twice"));
}

}  // namespace
