#pragma once
// The command dispatcher: finds a page call's row by its exact name and runs it, at once on the
// calling (main) thread for a sync command, or as a dropped task on the async runtime. Every call
// handled gets exactly one reply.
#include "app/command_table.h"
#include "base/runtime.h"
#include "shell/app.h"
#include "shell/ipc.h"
#include "shell/state_registry.h"

namespace brimvale::app {

// The table of every command whose body exists, built once from each domain's registration.
const CommandTable& command_table();

// True when `request.cmd` names a row; the request is then answered (or moved into a task that
// answers it). False for any other name, which is answered "Command {name} not found".
// `table`, `states` and `runtime` must outlive every task this spawns. `app`, when given, is the
// handle bodies receive; a body that takes one is refused without it.
bool invoke_handler(const CommandTable& table, const shell::StateRegistry& states, Runtime& runtime,
                    shell::InvokeRequest request, shell::InvokeResolver reply,
                    const shell::AppHandle* app = nullptr);

// The same over `command_table()`, with the application's registry.
bool invoke_handler(const shell::StateRegistry& states, Runtime& runtime, shell::InvokeRequest request,
                    shell::InvokeResolver reply);

// What the shell's invoke handler calls: `command_table()`, the application's registry and handle.
bool invoke_handler(const shell::AppHandle& app, Runtime& runtime, shell::InvokeRequest request,
                    shell::InvokeResolver reply);

}  // namespace brimvale::app
