#pragma once
// The program's menu: in the tray through libayatana-appindicator where a tray host runs, and at
// the pointer on a right-click of the island where none does.
#include <functional>
#include <string>

#include "shell/tray.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
#ifdef BRIMVALE_HAVE_APPINDICATOR
typedef struct _AppIndicator AppIndicator;
#endif

namespace brimvale::shell::gtk {

// Main thread.
class TrayMenu {
public:
    TrayMenu() = default;
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // `chosen` hears the id of each item chosen.
    void create(const TrayConfig& tray, std::function<void(const std::string& id)> chosen);
    // The tray's own menu at the pointer, when no tray host took it.
    void popup_without_tray(GdkEvent* event);
    // The menu and the indicator go; nothing is heard from them afterwards.
    void destroy();

private:
    static bool tray_host_present();

    std::function<void(const std::string&)> m_chosen;
    GtkWidget* m_menu = nullptr;
    bool m_shown = false;
#ifdef BRIMVALE_HAVE_APPINDICATOR
    AppIndicator* m_indicator = nullptr;
#endif
};

}  // namespace brimvale::shell::gtk
