// The desktop program: the island in a GTK/WebKit window.
#include <string>
#include <vector>

#include "app/run.h"
#include "shell/gtk/gtk_host.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return brimvale::app::run(brimvale::shell::gtk::make_gtk_host(), std::move(args));
}
