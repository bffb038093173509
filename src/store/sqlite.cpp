#include "store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "store/sqlite_memory.h"

namespace brimvale::store {

DatabaseError sqlite_error(sqlite3* db, int rc) {
    // The handle's message belongs to `rc` only when the handle still holds that code.
    const char* text = db && sqlite3_extended_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return DatabaseError::sqlite(rc, text ? text : "unknown error");
}

namespace {

const char* type_name(ColumnType type) {
    switch (type) {
    case ColumnType::integer: return "INTEGER";
    case ColumnType::real: return "REAL";
    case ColumnType::text: return "TEXT";
    case ColumnType::blob: return "BLOB";
    case ColumnType::null: return "NULL";
    }
    return "NULL";
}

struct CacheEntry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
    std::uint64_t last_used = 0;
};

}  // namespace

// Statements keep a pointer to their entry so the cache knows which ones are lent out. Looked up
// by the statement's text as given, so a hit copies nothing.
struct Connection::Cache {
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    explicit Cache(std::size_t cap) : capacity(cap) {}
    std::size_t capacity;
    std::uint64_t tick = 0;
    std::unordered_map<std::string, std::unique_ptr<CacheEntry>, TextHash, std::equal_to<>> entries;

    ~Cache() {
        for (auto& [sql, entry] : entries) sqlite3_finalize(entry->stmt);
    }

    void evict_one() {
        auto oldest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->second->in_use) continue;
            if (oldest == entries.end() || it->second->last_used < oldest->second->last_used) oldest = it;
        }
        if (oldest == entries.end()) return;
        sqlite3_finalize(oldest->second->stmt);
        entries.erase(oldest);
    }
};

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, bool* in_use) : m_stmt(stmt), m_in_use(in_use) {}

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_in_use(std::exchange(other.m_in_use, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_in_use = std::exchange(other.m_in_use, nullptr);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (!m_stmt) return;
    if (m_in_use) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        *m_in_use = false;
        m_in_use = nullptr;
    } else {
        sqlite3_finalize(m_stmt);
    }
    m_stmt = nullptr;
}

Result<void, DatabaseError> Statement::check_bind(int rc) const {
    if (rc == SQLITE_OK) return {};
    if (rc == SQLITE_RANGE) return fail(DatabaseError::encode("parameter index out of range"));
    if (rc == SQLITE_TOOBIG) return fail(DatabaseError::encode("value too large"));
    return fail(sqlite_error(sqlite3_db_handle(m_stmt), rc));
}

Result<void, DatabaseError> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(m_stmt, index, value));
}
Result<void, DatabaseError> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(m_stmt, index, value));
}
Result<void, DatabaseError> Statement::bind(int index, std::string_view value) {
    return check_bind(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void, DatabaseError> Statement::bind(int index, std::span<const std::uint8_t> value) {
    static const std::uint8_t empty = 0;
    const void* data = value.empty() ? &empty : value.data();
    return check_bind(sqlite3_bind_blob64(m_stmt, index, data, value.size(), SQLITE_TRANSIENT));
}
Result<void, DatabaseError> Statement::bind(int index, std::nullptr_t) {
    return check_bind(sqlite3_bind_null(m_stmt, index));
}

Result<bool, DatabaseError> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(sqlite3_db_handle(m_stmt), rc));
}

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(m_stmt, index);
    return name ? name : std::to_string(index);
}

ColumnType Statement::column_type(int index) const {
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
    }
}

Result<int, DatabaseError> Statement::column_index(std::string_view name) const {
    const int count = column_count();
    for (int i = 0; i < count; ++i) {
        const char* n = sqlite3_column_name(m_stmt, i);
        if (n && name == n) return i;
    }
    return fail(DatabaseError::column_not_found(std::string(name)));
}

Result<void, DatabaseError> Statement::check_column(int index) const {
    const int count = column_count();
    if (index < 0 || index >= count) return fail(DatabaseError::column_index_out_of_bounds(index, count));
    return {};
}

namespace {
Result<void, DatabaseError> expect_type(const Statement& stmt, int index, ColumnType wanted) {
    const ColumnType actual = stmt.column_type(index);
    if (actual == wanted) return {};
    if (actual == ColumnType::null)
        return fail(DatabaseError::column_decode(stmt.column_name(index), "unexpected null; try decoding as an optional"));
    return fail(DatabaseError::column_decode(
        stmt.column_name(index),
        std::string("mismatched types; expected ") + type_name(wanted) + ", found " + type_name(actual)));
}
}  // namespace

Result<std::int64_t, DatabaseError> Statement::read_int64(int index) const {
    BRIMVALE_TRY_VOID(check_column(index));
    BRIMVALE_TRY_VOID(expect_type(*this, index, ColumnType::integer));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
}

Result<std::optional<std::int64_t>, DatabaseError> Statement::read_optional_int64(int index) const {
    BRIMVALE_TRY_VOID(check_column(index));
    if (column_type(index) == ColumnType::null) return std::optional<std::int64_t>{};
    BRIMVALE_TRY(auto v, read_int64(index));
    return std::optional<std::int64_t>(v);
}

Result<bool, DatabaseError> Statement::read_flag(int index) const {
    BRIMVALE_TRY(auto v, read_int64(index));
    return v != 0;
}

Result<std::string, DatabaseError> Statement::read_text(int index) const {
    BRIMVALE_TRY(auto text, read_text_view(index));
    return std::string(text);
}

Result<Bytes, DatabaseError> Statement::read_bytes(int index) const {
    BRIMVALE_TRY(auto bytes, read_bytes_view(index));
    return Bytes(bytes.begin(), bytes.end());
}

Result<std::string_view, DatabaseError> Statement::read_text_view(int index) const {
    BRIMVALE_TRY_VOID(check_column(index));
    BRIMVALE_TRY_VOID(expect_type(*this, index, ColumnType::text));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
    const int size = sqlite3_column_bytes(m_stmt, index);
    if (!data || size <= 0) return std::string_view{};
    return std::string_view(data, static_cast<std::size_t>(size));
}

Result<std::span<const std::uint8_t>, DatabaseError> Statement::read_bytes_view(int index) const {
    BRIMVALE_TRY_VOID(check_column(index));
    BRIMVALE_TRY_VOID(expect_type(*this, index, ColumnType::blob));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, index));
    const int size = sqlite3_column_bytes(m_stmt, index);
    if (!data || size <= 0) return std::span<const std::uint8_t>{};
    return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

// ---- Connection ----

Connection::Connection(sqlite3* db, std::size_t cache_size)
    : m_db(db), m_cache(std::make_unique<Cache>(cache_size)) {}

Connection::~Connection() {
    m_cache.reset();
    sqlite3_close_v2(m_db);
}

Result<std::unique_ptr<Connection>, DatabaseError> Connection::open(const Options& options) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
    configure_sqlite_memory();
    const int rc = sqlite3_open_v2(options.path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto error = sqlite_error(db, rc);
        sqlite3_close_v2(db);
        return fail(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<Connection> conn(new Connection(db, options.statement_cache));
    sqlite3_busy_timeout(db, options.busy_timeout_ms);
    // Order matters: the log mode first, then the two safety switches.
    BRIMVALE_TRY_VOID(conn->execute_script("PRAGMA journal_mode = WAL;"));
    BRIMVALE_TRY_VOID(conn->execute_script("PRAGMA foreign_keys = ON;"));
    BRIMVALE_TRY_VOID(conn->execute_script("PRAGMA secure_delete = ON;"));
    return conn;
}

Result<Statement, DatabaseError> Connection::prepare(std::string_view sql) {
    auto& cache = *m_cache;
    auto it = cache.entries.find(sql);
    if (it != cache.entries.end() && !it->second->in_use) {
        it->second->in_use = true;
        it->second->last_used = ++cache.tick;
        return Statement(it->second->stmt, &it->second->in_use);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(sqlite_error(m_db, rc));
    }
    if (!stmt) return fail(DatabaseError::encode("empty statement"));
    if (it != cache.entries.end() || cache.capacity == 0) return Statement(stmt, nullptr);  // the cached one is lent out
    if (cache.entries.size() >= cache.capacity) cache.evict_one();
    if (cache.entries.size() >= cache.capacity) return Statement(stmt, nullptr);
    auto entry = std::make_unique<CacheEntry>(CacheEntry{stmt, true, ++cache.tick});
    CacheEntry* raw = entry.get();
    cache.entries.emplace(std::string(sql), std::move(entry));
    return Statement(stmt, &raw->in_use);
}

Result<void, DatabaseError> Connection::execute_script(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    if (message) sqlite3_free(message);
    if (rc != SQLITE_OK) return fail(sqlite_error(m_db, rc));
    return {};
}

std::uint64_t Connection::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(m_db)); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(m_db) == 0; }

void Connection::interrupt() const { sqlite3_interrupt(m_db); }
DatabaseError Connection::last_error() const { return sqlite_error(m_db, sqlite3_extended_errcode(m_db)); }

}  // namespace brimvale::store
