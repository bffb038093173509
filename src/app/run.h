#pragma once
// The program: the single-instance guard, the command bridge, set-up and the event loop.
#include <memory>
#include <string>
#include <vector>

#include "shell/host.h"

namespace brimvale::app {

// Builds the app on `host` and runs it; `args` (the command line, without the program name) are
// only handed to a running instance. Gives the process's exit code.
int run(std::unique_ptr<shell::Host> host, std::vector<std::string> args);

}  // namespace brimvale::app
