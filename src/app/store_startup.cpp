// The local store's start-up steps: the database, the power-action gate, the one protector and the
// secret store; at exit, once the runtime's running work is done, the pool closes its connections,
// so SQLite folds its write-ahead log back.
#include <chrono>
#include <cstdio>

#include "app/startup.h"
#include "store/database_error.h"
#include "store/migrations.h"
#include "store/power_gate.h"
#include "store/protector.h"
#include "store/secrets.h"
#include "store/store_handle.h"

namespace brimvale::app {

namespace {

// How long the quit waits past the busy timeout for the store's work, and again for it to stop
// once interrupted.
constexpr std::chrono::milliseconds kStoreQuitGrace{1000};

}  // namespace

void register_store_startup(StartupPlan& plan) {
    plan.step({4}, "StoreHandle", [](SetupContext& c) -> Result<void, SetupFailure> {
        auto opened = store::open_store(c.carried.state<DataFolder>()->path / "brimvale.db");
        if (!opened) return fail(setup_failure(store::database_error_to_string(std::move(opened).error())));
        c.states.manage(std::make_shared<store::StoreHandle>(std::move(*opened)));
        return {};
    });
    // Last of all: every thread that used the store has stopped. The store's work under way ends
    // first, each write done or its caller told it failed, however long another process holds the
    // lock: past its busy timeout and a grace, what still runs is interrupted. The runtime then
    // lets what runs finish (the answers) and stops; whoever still waits for the store hears so.
    plan.on_exit({4}, "closing the store", [](ExitContext& c) {
        auto store = c.states.try_state<store::StoreHandle>();
        if (store && !store->drain(kStoreQuitGrace))
            std::fprintf(stderr, "store: work still running on the database at quit\n");
        if (c.runtime) c.runtime->shutdown();
        if (store) store->close();
    });
    plan.step({6}, "PowerGate", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<store::PowerGate>(c.facilities.power_actions,
                                                           std::make_shared<SystemMonotonicClock>()));
        return {};
    });
    // One protector serves the snippet, secret and clipboard stores.
    plan.step({13, 1}, "the shared Protector", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.carried.manage<const store::Protector>(store::make_user_protector());
        return {};
    });
    plan.step({14, 1}, "SecretStore", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(std::make_shared<store::SecretStore>(*c.states.state<store::StoreHandle>(),
                                                             c.carried.state<const store::Protector>()));
        return {};
    });
}

}  // namespace brimvale::app
