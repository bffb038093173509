// A GTK 3 app that owns the clipboard as a password manager does, on whichever backend GDK_BACKEND
// names: the text beside the target "x-kde-passwordManagerHint" answering "secret"; or, with
// --plain, as any other app does, the text alone.
//   gtk_clipboard_peer [--plain] TEXT
// A compositor takes a Wayland client's selection only while it has the keyboard focus, so the
// peer shows a window and takes the clipboard once that window has the focus. It prints "owned"
// then, and ends when another client takes the clipboard.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

constexpr guint kText = 1;
constexpr guint kHint = 2;

std::string g_text;
bool g_plain = false;
bool g_owned = false;

void give(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
    if (info == kText) {
        gtk_selection_data_set_text(data, g_text.c_str(), static_cast<gint>(g_text.size()));
    } else if (info == kHint) {
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                               reinterpret_cast<const guchar*>("secret"), 6);
    }
}

// Called when another client takes the clipboard.
void cleared(GtkClipboard*, gpointer) {
    if (g_owned) gtk_main_quit();
}

gboolean on_focus_in(GtkWidget* window, GdkEvent*, gpointer) {
    if (g_owned) return FALSE;
    GtkClipboard* clipboard = gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kText);
    if (!g_plain) gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, kHint);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    const gboolean set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give, cleared,
                                                     nullptr);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    if (!set) {
        std::printf("refused\n");
        std::fflush(stdout);
        gtk_main_quit();
        return FALSE;
    }
    g_owned = true;
    std::printf("owned\n");
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    g_plain = argc == 3 && std::string(argv[1]) == "--plain";
    if (argc != (g_plain ? 3 : 2)) return 2;
    g_text = argv[argc - 1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), g_plain ? "Editor" : "Password manager");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
