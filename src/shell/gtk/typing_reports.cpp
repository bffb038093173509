#include "shell/gtk/typing_reports.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/island_window.h"
#include "typing_reports_script.h"

namespace brimvale::shell::gtk {

void report_typing(GtkIslandWindow& w) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    g_signal_connect(content, "script-message-received::brimvale-typing",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         auto* window = static_cast<GtkIslandWindow*>(data);
                         JSCValue* value = webkit_javascript_result_get_js_value(result);
                         if (!window->widget || !window->surface || !jsc_value_is_boolean(value)) return;
                         window->surface->set_typing(GTK_WINDOW(window->widget), jsc_value_to_boolean(value));
                     }),
                     &w);
    webkit_user_content_manager_register_script_message_handler(content, "brimvale-typing");
    WebKitUserScript* script = webkit_user_script_new(kTypingReportsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace brimvale::shell::gtk
