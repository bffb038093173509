#include "clipboard/history.h"

#include <algorithm>

#include "store/settings.h"

namespace brimvale::clipboard {

namespace {
using store::Connection;
using store::DatabaseError;
using store::Statement;

constexpr auto kHistoryDb = ClipboardHistoryError::database;
}  // namespace

std::shared_ptr<ClipboardHistory> make_clipboard_history(store::StoreHandle pool,
                                                         std::shared_ptr<const store::Protector> protector,
                                                         std::int64_t image_budget,
                                                         std::shared_ptr<const WallClock> clock) {
    auto history = std::make_shared<ClipboardHistory>();
    history->pool = std::move(pool);
    history->protector = std::move(protector);
    history->image_budget = image_budget;
    if (clock) history->clock = std::move(clock);
    return history;
}

Result<bool, ClipboardHistoryError> history_enabled(const ClipboardHistory& history) {
    auto value = store::settings_get_or(history.pool, "clipboard_enabled", "1");
    if (!value) return fail(kHistoryDb);
    return store::flag_on_unless_zero(*value);
}

Result<std::int64_t, ClipboardHistoryError> retention_days(const ClipboardHistory& history) {
    auto days = store::settings_get_int_or(history.pool, "clipboard_retention_days", 30);
    if (!days) return fail(kHistoryDb);
    return std::clamp<std::int64_t>(*days, 1, 365);
}

Result<std::uint64_t, ClipboardHistoryError> prune_expired_clips(const ClipboardHistory& history, std::int64_t now) {
    BRIMVALE_TRY(const std::int64_t days, retention_days(history));
    const std::int64_t cutoff = now - days * 86'400;
    auto deleted = history.pool.run([&](Connection& c) {
        return c.execute("DELETE FROM clipboard_items WHERE pinned = 0 AND created_utc < ?", cutoff);
    });
    if (!deleted) return fail(kHistoryDb);
    return *deleted;
}

Result<void, ClipboardHistoryError> redate_clip(const ClipboardHistory& history, std::int64_t id,
                                                std::int64_t created_utc) {
    auto done = history.pool.run([&](Connection& c) {
        return c.execute("UPDATE clipboard_items SET created_utc = ? WHERE id = ?", created_utc, id);
    });
    if (!done) return fail(kHistoryDb);
    return {};
}

Result<std::vector<std::uint8_t>, ClipboardHistoryError> fetch_picture_column(const ClipboardHistory& history,
                                                                              PictureColumn column, std::int64_t id) {
    // Only these two fixed texts ever reach the statement.
    const std::string_view sql = column == PictureColumn::blob
                                     ? "SELECT blob FROM clipboard_items WHERE id = ? AND kind = 'image'"
                                     : "SELECT thumb FROM clipboard_items WHERE id = ? AND kind = 'image'";
    auto read = history.pool.run([&](Connection& c) -> Result<std::optional<std::optional<store::Bytes>>, DatabaseError> {
        return c.query_optional(
            sql,
            [](Statement& s) -> Result<std::optional<store::Bytes>, DatabaseError> {
                if (s.column_type(0) == store::ColumnType::null) return std::optional<store::Bytes>{};
                BRIMVALE_TRY(auto bytes, s.read_bytes(0));
                return std::optional<store::Bytes>(std::move(bytes));
            },
            id);
    });
    if (!read) return fail(kHistoryDb);
    if (!*read || !**read) return fail(ClipboardHistoryError::no_picture);
    auto plain = history.protector->unprotect(***read);
    if (!plain) return fail(ClipboardHistoryError::protect_failed);
    return std::move(*plain);
}

Result<std::int64_t, ClipboardHistoryError> image_bytes_total(const ClipboardHistory& history) {
    auto total = history.pool.run([](Connection& c) {
        return c.query_optional(
            "SELECT COALESCE(SUM(LENGTH(blob) + COALESCE(LENGTH(thumb), 0)), 0) FROM clipboard_items WHERE kind = 'image'",
            [](Statement& s) { return s.read_int64(0); });
    });
    if (!total) return fail(kHistoryDb);
    return total->value_or(0);
}

}  // namespace brimvale::clipboard
