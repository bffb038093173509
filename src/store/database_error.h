#pragma once
// Failures of the connection pool and of SQLite, with the texts the page is shown.
#include <cstdint>
#include <string>

namespace brimvale::store {

enum class DatabaseErrorKind {
    configuration,
    invalid_argument,
    sqlite,              // the engine reported an error: code + message
    io,
    tls,
    protocol,            // unexpected or invalid data
    row_not_found,
    type_not_found,
    column_index_out_of_bounds,
    column_not_found,
    column_decode,
    encode,
    decode,
    any_driver,          // the layer's own mapping failure; message used as is
    pool_timed_out,
    pool_closed,
    worker_crashed,
    migrate,             // a migration runner failure; message used as is
    invalid_savepoint,   // message used as is
    begin_failed,
};

struct DatabaseError {
    DatabaseErrorKind kind = DatabaseErrorKind::protocol;
    int code = 0;             // SQLite extended result code, for `sqlite`
    std::int64_t index = 0;   // for column_index_out_of_bounds
    std::int64_t len = 0;     // for column_index_out_of_bounds
    std::string name;         // column or type name
    std::string detail;       // cause, engine message or whole message by kind

    static DatabaseError sqlite(int code, std::string message);
    static DatabaseError pool_timed_out() { return {DatabaseErrorKind::pool_timed_out}; }
    static DatabaseError pool_closed() { return {DatabaseErrorKind::pool_closed}; }
    static DatabaseError worker_crashed() { return {DatabaseErrorKind::worker_crashed}; }
    static DatabaseError row_not_found() { return {DatabaseErrorKind::row_not_found}; }
    static DatabaseError migrate(std::string message);
    static DatabaseError io(std::string cause);
    static DatabaseError configuration(std::string cause);
    static DatabaseError column_not_found(std::string column);
    static DatabaseError column_index_out_of_bounds(std::int64_t index, std::int64_t len);
    static DatabaseError column_decode(std::string column, std::string cause);
    static DatabaseError encode(std::string cause);

    // The user-facing text of this failure.
    std::string message() const;
};

// Gives the failure's text; the failure is taken over.
std::string database_error_to_string(DatabaseError error);

}  // namespace brimvale::store
