#include "launcher/launch.h"

#include <algorithm>
#include <optional>

namespace brimvale::launcher {

std::string LauncherError::message() const {
    switch (kind) {
        case Kind::unknown_app: return "unknown app";
        case Kind::open_failed: return "could not open the app";
        case Kind::database: return "database error";
    }
    return "database error";
}

namespace {

std::optional<AppRecord> find_app(const Launcher& launcher, std::string_view id) {
    auto apps = launcher.apps_snapshot();
    auto it = std::find_if(apps.begin(), apps.end(), [&](const AppRecord& app) { return app.id == id; });
    if (it == apps.end()) return std::nullopt;
    return std::move(*it);
}

LauncherError database_failure(store::DatabaseError error) {
    return {LauncherError::Kind::database, std::move(error)};
}

}  // namespace

Result<std::string, LauncherError> launch_app(const Launcher& launcher, const store::StoreHandle& store,
                                              std::string_view id, std::int64_t now) {
    auto app = find_app(launcher, id);
    if (!app) return fail(LauncherError{LauncherError::Kind::unknown_app, {}});
    if (!launcher.opener().open(app->target)) return fail(LauncherError{LauncherError::Kind::open_failed, {}});
    auto counted = store.run([&](store::Connection& c) {
        return c.execute(
            "INSERT INTO launcher_usage (app_id, launches, last_launch_utc, starred) VALUES (?, 1, ?, 0) "
            "ON CONFLICT(app_id) DO UPDATE SET launches = launches + 1, last_launch_utc = excluded.last_launch_utc",
            app->id, now);
    });
    if (!counted) return fail(database_failure(std::move(counted).error()));
    return std::move(app->name);
}

Result<void, store::DatabaseError> set_app_starred(const store::StoreHandle& store, std::string_view id, bool starred) {
    auto written = store.run([&](store::Connection& c) {
        return c.execute(
            "INSERT INTO launcher_usage (app_id, starred) VALUES (?, ?) "
            "ON CONFLICT(app_id) DO UPDATE SET starred = excluded.starred",
            id, std::int64_t{starred ? 1 : 0});
    });
    if (!written) return fail(std::move(written).error());
    return {};
}

Result<void, LauncherError> launcher_star(const Launcher& launcher, const store::StoreHandle& store,
                                          std::string_view id, bool starred) {
    if (!find_app(launcher, id)) return fail(LauncherError{LauncherError::Kind::unknown_app, {}});
    auto written = set_app_starred(store, id, starred);
    if (!written) return fail(database_failure(std::move(written).error()));
    return {};
}

}  // namespace brimvale::launcher
