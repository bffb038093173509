// The desktop program: the island in a GTK/WebKit window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "shell/gtk/gtk_host.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = brimvale::app::run(brimvale::shell::gtk::make_gtk_host(), std::move(args));
    // Every thread is stopped and the store closed by now. What exit() would still run is the
    // toolkits' own teardown (GTK's, WebKit's), which changes nothing and can take most of a
    // second: a session that ends wants the program gone at once.
    std::fflush(nullptr);
    std::_Exit(code);
}
