#pragma once
// A simulated apps folder and icon drawer. The Start Menu is real: folders under roots that the
// harness points at, holding shortcut files.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_catalog.h"

namespace brimvale::platform::sim {

class SimAppCatalog final : public AppCatalogBackend {
public:
    // Nothing makes the apps folder fail to open; an empty list is a folder without apps.
    void set_apps(std::optional<std::vector<ShellApp>> apps);
    void set_icon(const std::string& target, ShellBitmap bitmap);
    void clear_icons();
    void set_start_menu_roots(StartMenuRoots roots);
    // While held, every job waits (a shell call that hangs); releasing lets them finish.
    void hold(bool held);
    // Jobs run so far, in order: "list" or "icon:<target>".
    std::vector<std::string> calls() const;

    std::optional<std::vector<ShellApp>> list_shell_apps() override;
    std::optional<ShellBitmap> draw_icon(const std::string& target, std::uint32_t size) override;
    StartMenuRoots start_menu_roots() const override;

private:
    void wait_while_held(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_held = false;
    std::optional<std::vector<ShellApp>> m_apps;
    std::map<std::string, ShellBitmap> m_icons;
    StartMenuRoots m_roots;
    std::vector<std::string> m_calls;
};

// A few apps in the apps folder, each with a plain icon; no Start Menu.
std::shared_ptr<SimAppCatalog> make_default_app_catalog();

}  // namespace brimvale::platform::sim
