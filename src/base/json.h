#pragma once
// JSON values (nlohmann) plus the few rules this program adds on top.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brimvale {

using Json = nlohmann::json;                // members sorted by key
using OrderedJson = nlohmann::ordered_json;  // members in insertion order

// The double whose shortest text equals the float's shortest text, so 0.1f is written "0.1"
// rather than "0.10000000149011612". Whole values print with a ".0" ("1.0"), as nlohmann does for
// every float-typed number. Infinities and NaN stay as they are; nlohmann writes them as null.
double f32_json(float value);

// Compact text (no spaces). Invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// The compact writer's pieces, for a record that writes its own text without building a tree
// first: each appends exactly what dump_compact writes for the same value.
void append_json_string(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);
void append_json_integer(std::string& out, std::uint64_t value);

// A strict reader: exactly one JSON value with optional white space around it. Refuses a repeated
// member name within one object, anything after the value, and invalid UTF-8. Numbers keep their
// written kind: "3" is an integer, "3.0" and "3e0" are floats; an integer literal beyond the
// 64-bit ranges becomes a float, as nlohmann reads it.
Result<Json, std::string> parse_json_strict(std::string_view text);

// How deep arrays and objects may nest in a message from outside (a page, the control channel, a
// second start): far above anything the program itself sends. Walking a deeper value recursively
// (copying, writing, comparing) could run out of stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

struct JsonReadFailure {
    std::string message;
    bool too_deep = false;
    // For a text nested too deep: what was read, with the too-deep arrays and objects left out, so
    // that a reader can still find the call to answer.
    Json partial;
};

// "nested deeper than {max_depth} levels"
std::string too_deep_text(std::size_t max_depth);

// Reads one JSON value as nlohmann's parser does (the last of repeated members counts), but refuses
// arrays and objects nested more than `max_depth` deep. It never recurses, whatever the text.
// With `repeated`, appends the JSON pointer (RFC 6901) of each member given again, in text order:
// {"a":{"b":1,"b":2}} gives "/a/b", so a reader that must refuse repeats can still do so.
Result<Json, JsonReadFailure> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                                 std::vector<std::string>* repeated = nullptr);

}  // namespace brimvale
