#include "shell/gtk/closing_reports.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/island_window.h"

namespace brimvale::shell::gtk {

namespace {

constexpr const char* kHandler = "brimvale-closing";
// The page's own event, passed on to the host; the page itself knows nothing of the host's handlers.
constexpr const char* kScript =
    "window.addEventListener('brimvale-panel-closing', () => "
    "window.webkit.messageHandlers['brimvale-closing'].postMessage(null));";

}  // namespace

void report_closing(GtkIslandWindow& w) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    g_signal_connect(content, "script-message-received::brimvale-closing",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                         auto* window = static_cast<GtkIslandWindow*>(data);
                         if (window->widget) window->give_keyboard_back();
                     }),
                     &w);
    webkit_user_content_manager_register_script_message_handler(content, kHandler);
    WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace brimvale::shell::gtk
