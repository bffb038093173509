// A busy app for the typing tests: a GTK 3 entry whose key handler takes 10 ms for every key (an
// ordinary app doing some work). Prints its window id once the window has the input focus; then
// for each line on stdin: "text" prints what the entry holds, "clear" empties it. Ends with stdin.
#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* entry = nullptr;

gboolean busy_key_handler(GtkWidget*, GdkEventKey*, gpointer) {
    g_usleep(10'000);
    return FALSE;  // the entry handles the key as usual
}

gboolean command(GIOChannel* channel, GIOCondition condition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    if (!(condition & G_IO_IN) || g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    const std::string text(line, length);
    g_free(line);
    if (text.starts_with("text")) {
        std::printf("%s\n", gtk_entry_get_text(GTK_ENTRY(entry)));
        std::fflush(stdout);
    } else if (text.starts_with("clear")) {
        gtk_entry_set_text(GTK_ENTRY(entry), "");
        std::printf("cleared\n");
        std::fflush(stdout);
    }
    return TRUE;
}

gboolean focused(GtkWidget* window, GdkEvent*, gpointer) {
    static bool told = false;
    if (!told) {
        told = true;
        std::printf("%lu\n", static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(window))));
        std::fflush(stdout);
    }
    return FALSE;
}

gboolean mapped(GtkWidget* window, GdkEvent*, gpointer) {
    // No window manager runs: the window takes the focus itself.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 40);
    entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(busy_key_handler), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(mapped), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focused), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), command, nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    g_io_channel_unref(in);
    return 0;
}
