#pragma once
// Ranking the catalogue against what the user typed, and the view the Apps tab shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "launcher/catalogue.h"
#include "store/records.h"
#include "store/store_handle.h"

namespace brimvale::launcher {

using store::LauncherUsage;
using UsageMap = std::unordered_map<std::string, LauncherUsage>;

inline constexpr std::size_t kLongestQuery = 100;
inline constexpr std::size_t kRecentApps = 6;
inline constexpr std::size_t kResultsForQuery = 40;
inline constexpr std::size_t kResultsForBlank = 4000;

struct AppSummary {
    std::string id;
    std::string name;
    bool starred = false;
    std::int64_t launches = 0;
};

struct LauncherView {
    std::vector<AppSummary> starred;
    std::vector<AppSummary> recent;
    std::vector<AppSummary> results;
    std::size_t total_apps = 0;
};

Result<UsageMap, store::DatabaseError> load_launcher_usage(const store::StoreHandle& store);

// 0 exact name, 1 name prefix, 2 word prefix, 3 substring or blank query; nothing for no match.
std::optional<int> score_app(std::string_view name, std::string_view query);

// Best first, at most `limit`.
std::vector<const AppRecord*> search_apps(const std::vector<AppRecord>& apps, const UsageMap& usage,
                                          std::string_view query, std::size_t limit);

LauncherView build_launcher_view(const std::vector<AppRecord>& apps, const UsageMap& usage, std::string_view query);
nlohmann::ordered_json serialize_launcher_view(const LauncherView& view);

// The command: "query too long", or the database's own message when the usage rows cannot be read.
Result<LauncherView, std::string> launcher_view(const Launcher& launcher, const store::StoreHandle& store,
                                                std::string_view query);

}  // namespace brimvale::launcher
