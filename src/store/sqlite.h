#pragma once
// A thin RAII layer over the SQLite C API. A Connection belongs to one thread at a time (the pool
// runs it on the connection's own worker); statements are cached per connection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "store/database_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brimvale::store {

using Bytes = std::vector<std::uint8_t>;

enum class ColumnType { integer, real, text, blob, null };

// One prepared statement borrowed from the connection's cache; reset and unbound on release.
class Statement {
public:
    Statement() = default;
    // `in_use` is the cache's lent-out flag of this statement, or null for an uncached one.
    Statement(sqlite3_stmt* stmt, bool* in_use);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    Result<void, DatabaseError> bind(int index, std::int64_t value);
    Result<void, DatabaseError> bind(int index, int value) { return bind(index, std::int64_t{value}); }
    Result<void, DatabaseError> bind(int index, double value);
    Result<void, DatabaseError> bind(int index, std::string_view value);
    Result<void, DatabaseError> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void, DatabaseError> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void, DatabaseError> bind(int index, std::span<const std::uint8_t> value);
    Result<void, DatabaseError> bind(int index, const Bytes& value) { return bind(index, std::span<const std::uint8_t>(value)); }
    Result<void, DatabaseError> bind(int index, std::nullptr_t);
    template <class T>
    Result<void, DatabaseError> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }

    // Binds every argument in order, from parameter 1.
    template <class... Args>
    Result<void, DatabaseError> bind_all(const Args&... args) {
        int index = 0;
        Result<void, DatabaseError> result;
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    // Advances one step: true when a row is ready, false when the statement is done.
    Result<bool, DatabaseError> step();

    int column_count() const;
    std::string column_name(int index) const;
    ColumnType column_type(int index) const;
    // Index of a result column by name.
    Result<int, DatabaseError> column_index(std::string_view name) const;

    // Typed reads of the current row: a NULL or another storage type fails the read.
    Result<std::int64_t, DatabaseError> read_int64(int index) const;
    Result<std::optional<std::int64_t>, DatabaseError> read_optional_int64(int index) const;
    Result<bool, DatabaseError> read_flag(int index) const;
    Result<std::string, DatabaseError> read_text(int index) const;
    Result<Bytes, DatabaseError> read_bytes(int index) const;
    // The same reads without a copy: the view is the engine's own and holds until the statement
    // steps again or is released.
    Result<std::string_view, DatabaseError> read_text_view(int index) const;
    Result<std::span<const std::uint8_t>, DatabaseError> read_bytes_view(int index) const;

    sqlite3_stmt* raw() const { return m_stmt; }

private:
    Result<void, DatabaseError> check_column(int index) const;
    Result<void, DatabaseError> check_bind(int rc) const;
    void release();

    sqlite3_stmt* m_stmt = nullptr;
    bool* m_in_use = nullptr;
};

class Connection {
public:
    struct Options {
        std::string path;
        bool create_if_missing = true;
        int busy_timeout_ms = 5000;
        std::size_t statement_cache = 100;
    };

    // Opens the file, sets the busy timeout and issues journal_mode, foreign_keys, secure_delete.
    static Result<std::unique_ptr<Connection>, DatabaseError> open(const Options& options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A cached prepared statement for `sql` (one statement).
    Result<Statement, DatabaseError> prepare(std::string_view sql);

    // Runs one statement with the given parameters; returns the rows changed.
    template <class... Args>
    Result<std::uint64_t, DatabaseError> execute(std::string_view sql, const Args&... args) {
        BRIMVALE_TRY(auto stmt, prepare(sql));
        BRIMVALE_TRY_VOID(stmt.bind_all(args...));
        while (true) {
            BRIMVALE_TRY(bool row, stmt.step());
            if (!row) break;
        }
        return changes();
    }

    // Runs one statement and reads the first column of at most one row with `read`.
    template <class Read, class... Args>
    auto query_optional(std::string_view sql, Read&& read, const Args&... args)
        -> Result<std::optional<typename std::invoke_result_t<Read, Statement&>::value_type>, DatabaseError> {
        using T = typename std::invoke_result_t<Read, Statement&>::value_type;
        BRIMVALE_TRY(auto stmt, prepare(sql));
        BRIMVALE_TRY_VOID(stmt.bind_all(args...));
        BRIMVALE_TRY(bool row, stmt.step());
        if (!row) return std::optional<T>{};
        BRIMVALE_TRY(T value, read(stmt));
        return std::optional<T>(std::move(value));
    }

    // Runs a script of one or more statements without parameters (migrations, pragmas).
    Result<void, DatabaseError> execute_script(const std::string& sql);

    std::uint64_t changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    // Makes the statements running on the connection now fail with SQLITE_INTERRUPT (a wait for
    // another's lock included); safe from any thread while the connection is open.
    void interrupt() const;
    DatabaseError last_error() const;
    sqlite3* raw() const { return m_db; }

private:
    explicit Connection(sqlite3* db, std::size_t cache_size);

    struct Cache;
    sqlite3* m_db;
    std::unique_ptr<Cache> m_cache;
};

// The error of the engine for `rc` on `db`, with its extended code and message.
DatabaseError sqlite_error(sqlite3* db, int rc);

}  // namespace brimvale::store
