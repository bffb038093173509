// Must not compile: the command is registered but the catalogue does not list it. Built only by
// the test that expects the build to fail.
#include "app/command_table.h"

namespace brimvale::app {

void register_probe_commands(CommandTable& table) {
    table.add(command("clipboard_wipe", Mode::async, [] {}));
}

}  // namespace brimvale::app
