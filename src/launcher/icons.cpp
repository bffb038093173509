#include "launcher/icons.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace brimvale::launcher {

Result<void, std::string> check_icon_ids(const std::vector<std::string>& ids) {
    const bool too_long = std::any_of(ids.begin(), ids.end(), [](const auto& id) { return id.size() > kIconIdLength; });
    if (ids.size() > kIconsPerRequest || too_long) return fail(std::string("too many icons requested"));
    return {};
}

std::string icon_data_url(const std::vector<std::uint8_t>& png) {
    return "data:image/png;base64," + base64_encode(png);
}

nlohmann::ordered_json launcher_icon_urls(Launcher& launcher, const std::vector<std::string>& ids) {
    auto answer = nlohmann::ordered_json::object();
    AppCatalog* catalog = launcher.catalog();
    if (!catalog) return answer;
    const auto apps = launcher.apps_snapshot();
    const std::size_t count = std::min(ids.size(), kIconsPerRequest);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& id = ids[i];
        if (auto cached = launcher.cached_icon(id)) {
            if (*cached) answer[id] = **cached;
            continue;
        }
        auto app = std::find_if(apps.begin(), apps.end(), [&](const AppRecord& a) { return a.id == id; });
        if (app == apps.end()) continue;
        std::optional<std::string> url;
        if (auto png = catalog->render_icon(app->target, kRequestedIconSize)) url = icon_data_url(*png);
        launcher.store_icon(id, url);
        if (url) answer[id] = *url;
    }
    return answer;
}

}  // namespace brimvale::launcher
