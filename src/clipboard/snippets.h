#pragma once
// Named snippets kept only inside protected payloads, and copying one to the clipboard.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "clipboard/writer.h"
#include "store/protector.h"
#include "store/store_handle.h"

namespace brimvale::clipboard {

inline constexpr std::size_t kMaxSnippetNameChars = 80;
inline constexpr std::size_t kMaxSnippetBodyChars = 20'000;

struct SnippetStore {
    store::StoreHandle pool;
    std::shared_ptr<const store::Protector> protector;
    std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>();
};

struct Snippet {
    std::int64_t id = 0;
    std::string name;
    std::string body;
    std::int64_t created_utc = 0;
};
nlohmann::ordered_json snippet_to_json(const Snippet& snippet);
void to_json(nlohmann::ordered_json& out, const Snippet& snippet);

enum class SnippetField { name, body };
struct SnippetError {
    enum class Kind { database, invalid, protect } kind = Kind::database;
    SnippetField field = SnippetField::name;  // for `invalid`
    static SnippetError database() { return {Kind::database}; }
    static SnippetError invalid(SnippetField field) { return {Kind::invalid, field}; }
    static SnippetError protect() { return {Kind::protect}; }
    std::string message() const;
    friend bool operator==(const SnippetError&, const SnippetError&) = default;
};
std::string_view describe_snippet_error(const SnippetError& error);
std::string snippet_error_to_string(SnippetError error);

struct ValidSnippet {
    std::string name;  // trimmed
    std::string body;  // as given
};
Result<ValidSnippet, SnippetError> validate_snippet(std::string_view name, std::string_view body);

Result<std::vector<Snippet>, SnippetError> list_snippets(const SnippetStore& store);
Result<std::int64_t, SnippetError> add_snippet(const SnippetStore& store, const std::string& name, const std::string& body);
Result<bool, SnippetError> remove_snippet(const SnippetStore& store, std::int64_t id);
Result<std::optional<Snippet>, SnippetError> get_snippet(const SnippetStore& store, std::int64_t id);
Result<std::uint64_t, SnippetError> migrate_legacy_snippets(const SnippetStore& store);

Result<void, std::string> snippet_copy(Runtime& runtime, const SnippetStore& store,
                                       const std::shared_ptr<ClipboardWriter>& writer, std::int64_t id);

}  // namespace brimvale::clipboard
