// Reading the Live service's messages into events; every input is outside input.
#include <algorithm>
#include <limits>

#include "assistant/failures.h"
#include "assistant/protocol.h"
#include "base/base64.h"
#include "base/text.h"

namespace brimvale::assistant {

std::optional<std::string> live_message_text(bool binary, std::string_view data) {
    if (binary && !is_valid_utf8(data)) return std::nullopt;
    return std::string(data);
}

namespace {

// One leading "+", digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* at_pointer(const Json& root, std::initializer_list<std::string_view> path) {
    const Json* at = &root;
    for (auto key : path) {
        at = member(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

std::optional<std::string> non_empty_text(const Json& content, std::string_view key) {
    const Json* holder = member(content, key);
    if (!holder) return std::nullopt;
    const Json* text = member(*holder, "text");
    if (!text || !text->is_string() || text->get_ref<const std::string&>().empty()) return std::nullopt;
    return text->get<std::string>();
}

bool is_true(const Json& content, std::string_view key) {
    const Json* v = member(content, key);
    return v && v->is_boolean() && v->get<bool>();
}

LiveMessageError read_error(const Json& error) {
    std::optional<std::string> message;
    std::optional<std::string> status;
    if (error.is_object()) {
        if (auto* m = member(error, "message"); m && m->is_string()) message = m->get<std::string>();
        if (auto* s = member(error, "status"); s && s->is_string()) status = s->get<std::string>();
        if (auto* c = member(error, "code"); c && c->is_number()) {
            const bool is_429 = (c->is_number_unsigned() && c->get<std::uint64_t>() == 429) ||
                                (c->is_number_integer() && !c->is_number_unsigned() && c->get<std::int64_t>() == 429);
            if (is_429) return {LiveMessageError::Kind::OverQuota, {}};
        }
    }
    if (status && is_quota_error(*status)) return {LiveMessageError::Kind::OverQuota, {}};
    std::string text = message ? *message : std::string(kReportedErrorText);
    if (is_quota_error(text)) return {LiveMessageError::Kind::OverQuota, {}};
    return {LiveMessageError::Kind::Reported, std::move(text)};
}

}  // namespace

std::uint32_t pcm_rate_from_mime(std::string_view mime) {
    std::size_t start = 0;
    while (start <= mime.size()) {
        std::size_t end = mime.find(';', start);
        if (end == std::string_view::npos) end = mime.size();
        auto piece = trim_ascii(mime.substr(start, end - start));
        if (piece.starts_with("rate=")) {
            if (auto rate = parse_u32(piece.substr(5))) return *rate >= 8000 && *rate <= 96000 ? *rate : kPlaybackRate;
        }
        start = end + 1;
    }
    return kPlaybackRate;
}

std::vector<FunctionCall> read_function_calls(const Json& entries) {
    std::vector<FunctionCall> calls;
    if (!entries.is_array()) return calls;
    for (const auto& entry : entries) {
        const Json* name = member(entry, "name");
        if (!name || !name->is_string()) continue;
        FunctionCall call;
        call.name = name->get<std::string>();
        if (auto* id = member(entry, "id"); id && id->is_string()) call.id = id->get<std::string>();
        if (auto* args = member(entry, "args")) call.args = *args;
        calls.push_back(std::move(call));
    }
    return calls;
}

Result<std::vector<LiveEvent>, LiveMessageError> parse_server_message(std::string_view text) {
    auto parsed = parse_json_bounded(text);
    if (!parsed) return fail(LiveMessageError{});
    const Json& root = *parsed;
    if (const Json* error = member(root, "error")) return fail(read_error(*error));
    std::vector<LiveEvent> events;
    if (member(root, "setupComplete")) events.emplace_back(SetupComplete{});
    if (const Json* content = member(root, "serverContent")) {
        if (const Json* parts = at_pointer(*content, {"modelTurn", "parts"}); parts && parts->is_array()) {
            for (const auto& part : *parts) {
                const Json* inline_data = member(part, "inlineData");
                if (!inline_data) continue;
                const Json* mime = member(*inline_data, "mimeType");
                if (!mime || !mime->is_string()) continue;
                const auto& mime_text = mime->get_ref<const std::string&>();
                if (mime_text.size() < 9 || !mime_text.starts_with("audio/pcm")) continue;
                std::string_view data;
                if (const Json* d = member(*inline_data, "data"); d && d->is_string())
                    data = d->get_ref<const std::string&>();
                auto bytes = base64_decode_strict(data);
                if (!bytes || bytes->size() % 2 != 0) return fail(LiveMessageError{});
                AudioEvent audio_event;
                audio_event.rate = pcm_rate_from_mime(mime_text);
                audio_event.samples.resize(bytes->size() / 2);
                for (std::size_t i = 0; i < audio_event.samples.size(); ++i)
                    audio_event.samples[i] = static_cast<std::int16_t>(
                        static_cast<std::uint16_t>((*bytes)[2 * i]) | static_cast<std::uint16_t>((*bytes)[2 * i + 1] << 8));
                events.emplace_back(std::move(audio_event));
            }
        }
        if (auto t = non_empty_text(*content, "inputTranscription")) events.emplace_back(InputTranscript{std::move(*t)});
        if (auto t = non_empty_text(*content, "outputTranscription")) events.emplace_back(OutputTranscript{std::move(*t)});
        if (is_true(*content, "interrupted")) events.emplace_back(Interrupted{});
        if (is_true(*content, "turnComplete")) events.emplace_back(TurnComplete{});
    }
    if (const Json* calls = at_pointer(root, {"toolCall", "functionCalls"}); calls && calls->is_array())
        events.emplace_back(ToolCall{read_function_calls(*calls)});
    if (const Json* ids = at_pointer(root, {"toolCallCancellation", "ids"}); ids && ids->is_array()) {
        ToolCallCancellation cancel;
        for (const auto& id : *ids)
            if (id.is_string()) cancel.ids.push_back(id.get<std::string>());
        events.emplace_back(std::move(cancel));
    }
    if (member(root, "goAway")) events.emplace_back(GoAway{});
    return events;
}

bool events_contain(const std::vector<LiveEvent>& events, const LiveEvent& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

}  // namespace brimvale::assistant
