// The references for the desktop host: the least a GTK window with a WebKit view costs, the same
// size as the island. On about:blank by default (memory); with --static-page it shows a small
// static page (start-up to the first paint); with --blinking-page a static page whose one
// 45 x 9 px box (the size of the collapsed island's eyes) changes on the mascot's idle schedule
// (the cost at rest that the island's own blinks set). Runs until it is killed.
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

// The idle fidgets from a fixed seed: after 2200 + r x 3800 ms one is drawn by its weight; a blink
// closes the eyes for 130 ms, a double blink twice 260 ms apart, a look shifts them for 1300 ms;
// taps and stretches change nothing that the eyes draw.
constexpr const char* kBlinkingPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "body{margin:0;background:#202830}"
    "#eyes{position:absolute;left:457px;top:12px;width:45px;height:9px}"
    "#eyes i{position:absolute;top:0;width:9px;height:9px;background:#e8eef4;border-radius:2px}"
    "#eyes i:first-child{left:6px}#eyes i:last-child{left:30px}"
    "#eyes.closed i{top:6px;height:3px}#eyes.left{transform:translateX(-3px)}#eyes.right{transform:translateX(3px)}"
    "</style></head><body><div id=\"eyes\"><i></i><i></i></div><script>"
    "let seed=1;function r(){seed=(seed+0x6D2B79F5)|0;let t=Math.imul(seed^(seed>>>15),1|seed);"
    "t=(t+Math.imul(t^(t>>>7),61|t))^t;return((t^(t>>>14))>>>0)/4294967296}"
    "const eyes=document.getElementById('eyes');"
    "function blink(){eyes.classList.add('closed');setTimeout(()=>eyes.classList.remove('closed'),130)}"
    "function fidget(){const w=r();"
    "if(w<0.46)blink();else if(w<0.58){blink();setTimeout(blink,260)}"
    "else if(w<0.78){const side=r()<0.5?'left':'right';eyes.classList.add(side);"
    "setTimeout(()=>eyes.classList.remove(side),1300)}"
    "schedule()}"
    "function schedule(){setTimeout(fidget,Math.round(2200+r()*3800))}schedule();"
    "</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
    const bool static_page = argc > 1 && std::strcmp(argv[1], "--static-page") == 0;
    const bool blinking_page = argc > 1 && std::strcmp(argv[1], "--blinking-page") == 0;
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
    if (blinking_page) webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBlinkingPage, nullptr);
    else if (static_page) webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kStaticPage, nullptr);
    else webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}
