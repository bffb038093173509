#pragma once
// Starting a catalogued app through the shell and counting the launch; the user's stars.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "launcher/catalogue.h"
#include "store/store_handle.h"

namespace brimvale::launcher {

struct LauncherError {
    enum class Kind { unknown_app, open_failed, database };
    Kind kind = Kind::unknown_app;
    store::DatabaseError database;  // for `database`; its own message is not shown

    // "unknown app", "could not open the app" or "database error".
    std::string message() const;
};

// Opens the app with exactly this id and counts the launch at `now` (Unix seconds). The app is
// already started when the count fails.
Result<std::string, LauncherError> launch_app(const Launcher& launcher, const store::StoreHandle& store,
                                              std::string_view id, std::int64_t now);

Result<void, store::DatabaseError> set_app_starred(const store::StoreHandle& store, std::string_view id, bool starred);
// Only apps in the catalogue can be starred.
Result<void, LauncherError> launcher_star(const Launcher& launcher, const store::StoreHandle& store,
                                          std::string_view id, bool starred);

}  // namespace brimvale::launcher
