// The fast ranking held against the rules written out plainly, on a generated catalogue of 2,000
// names with random queries, usage rows and limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "launcher/search.h"

using namespace brimvale;
using namespace brimvale::launcher;

namespace {

struct PlainName {
    std::string lowered;
    std::vector<std::string> words;
};

PlainName plain_name(std::string_view name) {
    PlainName out{to_lower_full(name), {}};
    std::string word;
    for_each_scalar(out.lowered, [&](char32_t c, std::size_t start, std::size_t end) {
        if (is_alphanumeric(c)) {
            word += out.lowered.substr(start, end - start);
        } else if (!word.empty()) {
            out.words.push_back(std::move(word));
            word.clear();
        }
        return true;
    });
    if (!word.empty()) out.words.push_back(std::move(word));
    return out;
}

std::optional<int> plain_score(const PlainName& n, const std::string& q) {
    if (q.empty()) return 3;
    if (n.lowered == q) return 0;
    if (n.lowered.starts_with(q)) return 1;
    for (const auto& word : n.words)
        if (word.size() >= q.size() && word.starts_with(q)) return 2;
    if (n.lowered.find(q) != std::string::npos) return 3;
    return std::nullopt;
}

std::vector<std::string> plain_search(const std::vector<AppRecord>& apps, const std::vector<PlainName>& names,
                                      const UsageMap& usage, std::string_view query, std::size_t limit) {
    const std::string q = to_lower_full(trim_white_space(query));
    struct Hit {
        std::size_t at;
        int score;
        bool starred;
        std::int64_t launches;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto score = plain_score(names[i], q);
        if (!score) continue;
        auto row = usage.find(apps[i].id);
        hits.push_back({i, *score, row != usage.end() && row->second.starred,
                        row != usage.end() ? row->second.launches : 0});
    }
    std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score < b.score;
        if (a.starred != b.starred) return a.starred;
        if (a.launches != b.launches) return a.launches > b.launches;
        return names[a.at].lowered < names[b.at].lowered;
    });
    if (hits.size() > limit) hits.resize(limit);
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(apps[hit.at].id + " " + apps[hit.at].name);
    return out;
}

std::vector<std::string> fast_search(const std::vector<AppRecord>& apps, const UsageMap& usage,
                                     std::string_view query, std::size_t limit) {
    std::vector<std::string> out;
    for (const auto* app : search_apps(apps, usage, query, limit)) out.push_back(app->id + " " + app->name);
    return out;
}

class RankingEquivalence : public ::testing::Test {
protected:
    std::mt19937 random{20240611};

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }

    // Words that share prefixes, change length when lower-cased, are not ASCII or hold separators.
    std::string random_name() {
        static const char* words[] = {"Note",  "Notes",  "Sticky", "Denote", "Nothing", "Mail",  "Mailer", "Paint-3D",
                                      "Ünïcode", "Ölmühle", "İstanbul", "STRASSE", "Straße", "Ωmega",  "日本語",
                                      "x·Notes", "Café",   "(Beta)", "2024",   "a",       "AB",    "Ab.c",  "🙂Smile",
                                      "Terminal", "term",  "Visual", "vi",     "Video",   "  ",    "Player", "C#",
                                      "R_D",     "Tom's",  "a,b"};
        std::string name;
        const std::size_t count = 1 + pick(4);
        for (std::size_t i = 0; i < count; ++i) {
            if (i) name += pick(5) == 0 ? "-" : " ";
            name += words[pick(std::size(words))];
        }
        if (pick(20) == 0)  // longer than the marked word starts, with words after them
            name += " with a name that runs on well past sixty-four bytes before its last Notes";
        return name;
    }

    std::string random_query(const std::vector<AppRecord>& apps) {
        const std::string name = to_lower_full(apps[pick(apps.size())].name);
        std::string q;
        switch (pick(8)) {
            case 0: q = name.substr(0, 1 + pick(3)); break;                  // the first letters
            case 1: q = name.substr(pick(name.size())); break;               // a tail
            case 2: q = name.substr(pick(name.size()), 1 + pick(6)); break;  // a piece, may cut a character
            case 3: q = to_upper_full(name.substr(0, 1 + pick(5))); break;
            case 4: q = pick(2) ? "zqx" : ".#_,'"; break;
            case 5: q = pick(2) ? "" : " \t "; break;
            case 6: q = name.substr(pick(name.size()), 1); break;  // one byte, of any kind
            default: q = random_name(); break;
        }
        if (pick(4) == 0) q = "  " + q + " ";
        return q;
    }

    UsageMap random_usage(const std::vector<AppRecord>& apps) {
        UsageMap usage;
        for (int i = 0; i < 150; ++i) {
            const auto& id = apps[pick(apps.size())].id;
            usage[id] = {id, static_cast<std::int64_t>(pick(4)), static_cast<std::int64_t>(pick(3)), pick(3) == 0};
        }
        usage["0123456789abcdef"] = {"0123456789abcdef", 9, 9, true};  // no longer catalogued
        return usage;
    }

    void expect_same_rankings(const std::vector<AppRecord>& apps) {
        std::vector<PlainName> names;
        for (const auto& app : apps) names.push_back(plain_name(app.name));
        const std::size_t limits[] = {1, 40, 4000};
        for (int round = 0; round < 150; ++round) {
            const UsageMap usage = round % 3 == 0 ? UsageMap{} : random_usage(apps);
            const std::string query = random_query(apps);
            const std::size_t limit = limits[pick(std::size(limits))];
            ASSERT_EQ(fast_search(apps, usage, query, limit), plain_search(apps, names, usage, query, limit))
                << "query \"" << query << "\", limit " << limit;
        }
    }
};

TEST_F(RankingEquivalence, CatalogueAsARebuildLeavesIt) {
    std::vector<AppRecord> apps;
    for (int i = 0; i < 2000; ++i)
        apps.push_back(make_app_record(random_name(), "shell:AppsFolder\\App" + std::to_string(i)));
    sort_apps_by_name(apps);
    expect_same_rankings(apps);
}

TEST_F(RankingEquivalence, RecordsMadeElsewhereInAnyOrder) {
    std::vector<AppRecord> apps;
    for (int i = 0; i < 2000; ++i) {
        std::string name = random_name();
        const std::string target = "shell:AppsFolder\\App" + std::to_string(i);
        // Some without the lower-cased key, none with search keys or a rank.
        std::string key = i % 7 == 0 ? std::string() : to_lower_full(name);
        apps.push_back({app_id_for_target(target), std::move(name), target, std::move(key)});
    }
    expect_same_rankings(apps);
}

}  // namespace
