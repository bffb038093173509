#include "launcher/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <unordered_set>

#include "base/hash.h"
#include "base/text.h"

namespace brimvale::launcher {

namespace fs = std::filesystem;

std::vector<AppRecord> Launcher::apps_snapshot() const {
    std::lock_guard lock(m_apps_mutex);
    return m_apps;
}

void Launcher::replace_apps(std::vector<AppRecord> apps) {
    std::lock_guard lock(m_apps_mutex);
    m_apps = std::move(apps);
}

std::optional<std::optional<std::string>> Launcher::cached_icon(const std::string& id) const {
    std::lock_guard lock(m_icon_mutex);
    auto it = m_icon_cache.find(id);
    if (it == m_icon_cache.end()) return std::nullopt;
    return it->second;
}

void Launcher::store_icon(const std::string& id, std::optional<std::string> url) {
    std::lock_guard lock(m_icon_mutex);
    m_icon_cache[id] = std::move(url);
}

void Launcher::prune_icons(const std::vector<AppRecord>& apps) {
    std::unordered_set<std::string_view> kept;
    for (const auto& app : apps) kept.insert(app.id);
    std::lock_guard lock(m_icon_mutex);
    std::erase_if(m_icon_cache, [&](const auto& entry) { return !kept.contains(entry.first); });
}

std::size_t Launcher::icon_cache_size() const {
    std::lock_guard lock(m_icon_mutex);
    return m_icon_cache.size();
}

std::shared_ptr<Launcher> launcher_new(std::shared_ptr<platform::ShellOpener> opener,
                                       std::shared_ptr<AppCatalog> catalog) {
    return std::make_shared<Launcher>(std::move(opener), std::move(catalog));
}

std::vector<fs::path> start_menu_folders(const platform::StartMenuRoots& roots) {
    std::vector<fs::path> out;
    for (const auto& root : {roots.user, roots.all_users})
        if (root) out.push_back(*root / "Microsoft" / "Windows" / "Start Menu" / "Programs");
    return out;
}

bool is_excluded_app_name(std::string_view name) {
    const std::string lower = to_lower_full(name);
    if (lower.find("uninstall") != std::string::npos) return true;
    if (lower.starts_with("remove ")) return true;
    return lower.find("readme") != std::string::npos;
}

std::string app_id_for_target(std::string_view target) {
    std::string bytes = to_lower_full(to_valid_utf8(target));
    bytes.push_back('\xFF');
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(0, 0, bytes)));
    return hex;
}

void collect_shortcuts(const fs::path& folder, int depth, std::vector<ShortcutFile>& out) {
    if (depth >= kShortcutDepth || out.size() >= kShortcutCap) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        if (out.size() >= kShortcutCap) return;
        const fs::directory_entry& entry = *it;
        std::error_code kind_ec;
        // A linked folder is never entered: it may lead out of the tree or round in a loop.
        if (!entry.is_symlink(kind_ec) && entry.is_directory(kind_ec)) {
            collect_shortcuts(entry.path(), depth + 1, out);
            continue;
        }
        const std::string extension = entry.path().extension().string();
        if (extension.size() != 4 || to_lower_full(extension) != ".lnk") continue;
        std::string name = entry.path().stem().string();
        if (!is_valid_utf8(name) || is_excluded_app_name(name)) continue;
        out.push_back({std::move(name), entry.path()});
    }
}

AppRecord make_app_record(std::string name, std::string target) {
    AppRecord record{app_id_for_target(target), std::move(name), std::move(target), {}, 0};
    record.name_key = to_lower_full(record.name);
    record.keys = search_keys_of(record.id, record.name_key);
    return record;
}

void sort_apps_by_name(std::vector<AppRecord>& apps) {
    std::sort(apps.begin(), apps.end(), [](const AppRecord& a, const AppRecord& b) { return a.name_key < b.name_key; });
    for (std::size_t i = 0; i < apps.size(); ++i) apps[i].name_rank = static_cast<std::uint32_t>(i + 1);
}

namespace {

std::vector<AppRecord> from_apps_folder(const std::vector<ShellApp>& items) {
    std::vector<AppRecord> apps;
    std::set<std::string> seen;
    for (const auto& item : items) {
        std::string name = trim_white_space(item.name);
        if (name.empty() || is_excluded_app_name(name)) continue;
        if (item.target.find("://") != std::string::npos) continue;  // a web address, not an app
        AppRecord record = make_app_record(std::move(name), item.target);
        if (!seen.insert(record.name_key).second) continue;
        apps.push_back(std::move(record));
    }
    return apps;
}

std::vector<AppRecord> from_start_menu(const std::vector<fs::path>& folders) {
    std::vector<ShortcutFile> shortcuts;
    for (const auto& folder : folders) collect_shortcuts(folder, 0, shortcuts);
    std::vector<AppRecord> apps;
    std::set<std::string> seen;
    for (auto& shortcut : shortcuts) {
        AppRecord record = make_app_record(std::move(shortcut.name), shortcut.path.string());
        if (!seen.insert(record.name_key).second) continue;
        apps.push_back(std::move(record));
    }
    return apps;
}

}  // namespace

std::size_t rebuild_catalog(Launcher& launcher, const std::vector<fs::path>& folders) {
    std::vector<AppRecord> apps;
    if (auto* catalog = launcher.catalog()) {
        if (auto items = catalog->list_shell_apps()) apps = from_apps_folder(*items);
    }
    if (apps.empty()) apps = from_start_menu(folders);
    sort_apps_by_name(apps);
    launcher.prune_icons(apps);
    const std::size_t count = apps.size();
    launcher.replace_apps(std::move(apps));
    return count;
}

}  // namespace brimvale::launcher
