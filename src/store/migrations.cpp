#include "store/migrations.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include "store/private_files.h"

namespace brimvale::store {

namespace {

constexpr std::string_view kCore = R"sql(CREATE TABLE settings (
    key TEXT NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE todos (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    done INTEGER NOT NULL DEFAULT 0,
    created_utc INTEGER NOT NULL,
    completed_utc INTEGER
);
CREATE TABLE snippets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    body TEXT NOT NULL,
    created_utc INTEGER NOT NULL
);
)sql";

constexpr std::string_view kTasks = R"sql(CREATE TABLE tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    action_kind TEXT NOT NULL CHECK (action_kind IN ('reminder', 'open_app', 'open_url')),
    action_payload TEXT NOT NULL DEFAULT '',
    recurrence TEXT NOT NULL CHECK (recurrence IN ('none', 'daily', 'weekdays', 'weekly')),
    local_minutes INTEGER NOT NULL CHECK (local_minutes >= 0 AND local_minutes < 1440),
    anchor_date TEXT NOT NULL,
    timezone TEXT NOT NULL,
    missed_policy TEXT NOT NULL CHECK (missed_policy IN ('run_once', 'skip')),
    enabled INTEGER NOT NULL DEFAULT 1,
    next_run_utc INTEGER,
    created_utc INTEGER NOT NULL
);
CREATE INDEX tasks_due ON tasks (enabled, next_run_utc);
CREATE TABLE task_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    scheduled_utc INTEGER NOT NULL,
    started_utc INTEGER NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('claimed', 'ok', 'failed', 'skipped')),
    detail TEXT NOT NULL DEFAULT '',
    UNIQUE (task_id, scheduled_utc)
);
)sql";

constexpr std::string_view kLauncher = R"sql(CREATE TABLE launcher_usage (
    app_id TEXT NOT NULL PRIMARY KEY,
    launches INTEGER NOT NULL DEFAULT 0,
    last_launch_utc INTEGER NOT NULL DEFAULT 0,
    starred INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kClipboard = R"sql(CREATE TABLE clipboard_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_utc INTEGER NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    payload BLOB NOT NULL
);
CREATE INDEX clipboard_recent ON clipboard_items (pinned, created_utc);
)sql";

constexpr std::string_view kClipboardMediaSnippets = R"sql(ALTER TABLE clipboard_items ADD COLUMN kind TEXT NOT NULL DEFAULT 'text';
ALTER TABLE clipboard_items ADD COLUMN blob BLOB;
ALTER TABLE clipboard_items ADD COLUMN thumb BLOB;
ALTER TABLE clipboard_items ADD COLUMN fingerprint TEXT;
CREATE INDEX clipboard_fingerprint ON clipboard_items (fingerprint);
ALTER TABLE snippets ADD COLUMN payload BLOB;
)sql";

constexpr std::string_view kSecrets = R"sql(CREATE TABLE secrets (
    name TEXT NOT NULL PRIMARY KEY,
    payload BLOB NOT NULL,
    updated_utc INTEGER NOT NULL
);
)sql";

constexpr std::string_view kMemories = R"sql(CREATE TABLE memories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    payload BLOB NOT NULL,
    created_utc INTEGER NOT NULL,
    updated_utc INTEGER NOT NULL
);
)sql";

constexpr std::array<Migration, 7> kMigrations{{
    {1, "core", kCore},
    {2, "tasks", kTasks},
    {3, "launcher", kLauncher},
    {4, "clipboard", kClipboard},
    {5, "clipboard media snippets", kClipboardMediaSnippets},
    {6, "secrets", kSecrets},
    {7, "memories", kMemories},
}};

std::string migrate_text(std::int64_t version, std::string_view what) {
    return "migration " + std::to_string(version) + " " + std::string(what);
}

struct Applied {
    bool success = false;
    Bytes checksum;
};

std::int64_t now_utc() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<void, DatabaseError> apply(Connection& conn, const Migration& m, const Bytes& checksum) {
    const auto started = std::chrono::steady_clock::now();
    BRIMVALE_TRY_VOID(conn.execute_script("BEGIN"));
    auto body = [&]() -> Result<void, DatabaseError> {
        BRIMVALE_TRY_VOID(conn.execute_script(std::string(m.sql)));
        BRIMVALE_TRY(auto inserted,
                     conn.execute("INSERT INTO _brimvale_migrations (version, description, installed_utc, success, "
                                  "checksum, execution_time_ns) VALUES (?, ?, ?, 1, ?, -1)",
                                  m.version, m.description, now_utc(), checksum));
        (void)inserted;
        return conn.execute_script("COMMIT");
    }();
    if (!body) {
        if (conn.in_transaction()) (void)conn.execute_script("ROLLBACK");
        return body;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    BRIMVALE_TRY(auto updated, conn.execute("UPDATE _brimvale_migrations SET execution_time_ns = ? WHERE version = ?",
                                            static_cast<std::int64_t>(elapsed.count()), m.version));
    (void)updated;
    return {};
}

Result<void, DatabaseError> migrate(Connection& conn, std::span<const Migration> migrations) {
    // SQLite has no advisory lock to take; a single open is the only writer of the schema here.
    BRIMVALE_TRY_VOID(conn.execute_script(
        "CREATE TABLE IF NOT EXISTS _brimvale_migrations (\n"
        "    version INTEGER PRIMARY KEY,\n"
        "    description TEXT NOT NULL,\n"
        "    installed_utc INTEGER NOT NULL,\n"
        "    success INTEGER NOT NULL,\n"
        "    checksum BLOB NOT NULL,\n"
        "    execution_time_ns INTEGER NOT NULL\n"
        ");"));
    std::map<std::int64_t, Applied> applied;
    {
        BRIMVALE_TRY(auto stmt, conn.prepare("SELECT version, success, checksum FROM _brimvale_migrations ORDER BY version"));
        while (true) {
            BRIMVALE_TRY(bool row, stmt.step());
            if (!row) break;
            BRIMVALE_TRY(auto version, stmt.read_int64(0));
            BRIMVALE_TRY(auto success, stmt.read_flag(1));
            BRIMVALE_TRY(auto checksum, stmt.read_bytes(2));
            applied[version] = Applied{success, std::move(checksum)};
        }
    }
    for (const auto& [version, record] : applied) {
        if (!record.success)
            return fail(DatabaseError::migrate(migrate_text(version, "was left unfinished; the database needs repair")));
    }
    for (const auto& [version, record] : applied) {
        bool known = false;
        for (const auto& m : migrations) known = known || m.version == version;
        if (!known)
            return fail(DatabaseError::migrate(
                migrate_text(version, "was applied by a newer build and is unknown to this one")));
    }
    std::vector<Migration> ordered(migrations.begin(), migrations.end());
    std::sort(ordered.begin(), ordered.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
    for (const auto& m : ordered) {
        const Bytes checksum = migration_checksum(m.sql);
        auto found = applied.find(m.version);
        if (found != applied.end()) {
            if (found->second.checksum != checksum)
                return fail(DatabaseError::migrate(migrate_text(m.version, "was applied but its script has changed since")));
            continue;
        }
        BRIMVALE_TRY_VOID(apply(conn, m, checksum));
    }
    return {};
}

}  // namespace

std::span<const Migration> embedded_migrations() { return kMigrations; }

std::vector<std::uint8_t> migration_checksum(std::string_view sql) {
    std::vector<std::uint8_t> digest(48);
    unsigned int size = 0;
    EVP_Digest(sql.data(), sql.size(), digest.data(), &size, EVP_sha384(), nullptr);
    digest.resize(size);
    return digest;
}

Result<void, DatabaseError> run_migrations(const StoreHandle& store, std::span<const Migration> migrations) {
    return store.run([&](Connection& conn) { return migrate(conn, migrations); });
}

Result<StoreHandle, DatabaseError> open_store(const std::filesystem::path& path) {
    return open_store(path, embedded_migrations(), PoolOptions{});
}

Result<StoreHandle, DatabaseError> open_store(const std::filesystem::path& path, std::span<const Migration> migrations,
                                              PoolOptions options, int busy_timeout_ms) {
    // Best effort: where it cannot be done the engine's own open reports what is wrong.
    (void)make_database_files_private(path);
    Connection::Options connection;
    connection.path = path.string();
    connection.busy_timeout_ms = busy_timeout_ms;
    BRIMVALE_TRY(auto store, open_pool(std::move(connection), std::move(options)));
    BRIMVALE_TRY_VOID(run_migrations(store, migrations));
    return store;
}

}  // namespace brimvale::store
