#include "app/dispatcher.h"

#include <exception>
#include <optional>

#include "app/command_modules.h"
#include "store/database_error.h"
#include "store/store_handle.h"

namespace brimvale::app {

namespace {

// No command name is shorter or longer than these; such a name needs no lookup.
constexpr std::size_t shortest_name = 8;
constexpr std::size_t longest_name = 24;

CommandTable build_command_table() {
    CommandTable table;
    register_all_commands(table);
    return table;
}

// Runs one row. A body that throws (a fault, never a designed failure) answers its call with the
// fault's text instead of ending the event loop or a worker.
void run_row(const CommandRow& row, const CallContext& call, const shell::InvokeResolver& reply) {
    try {
        row.run(call, reply);
    } catch (const std::exception& e) {
        reply.reject("command " + row.decl.name + " failed: " + e.what());
    } catch (...) {
        reply.reject("command " + row.decl.name + " failed");
    }
}

}  // namespace

const CommandTable& command_table() {
    static const CommandTable table = build_command_table();
    return table;
}

bool invoke_handler(const CommandTable& table, const shell::StateRegistry& states, Runtime& runtime,
                    shell::InvokeRequest request, shell::InvokeResolver reply, const shell::AppHandle* app) {
    const CommandRow* row = nullptr;
    if (request.cmd.size() >= shortest_name && request.cmd.size() <= longest_name) row = table.find(request.cmd);
    if (!row) {
        reply.reject(command_not_found_text(request.cmd));
        return false;
    }
    if (row->decl.mode == Mode::sync) {
        run_row(*row, CallContext{states, runtime, request, app}, reply);
        return true;
    }
    std::optional<shell::AppHandle> handle;
    if (app) handle = *app;
    const shell::InvokeResolver answer = reply;
    auto task = [row, &states, &runtime, handle = std::move(handle), request = std::move(request),
                 reply = std::move(reply)] {
        run_row(*row, CallContext{states, runtime, request, handle ? &*handle : nullptr}, reply);
    };
    // Store work waits in the store's queue, not on a task thread each: a burst of it keeps the
    // task pool at the store's few connections. Its task holds the turn until it ends.
    auto store = row->store_work ? states.try_state<store::StoreHandle>() : nullptr;
    if (!store) {
        runtime.spawn(std::move(task));
        return true;
    }
    store->take_turn(
        [&runtime, answer, task = std::move(task)](Result<store::StoreTurn, store::DatabaseError> turn) mutable {
            if (!turn) return answer.reject(store::database_error_to_string(std::move(turn).error()));
            runtime.spawn([turn = std::move(*turn), task = std::move(task)] { task(); });
        });
    return true;
}

bool invoke_handler(const shell::StateRegistry& states, Runtime& runtime, shell::InvokeRequest request,
                    shell::InvokeResolver reply) {
    return invoke_handler(command_table(), states, runtime, std::move(request), std::move(reply));
}

bool invoke_handler(const shell::AppHandle& app, Runtime& runtime, shell::InvokeRequest request,
                    shell::InvokeResolver reply) {
    return invoke_handler(command_table(), app.registry(), runtime, std::move(request), std::move(reply), &app);
}

}  // namespace brimvale::app
