#include "store/snippet_payload.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace brimvale::store {

namespace {

const std::string kDatabase = "database error";
const std::string kProtect = "could not protect the snippet";

}  // namespace

std::string serialize_snippet_payload(std::string_view name, std::string_view body) {
    nlohmann::ordered_json out;
    out["name"] = std::string(name);
    out["body"] = std::string(body);
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The strict reader refuses a repeated name or body rather than keeping either one.
std::optional<SnippetPayload> parse_snippet_payload(std::string_view json) {
    auto value = parse_json_strict(json);
    if (!value || !value->is_object()) return std::nullopt;
    auto name = value->find("name");
    auto body = value->find("body");
    if (name == value->end() || body == value->end() || !name->is_string() || !body->is_string()) return std::nullopt;
    return SnippetPayload{name->get<std::string>(), body->get<std::string>()};
}

std::optional<Bytes> seal_snippet_payload(const Protector& protector, std::string_view name, std::string_view body) {
    std::string json = serialize_snippet_payload(name, body);
    auto sealed = protector.protect(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    secure_zero(json);
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
}

std::optional<SnippetPayload> open_snippet_payload(const Protector& protector, std::span<const std::uint8_t> sealed) {
    auto plain = protector.unprotect(sealed);
    if (!plain) return std::nullopt;
    auto payload = parse_snippet_payload(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    secure_zero(*plain);
    return payload;
}

Result<std::uint64_t, std::string> move_legacy_snippets(const StoreHandle& store, const Protector& protector) {
    struct Legacy {
        std::int64_t id;
        std::string name;
        std::string body;
    };
    auto rows = store.run([](Connection& conn) -> Result<std::vector<Legacy>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, conn.prepare("SELECT id, name, body FROM snippets WHERE payload IS NULL"));
        std::vector<Legacy> out;
        while (true) {
            BRIMVALE_TRY(bool row, stmt.step());
            if (!row) return out;
            Legacy legacy;
            BRIMVALE_TRY(legacy.id, stmt.read_int64(0));
            BRIMVALE_TRY(legacy.name, stmt.read_text(1));
            BRIMVALE_TRY(legacy.body, stmt.read_text(2));
            out.push_back(std::move(legacy));
        }
    });
    if (!rows) return fail(kDatabase);
    std::uint64_t moved = 0;
    Result<std::uint64_t, std::string> answer = moved;
    for (auto& row : *rows) {
        auto sealed = seal_snippet_payload(protector, row.name, row.body);
        if (!sealed) {
            answer = fail(kProtect);
            break;
        }
        auto updated = store.run([&](Connection& conn) {
            return conn.execute("UPDATE snippets SET payload = ?, name = '', body = '' WHERE id = ?", *sealed, row.id);
        });
        if (!updated) {
            answer = fail(kDatabase);
            break;
        }
        ++moved;
    }
    for (auto& row : *rows) {
        secure_zero(row.name);
        secure_zero(row.body);
    }
    if (!answer) return answer;
    if (moved == 0) return moved;
    auto checkpoint = store.run([](Connection& conn) { return conn.execute_script("PRAGMA wal_checkpoint(TRUNCATE)"); });
    if (!checkpoint) return fail(kDatabase);
    return moved;
}

}  // namespace brimvale::store
