#include "store/memories.h"

#include <array>
#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "store/settings.h"

namespace brimvale::store {

namespace {

constexpr std::array<std::string_view, 18> kSensitivePhrases = {
    "password",     "passcode",       "passwort",        "pin code",       "pin number",      "api key",
    "secret key",   "private key",    "recovery phrase", "seed phrase",    "cvv",             "cvc",
    "security code", "social security", "iban",          "routing number", "one-time code",   "2fa code",
};

constexpr std::size_t kLongestDigitRun = 12;

constexpr std::string_view kSelectAll =
    "SELECT id, payload, created_utc, updated_utc FROM memories ORDER BY updated_utc DESC, id DESC";

bool refused_control(char32_t c) { return (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F); }

std::size_t longest_digit_run(std::string_view text) {
    std::size_t run = 0, longest = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            longest = std::max(longest, ++run);
        } else if (c != ' ' && c != '-') {
            run = 0;
        }
    }
    return longest;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<std::int64_t> parse_signed_id(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the smallest value is in range.
    const std::string signed_text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec != std::errc{} || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view memory_error_text(MemoryError error) {
    switch (error) {
    case MemoryError::Disabled: return "memory is switched off in Settings";
    case MemoryError::BadText: return "a memory must be 1 to 300 characters on one line";
    case MemoryError::Sensitive: return "passwords, codes, card or account numbers are never remembered";
    case MemoryError::Full: return "memory is full; forget something first";
    case MemoryError::NoMatch: return "no saved memory matches that";
    case MemoryError::NotSaved: return "the memory could not be saved";
    }
    return "the memory could not be saved";
}

std::string to_string(MemoryError error) { return std::string(memory_error_text(error)); }

void to_json(nlohmann::ordered_json& out, const Memory& memory) {
    out = nlohmann::ordered_json::object();
    out["id"] = memory.id;
    out["text"] = memory.text;
    out["created_utc"] = memory.created_utc;
    out["updated_utc"] = memory.updated_utc;
}

nlohmann::ordered_json memory_to_json(const Memory& memory) {
    nlohmann::ordered_json out;
    to_json(out, memory);
    return out;
}

nlohmann::ordered_json serialize_memories(const std::vector<Memory>& memories) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& memory : memories) out.push_back(memory_to_json(memory));
    return out;
}

Result<std::string, MemoryError> validate_memory_text(std::string_view text) {
    std::string cleaned;
    for (const auto& piece : split_white_space(text)) {
        if (!cleaned.empty()) cleaned += ' ';
        cleaned += piece;
    }
    if (cleaned.empty() || scalar_count(cleaned) > kMemoryMaxChars) return fail(MemoryError::BadText);
    bool clean = true;
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        clean = !refused_control(c);
        return clean;
    });
    if (!clean) return fail(MemoryError::BadText);
    const std::string lowered = to_lower_full(cleaned);
    for (const auto phrase : kSensitivePhrases)
        if (lowered.find(phrase) != std::string::npos) return fail(MemoryError::Sensitive);
    if (longest_digit_run(cleaned) > kLongestDigitRun) return fail(MemoryError::Sensitive);
    return cleaned;
}

std::optional<Memory> memory_matches_query(const std::vector<Memory>& memories, std::string_view query) {
    const std::string trimmed = trim_white_space(query);
    if (const auto id = parse_signed_id(trimmed)) {
        for (const auto& memory : memories)
            if (memory.id == *id) return memory;
    }
    const auto words = split_white_space(to_lower_full(trimmed));
    if (words.empty()) return std::nullopt;
    for (const auto& memory : memories) {
        const std::string lowered = to_lower_full(memory.text);
        bool all = true;
        for (const auto& word : words) all = all && lowered.find(word) != std::string::npos;
        if (all) return memory;
    }
    return std::nullopt;
}

std::string format_memories_prompt(const std::vector<Memory>& memories) {
    if (memories.empty()) return {};
    std::string block(kMemoriesHeading);
    std::size_t chars = scalar_count(block);
    for (const auto& memory : memories) {
        const std::string line = "\n- " + memory.text;
        const std::size_t line_chars = scalar_count(line);
        if (chars + line_chars > kMemoriesBlockMaxChars) break;
        block += line;
        chars += line_chars;
    }
    return block;
}

MemoryStore::MemoryStore(StoreHandle store, std::shared_ptr<const Protector> protector,
                         std::shared_ptr<const WallClock> clock, bool enabled_at_start)
    : enabled(enabled_at_start), m_store(std::move(store)), m_protector(std::move(protector)), m_clock(std::move(clock)) {}

std::optional<Bytes> MemoryStore::seal(std::string_view text) const {
    auto sealed =
        m_protector->protect(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
}

Result<std::vector<Memory>, MemoryError> MemoryStore::memories_list_all() const {
    struct Row {
        std::int64_t id;
        Bytes payload;
        std::int64_t created_utc;
        std::int64_t updated_utc;
    };
    auto rows = m_store.run([&](Connection& conn) -> Result<std::vector<Row>, DatabaseError> {
        BRIMVALE_TRY(auto stmt, conn.prepare(kSelectAll));
        std::vector<Row> out;
        while (true) {
            BRIMVALE_TRY(bool more, stmt.step());
            if (!more) break;
            Row row;
            BRIMVALE_TRY(row.id, stmt.read_int64(0));
            BRIMVALE_TRY(row.payload, stmt.read_bytes(1));
            BRIMVALE_TRY(row.created_utc, stmt.read_int64(2));
            BRIMVALE_TRY(row.updated_utc, stmt.read_int64(3));
            out.push_back(std::move(row));
        }
        return out;
    });
    if (!rows) return fail(MemoryError::NotSaved);
    std::vector<Memory> memories;
    for (auto& row : *rows) {
        auto plain = m_protector->unprotect(row.payload);
        if (!plain) continue;
        std::string text(plain->begin(), plain->end());
        secure_zero(*plain);
        if (!is_valid_utf8(text)) {
            secure_zero(text);
            continue;
        }
        memories.push_back({row.id, std::move(text), row.created_utc, row.updated_utc});
    }
    return memories;
}

std::string MemoryStore::memories_prompt_block() const {
    if (!enabled.load()) return {};
    auto listed = memories_list_all();
    if (!listed) return {};
    return format_memories_prompt(*listed);
}

Result<AddedMemory, MemoryError> MemoryStore::memories_add(std::string_view text) const {
    if (!enabled.load()) return fail(MemoryError::Disabled);
    const std::int64_t now = m_clock->now_utc();
    BRIMVALE_TRY(std::string cleaned, validate_memory_text(text));
    std::lock_guard lock(m_add_mutex);
    BRIMVALE_TRY(auto listed, memories_list_all());
    for (const auto& memory : listed)
        if (equal_ascii_case(memory.text, cleaned)) return AddedMemory{memory.id, memory.text};
    if (listed.size() >= kMemoryCapacity) return fail(MemoryError::Full);
    auto sealed = seal(cleaned);
    if (!sealed) return fail(MemoryError::NotSaved);
    auto id = m_store.run([&](Connection& conn) -> Result<std::int64_t, DatabaseError> {
        BRIMVALE_TRY_VOID(
            conn.execute("INSERT INTO memories (payload, created_utc, updated_utc) VALUES (?, ?, ?)", *sealed, now, now));
        return conn.last_insert_rowid();
    });
    if (!id) return fail(MemoryError::NotSaved);
    return AddedMemory{*id, std::move(cleaned)};
}

Result<Memory, MemoryError> MemoryStore::memories_update(std::int64_t id, std::string_view text) const {
    const std::int64_t now = m_clock->now_utc();
    BRIMVALE_TRY(std::string cleaned, validate_memory_text(text));
    auto sealed = seal(cleaned);
    if (!sealed) return fail(MemoryError::NotSaved);
    auto changed = m_store.run([&](Connection& conn) {
        return conn.execute("UPDATE memories SET payload = ?, updated_utc = ? WHERE id = ?", *sealed, now, id);
    });
    if (!changed) return fail(MemoryError::NotSaved);
    if (*changed == 0) return fail(MemoryError::NoMatch);
    auto created = m_store.run([&](Connection& conn) {
        return conn.query_optional(
            "SELECT created_utc FROM memories WHERE id = ?", [](Statement& s) { return s.read_int64(0); }, id);
    });
    if (!created || !*created) return fail(MemoryError::NotSaved);
    return Memory{id, std::move(cleaned), **created, now};
}

Result<bool, MemoryError> MemoryStore::memories_remove(std::int64_t id) const {
    auto deleted = m_store.run([&](Connection& conn) { return conn.execute("DELETE FROM memories WHERE id = ?", id); });
    if (!deleted) return fail(MemoryError::NotSaved);
    return *deleted > 0;
}

Result<std::uint64_t, MemoryError> MemoryStore::memories_clear() const {
    auto deleted = m_store.run([](Connection& conn) { return conn.execute("DELETE FROM memories"); });
    if (!deleted) return fail(MemoryError::NotSaved);
    return *deleted;
}

bool memory_enabled_at_startup(const StoreHandle& store) {
    auto stored = settings_get_or(store, "memory_enabled", "1");
    return !stored || flag_on_unless_zero(*stored);
}

}  // namespace brimvale::store
