#include "voice/dictation_service.h"

#include <algorithm>
#include <array>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "base/redact.h"
#include "base/secure.h"
#include "base/text.h"
#include "voice/finishing.h"

namespace brimvale::voice {

namespace {

struct Attempt {
    const char* model;
    std::chrono::milliseconds wait;
};

constexpr std::array<Attempt, 3> kAudioAttempts{{
    {"gemini-3.5-flash-lite", std::chrono::milliseconds(0)},
    {"gemini-3.1-flash-lite", std::chrono::milliseconds(0)},
    {"gemini-3.5-flash-lite", std::chrono::milliseconds(1500)},
}};
constexpr std::array<Attempt, 2> kTextAttempts{{
    {"gemini-3.5-flash-lite", std::chrono::milliseconds(0)},
    {"gemini-3.1-flash-lite", std::chrono::milliseconds(0)},
}};

constexpr const char* kNoKeyText = "Add your Gemini key in Settings to use dictation.";
constexpr const char* kUnreachableText = "Dictation could not reach Gemini. Check your connection.";
constexpr const char* kCutOffText = "Dictation could not reach Gemini. The reply was cut off.";
constexpr const char* kBusyText = "Gemini is busy right now. Try the dictation again in a moment.";
constexpr const char* kUnreadableText = "Gemini's dictation reply could not be read.";
constexpr const char* kQuotaText = "You have used today's free Gemini requests. They reset at midnight Pacific time.";
constexpr const char* kDeliveryLostText = "Dictation could not reach Gemini.";

bool overloaded(int status) { return status == 500 || status == 502 || status == 503 || status == 504; }

std::string dump_sorted(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

enum class SendStage { unreachable, cut_off };

// Where the exchange failed, and whether it was its own time limit that ended it.
struct SendFailure {
    SendStage stage = SendStage::unreachable;
    bool timed_out = false;
};

SendFailure send_failure(SendStage stage, const net::NetError& error) {
    return {stage, error.kind == net::NetErrorKind::TimedOut};
}

struct Reply {
    int status = 0;
    std::string body;
};

// Opens the request, then reads the body: a failure before the head is "could not send", one
// while the body arrives is "cut off".
Result<Reply, SendFailure> post_interaction(net::HttpClient& client, const std::string& url, std::string_view key,
                                            std::string body, std::optional<net::Timeouts> timeouts) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("x-goog-api-key", std::string(key));
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(body);
    request.timeouts = timeouts;
    auto opened = client.open(request);
    // The request's copy of the key goes as soon as it was sent.
    secure_zero(request.headers.front().second.data(), request.headers.front().second.capacity());
    if (!opened) return fail(send_failure(SendStage::unreachable, opened.error()));
    Reply reply;
    reply.status = opened->status();
    while (true) {
        auto chunk = opened->next_chunk();
        if (!chunk) return fail(send_failure(SendStage::cut_off, chunk.error()));
        if (!*chunk) break;
        reply.body += **chunk;
    }
    return reply;
}

bool plausible_cleanup(std::size_t in, std::size_t out) { return out >= 1 && out <= 2 * in + 20 && 3 * out >= in; }

}  // namespace

std::string dictation_wav(const std::vector<std::int16_t>& samples) {
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out += "data";
    u32(data);
    for (auto s : samples) u16(static_cast<std::uint16_t>(s));
    return out;
}

std::string build_cleanup_body(std::string_view model, std::string_view text) {
    nlohmann::json part = {{"text", std::string(text)}, {"type", "text"}};
    nlohmann::json body = {{"input", nlohmann::json::array({part})},
                           {"model", std::string(model)},
                           {"store", false},
                           {"system_instruction", kCleanupPrompt}};
    return dump_sorted(body);
}

std::string build_transcribe_body(std::string_view model, const std::vector<std::int16_t>& samples) {
    nlohmann::json part = {{"data", base64_encode(dictation_wav(samples))}, {"mime_type", "audio/wav"}, {"type", "audio"}};
    nlohmann::json body = {{"input", nlohmann::json::array({part})},
                           {"model", std::string(model)},
                           {"store", false},
                           {"system_instruction", kTranscribePrompt}};
    return dump_sorted(body);
}

std::optional<std::string> parse_interaction_text(std::string_view body) {
    auto parsed = parse_json_bounded(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& root = *parsed;
    const Json* items = nullptr;
    if (auto it = root.find("steps"); it != root.end()) {
        items = &*it;
    } else if (auto out = root.find("outputs"); out != root.end()) {
        items = &*out;
    }
    if (!items || !items->is_array()) return std::nullopt;
    std::string text;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        auto type = item.find("type");
        auto content = item.find("content");
        if (type == item.end() || !type->is_string() || *type != "model_output") continue;
        if (content == item.end() || !content->is_array()) continue;
        for (const auto& part : *content) {
            if (!part.is_object()) continue;
            if (auto t = part.find("type"); t != part.end() && t->is_string() && *t != "text") continue;
            if (auto t = part.find("text"); t != part.end() && t->is_string()) text += t->get<std::string>();
        }
    }
    text = trim_white_space(text);
    const auto first = text.find_first_not_of('"');
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of('"') - first + 1);
    text = trim_white_space(text);
    std::string clean;
    clean.reserve(text.size());
    std::size_t kept = 0;
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        if ((c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c <= 0x9F)) return true;
        if (kept == 5000) return false;
        append_utf8(clean, c);
        ++kept;
        return true;
    });
    return clean;
}

bool is_quota_error(int status, std::string_view body) {
    if (status == 429) return true;
    std::string lower(body);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("quota") != std::string::npos || lower.find("resource_exhausted") != std::string::npos;
}

std::string refusal_text(int status, std::string_view body, std::string_view key) {
    std::string message;
    if (auto parsed = parse_json_bounded(body)) {
        try {
            const auto& at = parsed->at(nlohmann::json::json_pointer("/error/message"));
            if (at.is_string()) message = at.get<std::string>();
        } catch (const nlohmann::json::exception&) {
        }
    }
    message = cut_scalars(redact_secret(message, key), 140);
    return trim_white_space("Gemini refused the dictation (error " + std::to_string(status) + "). " + message);
}

bool key_fits_header(std::string_view key) {
    return std::ranges::none_of(key, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != 0x09) || c == 0x7F;
    });
}

std::string typed_words_text(std::string_view text) {
    const std::size_t words = split_white_space(text).size();
    return "Typed " + std::to_string(words) + " word" + (words == 1 ? "" : "s");
}

std::shared_ptr<DictationService> DictationService::create(DictationServiceParts parts) {
    if (!parts.client) {
        net::HttpClientOptions options;
        options.tls = parts.tls;
        options.clock = parts.clock;
        options.timeouts.total = kDictationRequestLimit;
        auto built = net::HttpClient::create(options);
        // A client with default settings when this one cannot be built.
        parts.client = built ? *built : net::HttpClient::create().value_or(nullptr);
    }
    return std::make_shared<DictationService>(std::move(parts));
}

DictationService::DictationService(DictationServiceParts parts) : m_parts(std::move(parts)) {}

void DictationService::log(std::string_view line) const {
    if (m_parts.log) m_parts.log->append(line);
}

void DictationService::emit_assistant_notice(std::string_view text) { m_parts.events->emit_notice(text); }
void DictationService::emit_assistant_state_idle() { m_parts.events->emit_state_idle(); }

void DictationService::begin_speech_recognition() {
    const std::uint64_t generation = m_generation.fetch_add(1) + 1;
    m_parts.runtime->spawn_blocking([self = shared_from_this(), generation] {
        try {
            self->start_speech(generation);
        } catch (...) {
        }
    });
}

void DictationService::start_speech(std::uint64_t generation) {
    // Live text counts only while its own dictation runs: a recogniser that starts after the
    // dictation ended may hear at once, before it is stopped below.
    std::weak_ptr<DictationService> weak = weak_from_this();
    auto started = m_parts.speech->speech_start([weak, generation](std::string_view text) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_live_mutex);
            if (self->m_generation.load() == generation) self->m_parts.events->emit_live(text);
        }
    });
    if (started) {
        log("windows speech started");
        // The dictation ended while the recogniser was starting.
        if (m_generation.load() != generation) m_parts.speech->speech_stop();
        return;
    }
    log("windows speech unavailable");
    if (!m_speech_notice.exchange(true)) m_parts.events->emit_notice(kSpeechUnavailableText);
}

void DictationService::cancel_speech_recognition() {
    {
        std::lock_guard lock(m_live_mutex);
        m_generation.fetch_add(1);
        m_parts.events->emit_live("");
    }
    m_parts.runtime->spawn_blocking([speech = m_parts.speech] { speech->speech_stop(); });
}

void DictationService::submit_dictation(std::vector<std::int16_t> samples, std::int64_t target) {
    log("submit samples=" + std::to_string(samples.size()) + " target=" + std::to_string(target));
    if (samples.size() < kShortestQuestion) {
        // Ends here: the recogniser that began with it stops too.
        cancel_speech_recognition();
        m_parts.events->emit_notice(kDictationNothingHeard);
        m_parts.events->emit_state_idle();
        return;
    }
    m_parts.events->emit_state_thinking();
    m_parts.runtime->spawn_blocking([self = shared_from_this(), samples = std::move(samples), target]() mutable {
        try {
            self->finish_dictation(std::move(samples), target);
        } catch (...) {
            // A fault inside one dictation never takes the blocking pool down.
            self->m_parts.events->emit_state_idle();
        }
    });
}

void DictationService::finish_dictation(std::vector<std::int16_t> samples, std::int64_t target) {
    {
        std::lock_guard lock(m_live_mutex);
        m_generation.fetch_add(1);
    }
    auto recognised = m_parts.speech->speech_finish();
    if (recognised) {
        m_parts.events->emit_live("");
        log("windows speech stopped chars=" + std::to_string(scalar_count(*recognised)));
    }
    if (recognised && !trim_white_space(*recognised).empty()) {
        std::vector<std::int16_t>().swap(samples);  // the recording is not sent on this road
        Result<std::string, CleanupMiss> cleaned = fail(CleanupMiss::no_key);
        if (auto stored = m_parts.keys->api_key()) {
            SecretString key(std::move(*stored));
            cleaned = clean_up_dictation_text(key.view(), *recognised);
        }
        m_parts.events->emit_state_idle();
        log(std::string("live path cleaned=") + (cleaned ? "true" : "false"));
        // A text that was not typed ends on why; one typed raw says why it was not cleaned up.
        if (!report_delivery(cleaned ? *cleaned : *recognised, target) || cleaned) return;
        switch (cleaned.error()) {
            case CleanupMiss::no_key: m_parts.events->emit_notice(kTypedWithoutKey); break;
            case CleanupMiss::late: m_parts.events->emit_notice(kTypedWithoutCleanup); break;
            case CleanupMiss::unreachable: m_parts.events->emit_notice(kTypedUnreachable); break;
            case CleanupMiss::busy: m_parts.events->emit_notice(kTypedBusy); break;
            case CleanupMiss::unusable: m_parts.events->emit_notice(kTypedUnusable); break;
        }
        return;
    }

    std::string error;
    std::optional<std::string> text;
    if (auto stored = m_parts.keys->api_key()) {
        SecretString key(std::move(*stored));
        if (key_fits_header(key.view())) {
            text = transcribe(key.view(), samples, error);
        } else {
            error = kNoKeyText;
        }
    } else {
        error = kNoKeyText;
    }
    m_parts.events->emit_state_idle();
    if (!text) {
        log("transcribe failed: " + error);
        m_parts.events->emit_notice(error);
    } else if (text->empty()) {
        log("transcribe ok but empty text");
        m_parts.events->emit_notice(kDictationNothingHeard);
    } else {
        log("transcribe ok chars=" + std::to_string(scalar_count(*text)));
        report_delivery(*text, target);
    }
}

Result<std::string, DictationService::CleanupMiss> DictationService::clean_up_dictation_text(std::string_view key,
                                                                                            const std::string& text) {
    const MonoTime deadline = m_parts.clock.now() + kCleanupDeadline;
    const std::string url = m_parts.rest_base + "/v1beta/interactions";
    // A key that cannot travel is no usable key.
    if (!key_fits_header(key)) return fail(CleanupMiss::no_key);
    for (const auto& attempt : kTextAttempts) {
        std::string body = build_cleanup_body(attempt.model, text);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - m_parts.clock.now());
        if (left.count() <= 0) return fail(CleanupMiss::late);
        net::Timeouts timeouts;
        timeouts.total = std::min<std::chrono::milliseconds>(left, kDictationRequestLimit);
        auto reply = post_interaction(*m_parts.client, url, key, std::move(body), timeouts);
        // A request its own limit cut short met a slow Gemini, not a missing one. That limit is
        // what was left, rounded down, so it may end just before the deadline.
        if (!reply)
            return fail(reply.error().timed_out || m_parts.clock.now() >= deadline ? CleanupMiss::late
                                                                                   : CleanupMiss::unreachable);
        log(std::string("cleanup model=") + attempt.model + " status=" + std::to_string(reply->status));
        if (reply->status >= 200 && reply->status <= 299) {
            auto cleaned = parse_interaction_text(reply->body);
            if (!cleaned || !plausible_cleanup(scalar_count(text), scalar_count(*cleaned)))
                return fail(CleanupMiss::unusable);
            return std::move(*cleaned);
        }
        if (!overloaded(reply->status)) return fail(CleanupMiss::unusable);
    }
    return fail(CleanupMiss::busy);
}

std::optional<std::string> DictationService::transcribe(std::string_view key, const std::vector<std::int16_t>& samples,
                                                        std::string& error) {
    const std::string url = m_parts.rest_base + "/v1beta/interactions";
    Reply last;
    for (const auto& attempt : kAudioAttempts) {
        if (attempt.wait.count() > 0) {
            if (m_parts.sleep) {
                m_parts.sleep(attempt.wait);
            } else {
                std::this_thread::sleep_for(attempt.wait);
            }
        }
        auto reply = post_interaction(*m_parts.client, url, key, build_transcribe_body(attempt.model, samples),
                                      std::nullopt);
        if (!reply) {
            error = reply.error().stage == SendStage::cut_off ? kCutOffText : kUnreachableText;
            return std::nullopt;
        }
        log(std::string("request model=") + attempt.model + " status=" + std::to_string(reply->status));
        last = std::move(*reply);
        if (!overloaded(last.status)) break;
    }
    if (overloaded(last.status)) {
        error = kBusyText;
        return std::nullopt;
    }
    if (last.status >= 200 && last.status <= 299) {
        auto text = parse_interaction_text(last.body);
        if (!text) error = kUnreadableText;
        return text;
    }
    error = is_quota_error(last.status, last.body) ? kQuotaText : refusal_text(last.status, last.body, key);
    return std::nullopt;
}

bool DictationService::report_delivery(const std::string& text, std::int64_t target) {
    std::optional<std::string> refused;
    try {
        refused = deliver_dictation({text, m_parts.typer, target}, [this](std::string_view line) { log(line); },
                                    m_parts.delivery);
    } catch (...) {
        m_parts.events->emit_notice(kDeliveryLostText);
        return false;
    }
    m_parts.events->emit_notice(refused ? *refused : typed_words_text(text));
    return !refused;
}

}  // namespace brimvale::voice
