#include "launcher/search.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace brimvale::launcher {

Result<UsageMap, store::DatabaseError> load_launcher_usage(const store::StoreHandle& store) {
    return store.run([](store::Connection& c) -> Result<UsageMap, store::DatabaseError> {
        BRIMVALE_TRY(auto stmt, c.prepare("SELECT app_id, launches, last_launch_utc, starred FROM launcher_usage"));
        BRIMVALE_TRY(auto rows, store::collect_rows(stmt, store::decode_launcher_usage));
        UsageMap usage;
        for (auto& row : rows) {
            std::string key = row.app_id;
            usage.insert_or_assign(std::move(key), std::move(row));
        }
        return usage;
    });
}

namespace {

bool is_word_char(std::string_view text, std::size_t& i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        ++i;
        return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    }
    return is_alphanumeric(next_scalar(text, i));
}

// Whether a query is one run of alphanumerics; only such a query can start a word.
bool is_single_word(std::string_view query) {
    std::size_t i = 0;
    while (i < query.size())
        if (!is_word_char(query, i)) return false;
    return !query.empty();
}

// Whether some maximal run of alphanumerics of `name` starts with the single-word `query`. Walks the
// name in place: this runs for every substring match of every keystroke.
bool word_starts_with(std::string_view name, std::string_view query) {
    bool in_word = false;
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t at = i;
        const bool alnum = is_word_char(name, i);
        // The query holds no separator, so a match here lies inside this one word.
        if (alnum && !in_word && name.substr(at).starts_with(query)) return true;
        in_word = alnum;
    }
    return false;
}

// Scores an already lower-cased name against an already trimmed, lower-cased query.
std::optional<int> score_key(std::string_view n, std::string_view q, bool q_is_word) {
    if (q.empty()) return 3;
    // Every better score implies a substring, so most names are settled by this one search.
    if (n.find(q) == std::string_view::npos) return std::nullopt;
    if (n == q) return 0;
    if (n.starts_with(q)) return 1;
    if (q_is_word && word_starts_with(n, q)) return 2;
    return 3;
}

const LauncherUsage* usage_of(const UsageMap& usage, const std::string& id) {
    auto it = usage.find(id);
    return it == usage.end() ? nullptr : &it->second;
}

AppSummary summary_of(const AppRecord& app, const UsageMap& usage) {
    const LauncherUsage* row = usage_of(usage, app.id);
    return {app.id, app.name, row && row->starred, row ? row->launches : 0};
}

}  // namespace

std::optional<int> score_app(std::string_view name, std::string_view query) {
    const std::string q = to_lower_full(trim_white_space(query));
    return score_key(to_lower_full(name), q, is_single_word(q));
}

std::vector<const AppRecord*> search_apps(const std::vector<AppRecord>& apps, const UsageMap& usage,
                                          std::string_view query, std::size_t limit) {
    const std::string q = to_lower_full(trim_white_space(query));
    const bool q_is_word = is_single_word(q);
    struct Match {
        const AppRecord* app;
        int score;
        bool starred;
        std::int64_t launches;
        std::uint32_t at;  // catalogue position: keeps equal matches in catalogue order
    };
    // Reused between queries on the same thread: typing must not allocate per keystroke.
    thread_local std::vector<Match> matches;
    matches.clear();
    std::string lowered;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const AppRecord& app = apps[i];
        std::string_view key = app.name_key;
        // Records built elsewhere than a rebuild may lack the key.
        if (key.empty() && !app.name.empty()) {
            lowered = to_lower_full(app.name);
            key = lowered;
        }
        auto score = score_key(key, q, q_is_word);
        if (!score) continue;
        const LauncherUsage* row = usage.empty() ? nullptr : usage_of(usage, app.id);
        matches.push_back({&app, *score, row && row->starred, row ? row->launches : 0, static_cast<std::uint32_t>(i)});
    }
    // A total order (the position last), so only the kept head needs sorting and the result is
    // what a stable sort of every match would give.
    const auto better = [](const Match& a, const Match& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.starred != b.starred) return a.starred;
        if (a.launches != b.launches) return a.launches > b.launches;
        // Ranks of one rebuild follow the lower-cased names.
        if (a.app->name_rank != 0 && b.app->name_rank != 0) {
            if (a.app->name_rank != b.app->name_rank) return a.app->name_rank < b.app->name_rank;
        } else if (a.app->name_key != b.app->name_key) {
            return a.app->name_key < b.app->name_key;
        }
        return a.at < b.at;
    };
    const std::size_t kept = std::min(limit, matches.size());
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(kept), matches.end(), better);
    matches.resize(kept);
    std::vector<const AppRecord*> out;
    out.reserve(matches.size());
    for (const auto& m : matches) out.push_back(m.app);
    return out;
}

LauncherView build_launcher_view(const std::vector<AppRecord>& apps, const UsageMap& usage, std::string_view query) {
    std::unordered_map<std::string_view, const AppRecord*> by_id;
    for (const auto& app : apps) by_id[app.id] = &app;  // a later entry with the same id wins

    std::vector<const AppRecord*> starred;
    std::vector<std::pair<std::int64_t, const AppRecord*>> recent;
    for (const auto& [id, row] : usage) {
        auto it = by_id.find(id);
        if (it == by_id.end()) continue;
        if (row.starred) starred.push_back(it->second);
        if (row.last_launch_utc >= 1) recent.emplace_back(row.last_launch_utc, it->second);
    }
    std::sort(starred.begin(), starred.end(),
              [](const AppRecord* a, const AppRecord* b) { return a->name_key < b->name_key; });
    std::sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second->name < b.second->name;
    });
    if (recent.size() > kRecentApps) recent.resize(kRecentApps);

    const bool blank = trim_white_space(query).empty();
    LauncherView view;
    if (blank) {
        for (const auto* app : starred) view.starred.push_back(summary_of(*app, usage));
        for (const auto& [time, app] : recent) view.recent.push_back(summary_of(*app, usage));
    }
    for (const auto* app : search_apps(apps, usage, query, blank ? kResultsForBlank : kResultsForQuery))
        view.results.push_back(summary_of(*app, usage));
    view.total_apps = apps.size();
    return view;
}

nlohmann::ordered_json serialize_launcher_view(const LauncherView& view) {
    auto list = [](const std::vector<AppSummary>& apps) {
        auto out = nlohmann::ordered_json::array();
        for (const auto& app : apps) {
            nlohmann::ordered_json entry;
            entry["id"] = app.id;
            entry["name"] = app.name;
            entry["starred"] = app.starred;
            entry["launches"] = app.launches;
            out.push_back(std::move(entry));
        }
        return out;
    };
    nlohmann::ordered_json out;
    out["starred"] = list(view.starred);
    out["recent"] = list(view.recent);
    out["results"] = list(view.results);
    out["total_apps"] = view.total_apps;
    return out;
}

Result<LauncherView, std::string> launcher_view(const Launcher& launcher, const store::StoreHandle& store,
                                                std::string_view query) {
    if (scalar_count(query) > kLongestQuery) return fail(std::string("query too long"));
    auto usage = load_launcher_usage(store);
    if (!usage) return fail(store::database_error_to_string(std::move(usage).error()));
    const auto apps = launcher.apps_snapshot();
    return build_launcher_view(apps, *usage, query);
}

}  // namespace brimvale::launcher
