#include "store/snippet_payload.h"

#include <nlohmann/json.hpp>

namespace brimvale::store {

namespace {

const std::string kDatabase = "database error";
const std::string kProtect = "could not protect the snippet";

// Counts members while parsing so a repeated name or body is refused, not silently overwritten.
class PayloadReader : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return scalar(false); }
    bool boolean(bool) override { return scalar(false); }
    bool number_integer(number_integer_t) override { return scalar(false); }
    bool number_unsigned(number_unsigned_t) override { return scalar(false); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false); }
    bool binary(binary_t&) override { return scalar(false); }
    bool string(string_t& value) override {
        if (m_depth != 1) return m_depth > 1;
        std::string* slot = m_member == "name" ? &m_payload.name : m_member == "body" ? &m_payload.body : nullptr;
        if (!slot) return true;
        int& seen = m_member == "name" ? m_names : m_bodies;
        if (++seen > 1) return false;
        *slot = value;
        return true;
    }
    bool start_object(std::size_t) override {
        if (m_depth == 0 && m_started) return false;
        if (m_depth == 1 && is_payload_member()) return false;
        m_started = true;
        ++m_depth;
        return true;
    }
    bool key(string_t& value) override {
        if (m_depth == 1) m_member = value;
        return true;
    }
    bool end_object() override {
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_depth == 0) return false;
        if (m_depth == 1 && is_payload_member()) return false;
        ++m_depth;
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    std::optional<SnippetPayload> result() const {
        if (m_names != 1 || m_bodies != 1) return std::nullopt;
        return m_payload;
    }

private:
    bool is_payload_member() const { return m_member == "name" || m_member == "body"; }
    bool scalar(bool) {
        if (m_depth == 0) return false;
        return !(m_depth == 1 && is_payload_member());  // a member of another JSON type
    }

    int m_depth = 0;
    bool m_started = false;
    std::string m_member;
    int m_names = 0;
    int m_bodies = 0;
    SnippetPayload m_payload;
};

}  // namespace

std::string serialize_snippet_payload(std::string_view name, std::string_view body) {
    nlohmann::ordered_json out;
    out["name"] = std::string(name);
    out["body"] = std::string(body);
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SnippetPayload> parse_snippet_payload(std::string_view json) {
    PayloadReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true);
    } catch (...) {
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
    return reader.result();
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
