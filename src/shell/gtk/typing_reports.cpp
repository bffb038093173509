#include "shell/gtk/typing_reports.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/island_window.h"

namespace brimvale::shell::gtk {

void report_typing(GtkIslandWindow& w) {
    static constexpr const char* kScript = R"js((() => {
  const kept = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit'];
  const typing = (e) => e instanceof HTMLTextAreaElement ||
      (e instanceof HTMLInputElement && !kept.includes(e.type)) || (e instanceof HTMLElement && e.isContentEditable);
  let told = false;
  let given_back = false;
  const tell = () => {
    const now = typing(document.activeElement);
    if (now === told) return;
    told = now;
    given_back = !now;
    window.webkit.messageHandlers['brimvale-typing'].postMessage(now);
  };
  document.addEventListener('focusin', tell, true);
  // Where the focus goes is known once the focusout has passed.
  document.addEventListener('focusout', () => setTimeout(tell, 0), true);
  // The window's blur that follows the keyboard given back is no leaving of the page: its own
  // listeners, added after this, never hear it.
  window.addEventListener('focus', () => { given_back = false; });
  window.addEventListener('blur', (e) => {
    if (!given_back || e.target !== window) return;
    given_back = false;
    // The host's own blur, for a click it heard outside the panel, is no keyboard given back.
    if (e.isTrusted) e.stopImmediatePropagation();
  });
})();)js";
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
    WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace brimvale::shell::gtk
