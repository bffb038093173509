// The references for the desktop host: the least a GTK window with a WebKit view costs, the same
// size as the island. On about:blank by default (memory); with --static-page it shows a small
// static page (start-up to the first paint). Runs until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

// Something coloured to paint, so the first frame can be told from a blank window.
constexpr const char* kStaticPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "body{margin:0;background:#202830;font:16px sans-serif;color:#e8eef4}"
    ".pill{margin:24px auto;width:320px;height:48px;border-radius:24px;background:#3b6fd8;"
    "display:flex;align-items:center;justify-content:center}"
    "</style></head><body><div class=\"pill\">Ready</div></body></html>";

}  // namespace

int main(int argc, char** argv) {
    const bool static_page = argc > 1 && std::strcmp(argv[1], "--static-page") == 0;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 760);
    if (static_page) {
        // Black until the page paints, as the island's window is: the theme's grey background
        // would otherwise count as the page's first frame.
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (static_page) webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kStaticPage, nullptr);
    else webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}
