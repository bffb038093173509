#include "store/database_error.h"

#include <utility>

namespace brimvale::store {

DatabaseError DatabaseError::sqlite(int code, std::string message) {
    DatabaseError e{DatabaseErrorKind::sqlite};
    e.code = code;
    e.detail = std::move(message);
    return e;
}

DatabaseError DatabaseError::migrate(std::string message) {
    DatabaseError e{DatabaseErrorKind::migrate};
    e.detail = std::move(message);
    return e;
}

DatabaseError DatabaseError::io(std::string cause) {
    DatabaseError e{DatabaseErrorKind::io};
    e.detail = std::move(cause);
    return e;
}

DatabaseError DatabaseError::configuration(std::string cause) {
    DatabaseError e{DatabaseErrorKind::configuration};
    e.detail = std::move(cause);
    return e;
}

DatabaseError DatabaseError::column_not_found(std::string column) {
    DatabaseError e{DatabaseErrorKind::column_not_found};
    e.name = std::move(column);
    return e;
}

DatabaseError DatabaseError::column_index_out_of_bounds(std::int64_t index, std::int64_t len) {
    DatabaseError e{DatabaseErrorKind::column_index_out_of_bounds};
    e.index = index;
    e.len = len;
    return e;
}

DatabaseError DatabaseError::column_decode(std::string column, std::string cause) {
    DatabaseError e{DatabaseErrorKind::column_decode};
    e.name = std::move(column);
    e.detail = std::move(cause);
    return e;
}

DatabaseError DatabaseError::encode(std::string cause) {
    DatabaseError e{DatabaseErrorKind::encode};
    e.detail = std::move(cause);
    return e;
}

std::string DatabaseError::message() const {
    using K = DatabaseErrorKind;
    switch (kind) {
    case K::configuration: return "error with configuration: " + detail;
    case K::invalid_argument: return detail;
    case K::sqlite:
        return "error returned from database: (code: " + std::to_string(code) + ") " + detail;
    case K::io: return "error communicating with database: " + detail;
    case K::tls: return "error occurred while attempting to establish a TLS connection: " + detail;
    case K::protocol: return "encountered unexpected or invalid data: " + detail;
    case K::row_not_found: return "no rows returned by a query that expected to return at least one row";
    case K::type_not_found: return "type named " + name + " not found";
    case K::column_index_out_of_bounds:
        return "column index out of bounds: the len is " + std::to_string(len) + ", but the index is " +
               std::to_string(index);
    case K::column_not_found: return "no column found for name: " + name;
    case K::column_decode: return "error occurred while decoding column " + name + ": " + detail;
    case K::encode: return "error occurred while encoding a value: " + detail;
    case K::decode: return "error occurred while decoding: " + detail;
    case K::any_driver: return detail;
    case K::pool_timed_out: return "pool timed out while waiting for an open connection";
    case K::pool_closed: return "attempted to acquire a connection on a closed pool";
    case K::worker_crashed: return "attempted to communicate with a crashed background worker";
    case K::migrate: return detail;
    case K::invalid_savepoint: return detail;
    case K::begin_failed: return "got unexpected connection status after attempting to begin transaction";
    }
    return detail;
}

std::string database_error_to_string(DatabaseError error) { return error.message(); }

}  // namespace brimvale::store
