#pragma once
// The protected record of a snippet: compact JSON {"name":…,"body":…} sealed by the Protector.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/protector.h"
#include "store/store_handle.h"

namespace brimvale::store {

struct SnippetPayload {
    std::string name;
    std::string body;
};

// The JSON text of a payload, name first, no white space.
std::string serialize_snippet_payload(std::string_view name, std::string_view body);
// One JSON object with string members `name` and `body` once each, then only white space.
std::optional<SnippetPayload> parse_snippet_payload(std::string_view json);

// Nothing on failure; the caller reports "could not protect the snippet".
std::optional<Bytes> seal_snippet_payload(const Protector& protector, std::string_view name, std::string_view body);
std::optional<SnippetPayload> open_snippet_payload(const Protector& protector, std::span<const std::uint8_t> sealed);

// Seals every plain snippet left by an older schema, one committed update per row, then truncates
// the log when any row moved. Answers the rows moved, or "database error" / "could not protect
// the snippet".
Result<std::uint64_t, std::string> move_legacy_snippets(const StoreHandle& store, const Protector& protector);

}  // namespace brimvale::store
