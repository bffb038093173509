#include "platform/sim/sim_app_catalog.h"

namespace brimvale::platform::sim {

void SimAppCatalog::set_apps(std::optional<std::vector<ShellApp>> apps) {
    std::lock_guard lock(m_mutex);
    m_apps = std::move(apps);
}

void SimAppCatalog::set_icon(const std::string& target, ShellBitmap bitmap) {
    std::lock_guard lock(m_mutex);
    m_icons[target] = std::move(bitmap);
}

void SimAppCatalog::clear_icons() {
    std::lock_guard lock(m_mutex);
    m_icons.clear();
}

void SimAppCatalog::set_start_menu_roots(StartMenuRoots roots) {
    std::lock_guard lock(m_mutex);
    m_roots = std::move(roots);
}

void SimAppCatalog::hold(bool held) {
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_released.notify_all();
}

std::vector<std::string> SimAppCatalog::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void SimAppCatalog::wait_while_held(std::unique_lock<std::mutex>& lock) {
    m_released.wait(lock, [&] { return !m_held; });
}

std::optional<std::vector<ShellApp>> SimAppCatalog::list_shell_apps() {
    std::unique_lock lock(m_mutex);
    m_calls.push_back("list");
    wait_while_held(lock);
    if (!m_apps) return std::nullopt;
    if (m_apps->size() <= kAppsFolderCap) return m_apps;
    return std::vector<ShellApp>(m_apps->begin(), m_apps->begin() + kAppsFolderCap);
}

std::optional<ShellBitmap> SimAppCatalog::draw_icon(const std::string& target, std::uint32_t) {
    std::unique_lock lock(m_mutex);
    m_calls.push_back("icon:" + target);
    wait_while_held(lock);
    auto it = m_icons.find(target);
    if (it == m_icons.end()) return std::nullopt;
    return it->second;
}

StartMenuRoots SimAppCatalog::start_menu_roots() const {
    std::lock_guard lock(m_mutex);
    return m_roots;
}

std::shared_ptr<SimAppCatalog> make_default_app_catalog() {
    auto catalog = std::make_shared<SimAppCatalog>();
    std::vector<ShellApp> apps;
    const std::pair<const char*, std::uint8_t> seeded[] = {
        {"Calculator", 40}, {"Mail", 80}, {"Notes", 120}, {"Photos", 160}, {"Terminal", 200}};
    for (const auto& [name, shade] : seeded) {
        const std::string target = std::string(kAppsFolderPrefix) + "Sample." + name + "!App";
        apps.push_back({name, target});
        ShellBitmap bitmap{32, 32, {}};
        for (int i = 0; i < 32 * 32; ++i) bitmap.bgra.insert(bitmap.bgra.end(), {shade, 90, 30, 255});
        catalog->set_icon(target, std::move(bitmap));
    }
    catalog->set_apps(std::move(apps));
    return catalog;
}

}  // namespace brimvale::platform::sim
