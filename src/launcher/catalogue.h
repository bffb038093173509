#pragma once
// The catalogue of installed apps: built from the desktop's apps folder, or, only when that yields
// no app, from the shortcut files of the two Start Menu program folders. Every app's identifier is
// a hash of what the shell opens to start it, so usage rows stay attached across rebuilds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app_catalog.h"
#include "launcher/search_keys.h"
#include "platform/shell_opener.h"

namespace brimvale::launcher {

inline constexpr std::size_t kShortcutCap = 4000;
inline constexpr int kShortcutDepth = 7;

struct AppRecord {
    std::string id;      // app_id_for_target(target)
    std::string name;    // shown and searched
    std::string target;  // what the shell opens
    std::string name_key;  // the name lower-cased, for ordering and search
    // Position of name_key in the catalogue's order, from 1, set by a rebuild; 0 when unknown.
    // Lets ranking break ties without comparing names again.
    std::uint32_t name_rank = 0;
    SearchKeys keys;  // set by make_app_record

    bool operator==(const AppRecord&) const = default;
};

struct ShortcutFile {
    std::string name;  // the file name without its extension
    std::filesystem::path path;
};

// The shared launcher: the opener, the catalogue and the icon cache, each list behind its own lock.
class Launcher {
public:
    Launcher(std::shared_ptr<platform::ShellOpener> opener, std::shared_ptr<AppCatalog> catalog)
        : m_opener(std::move(opener)), m_catalog(std::move(catalog)) {}

    platform::ShellOpener& opener() const { return *m_opener; }
    // Where the Start Menu roots come from; none until set.
    void set_start_menu_roots(std::function<platform::StartMenuRoots()> roots) { m_roots = std::move(roots); }
    platform::StartMenuRoots start_menu_roots() const { return m_roots ? m_roots() : platform::StartMenuRoots{}; }
    AppCatalog* catalog() const { return m_catalog.get(); }

    std::vector<AppRecord> apps_snapshot() const;
    void replace_apps(std::vector<AppRecord> apps);

    // Absent: never looked up; an empty optional: known to have no icon.
    std::optional<std::optional<std::string>> cached_icon(const std::string& id) const;
    void store_icon(const std::string& id, std::optional<std::string> url);
    // Keeps only the entries of `apps`; all go when it is empty.
    void prune_icons(const std::vector<AppRecord>& apps);
    std::size_t icon_cache_size() const;

private:
    std::shared_ptr<platform::ShellOpener> m_opener;
    std::shared_ptr<AppCatalog> m_catalog;
    std::function<platform::StartMenuRoots()> m_roots;
    mutable std::mutex m_apps_mutex;
    std::vector<AppRecord> m_apps;
    mutable std::mutex m_icon_mutex;
    std::map<std::string, std::optional<std::string>> m_icon_cache;
};

std::shared_ptr<Launcher> launcher_new(std::shared_ptr<platform::ShellOpener> opener,
                                       std::shared_ptr<AppCatalog> catalog);
inline std::vector<AppRecord> launcher_apps_snapshot(const Launcher& launcher) { return launcher.apps_snapshot(); }

// The user's and then all users' programs folder, for the roots that are set.
std::vector<std::filesystem::path> start_menu_folders(const platform::StartMenuRoots& roots);
void collect_shortcuts(const std::filesystem::path& folder, int depth, std::vector<ShortcutFile>& out);
bool is_excluded_app_name(std::string_view name);
std::string app_id_for_target(std::string_view target);
// One app as a rebuild makes it: its identifier and its name's search keys.
AppRecord make_app_record(std::string name, std::string target);
// Puts the apps in the order of their lower-cased names and ranks them, as a rebuild leaves them.
void sort_apps_by_name(std::vector<AppRecord>& apps);

// Builds the catalogue anew and swaps it in; answers its length.
std::size_t rebuild_catalog(Launcher& launcher, const std::vector<std::filesystem::path>& folders);
// The launcher's own Start Menu folders.
inline std::vector<std::filesystem::path> start_menu_folders_of(const Launcher& launcher) {
    return start_menu_folders(launcher.start_menu_roots());
}
// The start-up rebuild and the one on demand: the apps folder first, then the launcher's folders.
inline std::size_t build_launcher_index(Launcher& launcher) {
    return rebuild_catalog(launcher, start_menu_folders_of(launcher));
}

}  // namespace brimvale::launcher
