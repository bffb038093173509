#include "clipboard/commands.h"

#include <algorithm>
#include <filesystem>

#include "base/base64.h"
#include "base/text.h"
#include "clipboard/image.h"
#include "store/settings.h"

namespace brimvale::clipboard {

namespace {
using store::Connection;
using store::DatabaseError;
using store::Statement;

constexpr auto kDb = ClipboardHistoryError::database;

std::string jpeg_data_url(std::span<const std::uint8_t> jpeg) { return "data:image/jpeg;base64," + base64_encode(jpeg); }

template <class J>
J status_json(const ClipboardStatus& s) {
    J out = J::object();
    out["enabled"] = s.enabled;
    out["retention_days"] = s.retention_days;
    out["count"] = s.count;
    out["image_bytes"] = s.image_bytes;
    return out;
}

// Whether the text holds the needle (already lowered) once lowered itself. Root-locale full
// lower-casing leaves ASCII as ASCII, so plain ASCII text is compared bytewise, without a copy.
bool holds_lowered(std::string_view text, std::string_view needle) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    if (any >= 0x80) return to_lower_full(text).find(needle) != std::string::npos;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [&](char t, char n) { return lower(t) == n; }) != text.end();
}

// Whether a row of this stored kind can give a record of the wanted kind: pictures and file lists
// keep their kinds, any other text is told apart as text, link or code once it is read.
bool kind_can_match(std::string_view stored, std::optional<ClipKind> wanted) {
    if (!wanted) return true;
    if (stored == "image") return *wanted == ClipKind::image;
    if (stored == "files") return *wanted == ClipKind::files;
    return *wanted != ClipKind::image && *wanted != ClipKind::files;
}
}  // namespace

nlohmann::ordered_json clipboard_status_to_json(const ClipboardStatus& status) {
    return status_json<nlohmann::ordered_json>(status);
}
void to_json(nlohmann::ordered_json& out, const ClipboardStatus& status) { out = status_json<nlohmann::ordered_json>(status); }

Result<std::vector<ClipRecord>, std::string> clipboard_list(const ClipboardHistory& history, const std::string& query,
                                                           std::optional<ClipKind> kind) {
    if (scalar_count(query) > kMaxQueryChars) return fail(std::string("query too long"));
    const std::int64_t now = history.clock->now_utc();
    if (!prune_expired_clips(history, now)) return fail(clipboard_history_error_to_string(kDb));
    const std::string needle = to_lower_full(trim_white_space(query));
    auto matches = [&](std::string_view text) { return holds_lowered(text, needle); };
    // Each row becomes its record as it is read: the sealed bytes are read where the engine holds
    // them, and a row that cannot match is not opened.
    auto listed = history.pool.run([&](Connection& c) -> Result<std::vector<ClipRecord>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, c.prepare("SELECT id, created_utc, pinned, kind, payload FROM clipboard_items "
                                          "ORDER BY pinned DESC, created_utc DESC, id DESC LIMIT ?"));
        BRIMVALE_TRY_VOID(stmt.bind_all(kListLimit));
        ClipPayloadOpener opener(*history.protector);
        std::vector<ClipRecord> out;
        out.reserve(kListLimit);
        while (true) {
            BRIMVALE_TRY(bool row, stmt.step());
            if (!row) return out;
            BRIMVALE_TRY(auto id, stmt.read_int64(0));
            BRIMVALE_TRY(auto created, stmt.read_int64(1));
            BRIMVALE_TRY(auto pinned_value, stmt.read_int64(2));
            BRIMVALE_TRY(auto stored_kind, stmt.read_text_view(3));
            BRIMVALE_TRY(auto payload, stmt.read_bytes_view(4));
            const bool pinned = pinned_value != 0;
            if (!kind_can_match(stored_kind, kind)) continue;
            if (stored_kind == "image") {
                if (!needle.empty()) continue;
                auto meta = opener.open(payload);
                if (!meta || !meta->image) continue;
                out.push_back(image_clip_record(id, created, pinned, *meta->image));
            } else if (stored_kind == "files") {
                auto meta = opener.open(payload);
                if (!meta || !meta->files) continue;
                if (!needle.empty() && std::none_of(meta->files->begin(), meta->files->end(), matches)) continue;
                out.push_back(files_clip_record(id, created, pinned, *meta->files));
            } else {
                auto meta = opener.open(payload);
                if (!meta || !meta->text) continue;
                if (!needle.empty() && !matches(*meta->text)) continue;
                auto record = text_clip_record(id, created, pinned, std::move(*meta->text));
                if (kind && record.kind != *kind) continue;
                out.push_back(std::move(record));
            }
        }
    });
    if (!listed) return fail(clipboard_history_error_to_string(kDb));
    return std::move(*listed);
}

Result<ClipboardStatus, std::string> clipboard_status(const ClipboardHistory& history) {
    ClipboardStatus status;
    auto figures = history.pool.run([](Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>, DatabaseError> {
        auto read = [](Statement& s) { return s.read_int64(0); };
        BRIMVALE_TRY(auto count, c.query_optional("SELECT COUNT(*) FROM clipboard_items", read));
        BRIMVALE_TRY(auto bytes, c.query_optional("SELECT COALESCE(SUM(LENGTH(blob) + COALESCE(LENGTH(thumb), 0)), 0) "
                                                  "FROM clipboard_items WHERE kind = 'image'",
                                                  read));
        return std::pair{count.value_or(0), bytes.value_or(0)};
    });
    if (!figures) return fail(store::database_error_to_string(std::move(figures).error()));
    status.count = figures->first;
    status.image_bytes = figures->second;
    auto enabled = store::settings_get_or(history.pool, "clipboard_enabled", "1");
    if (!enabled) return fail(store::database_error_to_string(std::move(enabled).error()));
    status.enabled = store::flag_on_unless_zero(*enabled);
    auto days = store::settings_get_int_or(history.pool, "clipboard_retention_days", 30);
    if (!days) return fail(store::database_error_to_string(std::move(days).error()));
    status.retention_days = std::clamp<std::int64_t>(*days, 1, 365);
    return status;
}

Result<void, std::string> clipboard_set_enabled(const ClipboardHistory& history, bool enabled) {
    auto written = store::settings_set_value(history.pool, "clipboard_enabled", store::flag_text(enabled));
    if (!written) return fail(store::database_error_to_string(std::move(written).error()));
    return {};
}

Result<void, ClipboardHistoryError> clipboard_set_retention(const ClipboardHistory& history, std::int64_t days) {
    if (days < 1 || days > 365) return fail(ClipboardHistoryError::retention_out_of_range);
    if (!store::settings_set_value(history.pool, "clipboard_retention_days", std::to_string(days))) return fail(kDb);
    return {};
}

Result<std::string, ClipboardHistoryError> clipboard_thumb(const ClipboardHistory& history, std::int64_t id) {
    BRIMVALE_TRY(auto jpeg, fetch_picture_column(history, PictureColumn::thumb, id));
    return jpeg_data_url(jpeg);
}

Result<std::string, ClipboardHistoryError> clipboard_preview(const ClipboardHistory& history, std::int64_t id) {
    BRIMVALE_TRY(auto picture, fetch_picture_column(history, PictureColumn::blob, id));
    auto jpeg = make_picture_jpeg(picture, 640, 400, 82);
    if (!jpeg) return fail(ClipboardHistoryError::picture_failed);
    return jpeg_data_url(*jpeg);
}

Result<bool, ClipboardHistoryError> clipboard_pin(const ClipboardHistory& history, std::int64_t id, bool pinned) {
    auto changed = history.pool.run([&](Connection& c) {
        return c.execute("UPDATE clipboard_items SET pinned = ? WHERE id = ?", std::int64_t{pinned ? 1 : 0}, id);
    });
    if (!changed) return fail(kDb);
    return *changed > 0;
}

Result<bool, ClipboardHistoryError> clipboard_delete(const ClipboardHistory& history, std::int64_t id) {
    auto changed = history.pool.run([&](Connection& c) { return c.execute("DELETE FROM clipboard_items WHERE id = ?", id); });
    if (!changed) return fail(kDb);
    return *changed > 0;
}

Result<std::uint64_t, ClipboardHistoryError> clipboard_clear(const ClipboardHistory& history, bool include_pinned) {
    auto changed = history.pool.run([&](Connection& c) {
        return c.execute(include_pinned ? "DELETE FROM clipboard_items" : "DELETE FROM clipboard_items WHERE pinned = 0");
    });
    if (!changed) return fail(kDb);
    return *changed;
}

Result<CopyContent, ClipboardHistoryError> copy_source(const ClipboardHistory& history, std::int64_t id) {
    auto row = history.pool.run([&](Connection& c) {
        return c.query_optional(
            "SELECT kind, payload FROM clipboard_items WHERE id = ?",
            [](Statement& s) -> Result<std::pair<std::string, store::Bytes>, DatabaseError> {
                BRIMVALE_TRY(auto kind, s.read_text(0));
                BRIMVALE_TRY(auto payload, s.read_bytes(1));
                return std::pair{std::move(kind), std::move(payload)};
            },
            id);
    });
    if (!row) return fail(kDb);
    if (!*row) return fail(ClipboardHistoryError::not_found);
    const auto& [kind, payload] = **row;
    if (kind == "image") {
        BRIMVALE_TRY(auto bytes, fetch_picture_column(history, PictureColumn::blob, id));
        return CopyPicture{std::move(bytes)};
    }
    auto meta = open_clip_payload(*history.protector, payload);
    if (kind == "files") {
        if (!meta || !meta->files) return fail(ClipboardHistoryError::not_found);
        return CopyFiles{std::move(*meta->files)};
    }
    if (!meta || !meta->text) return fail(ClipboardHistoryError::not_found);
    return CopyText{std::move(*meta->text)};
}

Result<void, std::string> write_copy_content(const ClipboardWriter& writer, const CopyContent& content) {
    Result<void, ClipboardError> written;
    if (const auto* text = std::get_if<CopyText>(&content)) {
        written = writer.write_text(text->text);
    } else if (const auto* picture = std::get_if<CopyPicture>(&content)) {
        written = writer.write_image(picture->bytes);
    } else {
        std::vector<std::string> present;
        for (const auto& path : std::get<CopyFiles>(content).paths) {
            // A path counts while its own attributes can be read: a link whose target is gone is kept.
            std::error_code ec;
            const auto status = std::filesystem::symlink_status(std::filesystem::path(path), ec);
            if (!ec && std::filesystem::exists(status)) present.push_back(path);
        }
        if (present.empty()) return fail(std::string("those files no longer exist"));
        written = writer.write_files(present);
    }
    if (!written) return fail(clipboard_error_to_string(written.error()));
    return {};
}

Result<void, std::string> clipboard_copy(Runtime& runtime, const ClipboardHistory& history,
                                         const std::shared_ptr<ClipboardWriter>& writer, std::int64_t id) {
    auto content = copy_source(history, id);
    if (!content) return fail(clipboard_history_error_to_string(content.error()));
    auto written = runtime.run_blocking([writer, content = std::move(*content)] { return write_copy_content(*writer, content); });
    if (!written) return fail(runtime_error_to_string(std::move(written).error()));
    if (!*written) return fail(std::move(*written).error());
    if (!redate_clip(history, id, history.clock->now_utc())) return fail(clipboard_history_error_to_string(kDb));
    return {};
}

}  // namespace brimvale::clipboard
