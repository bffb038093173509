#include "clipboard/recording.h"

#include "base/hash.h"
#include "base/text.h"
#include "clipboard/image.h"
#include "clipboard/payload.h"

namespace brimvale::clipboard {

namespace {
using store::Connection;
using store::DatabaseError;
using store::Statement;

constexpr auto kRecordingDb = ClipboardHistoryError::database;
constexpr PictureSize kThumbBox{240, 150};
constexpr int kThumbQuality = 72;

struct StoredPayload {
    std::int64_t id;
    store::Bytes payload;
};

Result<std::vector<StoredPayload>, ClipboardHistoryError> recent_payloads(const ClipboardHistory& history,
                                                                         std::string_view sql, std::int64_t limit) {
    auto rows = history.pool.run([&](Connection& c) -> Result<std::vector<StoredPayload>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, c.prepare(sql));
        BRIMVALE_TRY_VOID(stmt.bind_all(limit));
        std::vector<StoredPayload> out;
        while (true) {
            BRIMVALE_TRY(bool row, stmt.step());
            if (!row) return out;
            BRIMVALE_TRY(auto id, stmt.read_int64(0));
            BRIMVALE_TRY(auto payload, stmt.read_bytes(1));
            out.push_back({id, std::move(payload)});
        }
    });
    if (!rows) return fail(kRecordingDb);
    return std::move(*rows);
}

Result<RecordOutcome, ClipboardHistoryError> insert_plain(const ClipboardHistory& history, const Meta& meta,
                                                          std::string_view kind_sql, std::int64_t now) {
    BRIMVALE_TRY(auto sealed, seal_clip_payload(*history.protector, meta));
    auto inserted = history.pool.run([&](Connection& c) { return c.execute(kind_sql, now, sealed); });
    if (!inserted) return fail(kRecordingDb);
    BRIMVALE_TRY_VOID(prune_expired_clips(history, now));
    return RecordOutcome::inserted;
}

}  // namespace

std::string picture_fingerprint(std::span<const std::uint8_t> bytes) { return sha256_hex(bytes); }

Result<std::vector<std::uint8_t>, ClipImageError> make_clip_thumbnail(const RgbaPicture& picture) {
    return picture_jpeg(picture, kThumbBox.width, kThumbBox.height, kThumbQuality);
}

Result<RecordOutcome, ClipboardHistoryError> record_clip(const ClipboardHistory& history, const ClipCapture& capture,
                                                         std::int64_t now) {
    return std::visit(
        [&](const auto& c) -> Result<RecordOutcome, ClipboardHistoryError> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, TextCapture>) return record_text_clip(history, c, now);
            else if constexpr (std::is_same_v<T, FilesCapture>) return record_files_clip(history, c, now);
            else return record_image_clip(history, c, now);
        },
        capture);
}

Result<RecordOutcome, ClipboardHistoryError> record_text_clip(const ClipboardHistory& history, const TextCapture& capture,
                                                              std::int64_t now) {
    BRIMVALE_TRY(const bool enabled, history_enabled(history));
    if (!enabled) return RecordOutcome::ignored;
    if (trim_white_space(capture.text).empty()) return RecordOutcome::ignored;
    if (scalar_count(capture.text) > kMaxRecordedTextChars) return RecordOutcome::ignored;

    BRIMVALE_TRY(auto rows, recent_payloads(history,
                                            "SELECT id, payload FROM clipboard_items WHERE kind = 'text' "
                                            "ORDER BY created_utc DESC, id DESC LIMIT ?",
                                            kTextRepeatWindow));
    for (const auto& row : rows) {
        auto meta = open_clip_payload(*history.protector, row.payload);
        if (!meta || !meta->text) continue;
        if (*meta->text == capture.text) {
            BRIMVALE_TRY_VOID(redate_clip(history, row.id, now));
            return RecordOutcome::redated;
        }
    }
    Meta meta;
    meta.text = capture.text;
    return insert_plain(history, meta,
                        "INSERT INTO clipboard_items (created_utc, pinned, payload, kind) VALUES (?, 0, ?, 'text')", now);
}

Result<RecordOutcome, ClipboardHistoryError> record_files_clip(const ClipboardHistory& history,
                                                               const FilesCapture& capture, std::int64_t now) {
    BRIMVALE_TRY(const bool enabled, history_enabled(history));
    if (!enabled) return RecordOutcome::ignored;
    if (capture.paths.empty() || capture.paths.size() > 200) return RecordOutcome::ignored;
    std::vector<std::string> paths;
    paths.reserve(capture.paths.size());
    for (const auto& path : capture.paths) paths.push_back(to_valid_utf8(path));

    BRIMVALE_TRY(auto rows, recent_payloads(history,
                                            "SELECT id, payload FROM clipboard_items WHERE kind = 'files' "
                                            "ORDER BY created_utc DESC, id DESC LIMIT ?",
                                            kFilesRepeatWindow));
    for (const auto& row : rows) {
        auto meta = open_clip_payload(*history.protector, row.payload);
        if (!meta || !meta->files) continue;
        if (*meta->files == paths) {
            BRIMVALE_TRY_VOID(redate_clip(history, row.id, now));
            return RecordOutcome::redated;
        }
    }
    Meta meta;
    meta.files = std::move(paths);
    return insert_plain(history, meta,
                        "INSERT INTO clipboard_items (created_utc, pinned, payload, kind) VALUES (?, 0, ?, 'files')", now);
}

Result<RecordOutcome, ClipboardHistoryError> record_image_clip(const ClipboardHistory& history,
                                                               const ImageCapture& capture, std::int64_t now) {
    BRIMVALE_TRY(const bool enabled, history_enabled(history));
    if (!enabled) return RecordOutcome::ignored;
    auto size = probe_picture(capture.png);
    if (!size) return RecordOutcome::ignored;
    const std::string fingerprint = picture_fingerprint(capture.png);

    auto found = history.pool.run([&](Connection& c) {
        return c.query_optional("SELECT id FROM clipboard_items WHERE kind = 'image' AND fingerprint = ? LIMIT 1",
                                [](Statement& s) { return s.read_int64(0); }, fingerprint);
    });
    if (!found) return fail(kRecordingDb);
    if (*found) {
        BRIMVALE_TRY_VOID(redate_clip(history, **found, now));
        return RecordOutcome::redated;
    }
    auto thumb = capture.thumbnail ? Result<std::vector<std::uint8_t>, ClipImageError>(*capture.thumbnail)
                                   : make_picture_jpeg(capture.png, kThumbBox.width, kThumbBox.height, kThumbQuality);
    if (!thumb) return fail(ClipboardHistoryError::picture_failed);

    Meta meta;
    meta.image = ImageMeta{size->width, size->height, capture.png.size()};
    BRIMVALE_TRY(auto payload, seal_clip_payload(*history.protector, meta));
    auto blob = history.protector->protect(capture.png);
    if (!blob) return fail(ClipboardHistoryError::protect_failed);
    auto sealed_thumb = history.protector->protect(*thumb);
    if (!sealed_thumb) return fail(ClipboardHistoryError::protect_failed);
    auto inserted = history.pool.run([&](Connection& c) {
        return c.execute(
            "INSERT INTO clipboard_items (created_utc, pinned, payload, kind, blob, thumb, fingerprint) "
            "VALUES (?, 0, ?, 'image', ?, ?, ?)",
            now, payload, *blob, *sealed_thumb, fingerprint);
    });
    if (!inserted) return fail(kRecordingDb);
    BRIMVALE_TRY_VOID(prune_expired_clips(history, now));
    BRIMVALE_TRY_VOID(enforce_image_budget(history));
    return RecordOutcome::inserted;
}

Result<void, ClipboardHistoryError> enforce_image_budget(const ClipboardHistory& history) {
    BRIMVALE_TRY(std::int64_t total, image_bytes_total(history));
    if (total <= history.image_budget) return {};
    struct Candidate {
        std::int64_t id;
        std::int64_t size;
    };
    auto candidates = history.pool.run([](Connection& c) -> Result<std::vector<Candidate>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, c.prepare("SELECT id, LENGTH(blob) + COALESCE(LENGTH(thumb), 0) FROM clipboard_items "
                                          "WHERE kind = 'image' AND pinned = 0 ORDER BY created_utc ASC, id ASC"));
        std::vector<Candidate> out;
        while (true) {
            BRIMVALE_TRY(bool row, stmt.step());
            if (!row) return out;
            BRIMVALE_TRY(auto id, stmt.read_int64(0));
            std::int64_t size = 0;
            if (stmt.column_type(1) != store::ColumnType::null) {
                BRIMVALE_TRY(size, stmt.read_int64(1));
            }
            out.push_back({id, size});
        }
    });
    if (!candidates) return fail(kRecordingDb);
    for (const auto& candidate : *candidates) {
        if (total <= history.image_budget) break;
        // A picture pinned since the candidates were read is kept.
        auto deleted = history.pool.run([&](Connection& c) {
            return c.execute("DELETE FROM clipboard_items WHERE id = ? AND pinned = 0", candidate.id);
        });
        if (!deleted) return fail(kRecordingDb);
        if (*deleted > 0) total -= candidate.size;
    }
    return {};
}

}  // namespace brimvale::clipboard
