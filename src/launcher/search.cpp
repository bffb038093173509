#include "launcher/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <forward_list>
#include <functional>
#include <span>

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

constexpr int kNoMatch = 4;
// Heads up to this long (every query that is not blank) live on the stack.
constexpr std::size_t kInlineHead = 64;

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// Whether a query is one run of alphanumerics; only such a query can start a word.
bool is_single_word(std::string_view query) {
    std::size_t i = 0;
    while (i < query.size())
        if (!is_word_char(query, i)) return false;
    return !query.empty();
}

// Whether some maximal run of alphanumerics of `name` starts with the single-word `query`, walking
// the name: for names too long for their marked word starts.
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

// The query as every name is held against it.
struct Query {
    std::string text;             // trimmed and lower-cased
    std::uint64_t bytes = 0;      // byte_bit of each of its bytes
    std::uint64_t initial = 0;    // byte_bit of its first byte
    bool is_word = false;         // one run of letters and numbers
    bool one_exact_byte = false;  // one byte whose bit stands for it alone: the keys settle its score
};

Query prepare(std::string_view query) {
    Query q;
    q.text = trim_white_space(query);
    const bool ascii = std::all_of(q.text.begin(), q.text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // Full lower-casing leaves ASCII as ASCII, changing only A-Z.
        for (char& c : q.text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        q.text = to_lower_full(q.text);
    }
    for (std::size_t i = 0; i < q.text.size(); ++i) q.bytes |= byte_bit(byte_at(q.text, i));
    if (!q.text.empty()) {
        q.initial = byte_bit(byte_at(q.text, 0));
        q.one_exact_byte = q.text.size() == 1 && byte_bit_is_exact(byte_at(q.text, 0));
    }
    q.is_word = is_single_word(q.text);
    return q;
}

bool word_start_matches(std::string_view n, const SearchKeys& keys, std::string_view q) {
    if (n.size() > kMarkedWordStarts) return word_starts_with(n, q);
    // The start of the name was settled by the prefix test.
    for (std::uint64_t starts = keys.word_starts & ~std::uint64_t{1}; starts != 0; starts &= starts - 1)
        if (n.substr(static_cast<std::size_t>(std::countr_zero(starts))).starts_with(q)) return true;
    return false;
}

// Scores a lower-cased name against the prepared query, looking no further than `worst`: a full
// head has no use for a worse score.
int score_key(std::string_view n, const SearchKeys& keys, const Query& q, int worst) {
    if (q.text.empty()) return 3;
    if ((q.bytes & ~keys.bytes) != 0) return kNoMatch;
    if (q.one_exact_byte) {
        // The keys settle a query of one letter or digit without reading the name.
        if (keys.first == byte_at(q.text, 0)) return n.size() == 1 ? 0 : 1;
        if (worst < 2) return kNoMatch;
        if ((keys.initials & q.initial) != 0) return 2;
        return worst < 3 ? kNoMatch : 3;
    }
    if (n.starts_with(q.text)) return n.size() == q.text.size() ? 0 : 1;
    if (worst < 2) return kNoMatch;
    if (q.is_word && (keys.initials & q.initial) != 0 && word_start_matches(n, keys, q.text)) return 2;
    if (worst < 3) return kNoMatch;
    if (n.find(q.text) != std::string_view::npos) return 3;
    return kNoMatch;
}

// The usage map with a bit filter over its identifiers' hashes: most apps have no row, and the
// catalogue holds each app's hash, so they are told apart without hashing or probing the map.
class UsageRows {
public:
    explicit UsageRows(const UsageMap& usage) : m_usage(usage) {
        for (const auto& [id, row] : usage) {
            const std::size_t h = std::hash<std::string_view>{}(id);
            m_bits[(h >> 6) % kWords] |= std::uint64_t{1} << (h & 63);
        }
    }
    const LauncherUsage* find(const AppRecord& app) const {
        if (m_usage.empty()) return nullptr;
        const std::size_t h = app.keys.ready ? app.keys.id_hash : std::hash<std::string_view>{}(app.id);
        if ((m_bits[(h >> 6) % kWords] & (std::uint64_t{1} << (h & 63))) == 0) return nullptr;
        auto it = m_usage.find(app.id);
        return it == m_usage.end() ? nullptr : &it->second;
    }

private:
    static constexpr std::size_t kWords = 16;
    const UsageMap& m_usage;
    std::array<std::uint64_t, kWords> m_bits{};
};

struct Match {
    const AppRecord* app;
    const LauncherUsage* row;
    std::string_view key;  // the lower-cased name
    std::int64_t launches;
    std::uint32_t rank;
    std::uint32_t at;  // catalogue position: keeps equal matches in catalogue order
    int score;
    bool starred;
};

// A total order (the position last), so only the kept head needs sorting and the result is what
// a stable sort of every match would give.
bool better(const Match& a, const Match& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.starred != b.starred) return a.starred;
    if (a.launches != b.launches) return a.launches > b.launches;
    // Ranks of one rebuild follow the lower-cased names.
    if (a.rank != 0 && b.rank != 0) {
        if (a.rank != b.rank) return a.rank < b.rank;
    } else if (a.key != b.key) {
        return a.key < b.key;
    }
    return a.at < b.at;
}

// Whether the catalogue is in name order, as a rebuild leaves it: a rank is the record's position.
bool in_name_order(const std::vector<AppRecord>& apps) {
    return !apps.empty() && apps.front().name_rank == 1 && apps.back().name_rank == apps.size();
}

// Fills `head` with the best matches, best first, and answers how many there are. Once the head is
// full it is a heap with the worst match on top, which every further match must beat.
std::size_t select(const std::vector<AppRecord>& apps, const UsageRows& usage, const Query& q, std::span<Match> head) {
    const bool keep_all = head.size() >= apps.size();
    std::size_t size = 0;
    const auto full = [&] { return !keep_all && size == head.size(); };
    std::forward_list<std::string> lowered;  // keys of records made without one
    // Records that hold every byte of the query but scored nothing up to 2: they may hold it as a
    // plain substring.
    std::size_t first_left = apps.size(), last_left = 0;
    // A byte of the query that the name lacks settles most names without reading them.
    const auto lacks_a_byte = [&](const AppRecord& app) {
        return app.keys.ready && (q.bytes & ~app.keys.bytes) != 0;
    };
    // Takes record `i` if it scores from `lowest` to `highest` and beats the head's worst.
    const auto consider = [&](std::size_t i, int lowest, int highest) {
        const AppRecord& app = apps[i];
        SearchKeys made;
        const SearchKeys* keys = &app.keys;
        std::string_view key = app.name_key;
        if (!app.keys.ready) {
            if (key.empty() && !app.name.empty()) key = lowered.emplace_front(to_lower_full(app.name));
            made = search_keys_of(app.id, key);
            keys = &made;
        }
        if ((q.bytes & ~keys->bytes) != 0) return;
        const bool was_full = full();
        const int score = score_key(key, *keys, q, was_full ? std::min(highest, head[0].score) : highest);
        if (score == kNoMatch) {
            first_left = std::min(first_left, i);
            last_left = std::max(last_left, i);
            return;
        }
        if (score < lowest) return;
        const LauncherUsage* row = usage.find(app);
        const Match match{&app, row, key, row ? row->launches : 0, app.name_rank, static_cast<std::uint32_t>(i),
                          score, row && row->starred};
        if (!was_full) {
            head[size++] = match;
            if (!keep_all) std::push_heap(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(size), better);
        } else if (better(match, head[0])) {
            std::pop_heap(head.begin(), head.end(), better);
            head.back() = match;
            std::push_heap(head.begin(), head.end(), better);
        }
    };
    // In name order the names the query starts, the best scores, lie together: they go first.
    std::size_t from = 0, to = 0;
    if (!q.text.empty() && in_name_order(apps)) {
        const auto first = std::partition_point(apps.begin(), apps.end(), [&](const AppRecord& app) {
            return std::string_view(app.name_key) < q.text;
        });
        from = to = static_cast<std::size_t>(first - apps.begin());
        while (to < apps.size() && apps[to].name_key.starts_with(q.text)) ++to;
    }
    const auto outside_range = [&](std::size_t begin, std::size_t end, int lowest, int highest) {
        for (std::size_t i = begin; i < std::min(end, from); ++i)
            if (!lacks_a_byte(apps[i])) consider(i, lowest, highest);
        for (std::size_t i = std::max(begin, to); i < end; ++i)
            if (!lacks_a_byte(apps[i])) consider(i, lowest, highest);
    };
    if (q.text.empty()) {
        outside_range(0, apps.size(), 3, 3);
    } else {
        // Then word starts; plain substrings, the most common and the worst, only while there is room.
        for (std::size_t i = from; i < to; ++i) consider(i, 0, 2);
        if (!full()) outside_range(0, apps.size(), 0, 2);
        if (!full() && first_left <= last_left) outside_range(first_left, last_left + 1, 3, 3);
    }
    const auto end = head.begin() + static_cast<std::ptrdiff_t>(size);
    if (keep_all) std::sort(head.begin(), end, better);
    else std::sort_heap(head.begin(), end, better);
    return size;
}

// Runs `use` on the best matches of `query`, at most `limit`.
template <class F>
void with_best(const std::vector<AppRecord>& apps, const UsageRows& usage, std::string_view query, std::size_t limit,
               F&& use) {
    const std::size_t kept = std::min(limit, apps.size());
    if (kept == 0) return;
    const Query q = prepare(query);
    if (kept <= kInlineHead) {
        std::array<Match, kInlineHead> head;
        use(std::span<const Match>(head.data(), select(apps, usage, q, std::span(head.data(), kept))));
    } else {
        std::vector<Match> head(kept);
        use(std::span<const Match>(head.data(), select(apps, usage, q, head)));
    }
}

AppSummary summary_of(const AppRecord& app, const LauncherUsage* row) {
    return {app.id, app.name, row && row->starred, row ? row->launches : 0};
}

}  // namespace

std::optional<int> score_app(std::string_view name, std::string_view query) {
    const std::string n = to_lower_full(name);
    const int score = score_key(n, search_keys_of({}, n), prepare(query), 3);
    if (score == kNoMatch) return std::nullopt;
    return score;
}

std::vector<const AppRecord*> search_apps(const std::vector<AppRecord>& apps, const UsageMap& usage,
                                          std::string_view query, std::size_t limit) {
    std::vector<const AppRecord*> out;
    with_best(apps, UsageRows(usage), query, limit, [&](std::span<const Match> best) {
        out.reserve(best.size());
        for (const auto& m : best) out.push_back(m.app);
    });
    return out;
}

LauncherView build_launcher_view(const std::vector<AppRecord>& apps, const UsageMap& usage, std::string_view query) {
    const UsageRows rows(usage);
    // Each usage row's app: should two entries share an id, the later one.
    std::unordered_map<const LauncherUsage*, const AppRecord*> app_of;
    if (!usage.empty())
        for (const auto& app : apps)
            if (const auto* row = rows.find(app)) app_of[row] = &app;

    std::vector<std::pair<const AppRecord*, const LauncherUsage*>> starred;
    std::vector<std::pair<const AppRecord*, const LauncherUsage*>> recent;
    for (const auto& [row, app] : app_of) {
        if (row->starred) starred.emplace_back(app, row);
        if (row->last_launch_utc >= 1) recent.emplace_back(app, row);
    }
    std::sort(starred.begin(), starred.end(),
              [](const auto& a, const auto& b) { return a.first->name_key < b.first->name_key; });
    std::sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) {
        if (a.second->last_launch_utc != b.second->last_launch_utc)
            return a.second->last_launch_utc > b.second->last_launch_utc;
        return a.first->name < b.first->name;
    });
    if (recent.size() > kRecentApps) recent.resize(kRecentApps);

    const bool blank = trim_white_space(query).empty();
    LauncherView view;
    if (blank) {
        for (const auto& [app, row] : starred) view.starred.push_back(summary_of(*app, row));
        for (const auto& [app, row] : recent) view.recent.push_back(summary_of(*app, row));
    }
    with_best(apps, rows, query, blank ? kResultsForBlank : kResultsForQuery, [&](std::span<const Match> best) {
        view.results.reserve(best.size());
        for (const auto& m : best) view.results.push_back(summary_of(*m.app, m.row));
    });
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
