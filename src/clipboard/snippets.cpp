#include "clipboard/snippets.h"

#include <algorithm>

#include "base/text.h"
#include "store/snippet_payload.h"

namespace brimvale::clipboard {

namespace {
using store::Connection;
using store::DatabaseError;
using store::Statement;

template <class J>
J snippet_json(const Snippet& s) {
    J out = J::object();
    out["id"] = s.id;
    out["name"] = s.name;
    out["body"] = s.body;
    out["created_utc"] = s.created_utc;
    return out;
}
}  // namespace

nlohmann::ordered_json snippet_to_json(const Snippet& snippet) { return snippet_json<nlohmann::ordered_json>(snippet); }
void to_json(nlohmann::ordered_json& out, const Snippet& snippet) { out = snippet_json<nlohmann::ordered_json>(snippet); }

std::string_view describe_snippet_error(const SnippetError& error) {
    switch (error.kind) {
        case SnippetError::Kind::database: return "database error";
        case SnippetError::Kind::invalid:
            return error.field == SnippetField::name ? "name is empty or too long" : "body is empty or too long";
        case SnippetError::Kind::protect: return "could not protect the snippet";
    }
    return "database error";
}
std::string SnippetError::message() const { return std::string(describe_snippet_error(*this)); }
std::string snippet_error_to_string(SnippetError error) { return error.message(); }

Result<ValidSnippet, SnippetError> validate_snippet(std::string_view name, std::string_view body) {
    std::string trimmed = trim_white_space(name);
    if (trimmed.empty() || scalar_count(trimmed) > kMaxSnippetNameChars) return fail(SnippetError::invalid(SnippetField::name));
    if (body.empty() || scalar_count(body) > kMaxSnippetBodyChars) return fail(SnippetError::invalid(SnippetField::body));
    return ValidSnippet{std::move(trimmed), std::string(body)};
}

Result<std::vector<Snippet>, SnippetError> list_snippets(const SnippetStore& store) {
    struct Row {
        std::int64_t id;
        std::int64_t created_utc;
        store::Bytes payload;
    };
    auto rows = store.pool.run([](Connection& c) -> Result<std::vector<Row>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, c.prepare("SELECT id, created_utc, payload FROM snippets WHERE payload IS NOT NULL"));
        std::vector<Row> out;
        while (true) {
            BRIMVALE_TRY(bool row, stmt.step());
            if (!row) return out;
            BRIMVALE_TRY(auto id, stmt.read_int64(0));
            BRIMVALE_TRY(auto created, stmt.read_int64(1));
            BRIMVALE_TRY(auto payload, stmt.read_bytes(2));
            out.push_back({id, created, std::move(payload)});
        }
    });
    if (!rows) return fail(SnippetError::database());
    std::vector<std::pair<std::string, Snippet>> keyed;
    for (const auto& row : *rows) {
        auto payload = store::open_snippet_payload(*store.protector, row.payload);
        if (!payload) continue;
        std::string key = to_lower_full(payload->name);
        keyed.push_back({std::move(key), Snippet{row.id, std::move(payload->name), std::move(payload->body), row.created_utc}});
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;  // byte order of the lowered UTF-8
        return a.second.id < b.second.id;
    });
    std::vector<Snippet> out;
    out.reserve(keyed.size());
    for (auto& [key, snippet] : keyed) out.push_back(std::move(snippet));
    return out;
}

Result<std::int64_t, SnippetError> add_snippet(const SnippetStore& store, const std::string& name, const std::string& body) {
    const std::int64_t now = store.clock->now_utc();
    BRIMVALE_TRY(auto valid, validate_snippet(name, body));
    auto sealed = store::seal_snippet_payload(*store.protector, valid.name, valid.body);
    if (!sealed) return fail(SnippetError::protect());
    auto id = store.pool.run([&](Connection& c) -> Result<std::int64_t, DatabaseError> {
        BRIMVALE_TRY_VOID(c.execute("INSERT INTO snippets (name, body, created_utc, payload) VALUES ('', '', ?, ?)", now,
                                    *sealed));
        return c.last_insert_rowid();
    });
    if (!id) return fail(SnippetError::database());
    return *id;
}

Result<bool, SnippetError> remove_snippet(const SnippetStore& store, std::int64_t id) {
    auto changed = store.pool.run([&](Connection& c) { return c.execute("DELETE FROM snippets WHERE id = ?", id); });
    if (!changed) return fail(SnippetError::database());
    return *changed > 0;
}

Result<std::optional<Snippet>, SnippetError> get_snippet(const SnippetStore& store, std::int64_t id) {
    auto row = store.pool.run([&](Connection& c) {
        return c.query_optional(
            "SELECT created_utc, payload FROM snippets WHERE id = ? AND payload IS NOT NULL",
            [](Statement& s) -> Result<std::pair<std::int64_t, store::Bytes>, DatabaseError> {
                BRIMVALE_TRY(auto created, s.read_int64(0));
                BRIMVALE_TRY(auto payload, s.read_bytes(1));
                return std::pair{created, std::move(payload)};
            },
            id);
    });
    if (!row) return fail(SnippetError::database());
    if (!*row) return std::optional<Snippet>{};
    auto payload = store::open_snippet_payload(*store.protector, (*row)->second);
    if (!payload) return std::optional<Snippet>{};
    return std::optional<Snippet>(Snippet{id, std::move(payload->name), std::move(payload->body), (*row)->first});
}

Result<std::uint64_t, SnippetError> migrate_legacy_snippets(const SnippetStore& store) {
    auto moved = store::move_legacy_snippets(store.pool, *store.protector);
    if (!moved) {
        return fail(moved.error() == describe_snippet_error(SnippetError::protect()) ? SnippetError::protect()
                                                                                     : SnippetError::database());
    }
    return *moved;
}

Result<void, std::string> snippet_copy(Runtime& runtime, const SnippetStore& store,
                                       const std::shared_ptr<ClipboardWriter>& writer, std::int64_t id) {
    auto snippet = get_snippet(store, id);
    if (!snippet) return fail(snippet_error_to_string(snippet.error()));
    if (!*snippet) return fail(std::string("snippet not found"));
    auto written = runtime.run_blocking([writer, body = std::move((*snippet)->body)] { return writer->write_text(body); });
    if (!written) return fail(runtime_error_to_string(std::move(written).error()));
    if (!*written) return fail(clipboard_error_to_string(written->error()));
    return {};
}

}  // namespace brimvale::clipboard
