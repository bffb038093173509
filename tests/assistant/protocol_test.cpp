#include "assistant/protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "assistant/failures.h"
#include "assistant/tool_host.h"
#include "base/base64.h"
#include "base/imaging/imaging.h"

namespace brimvale::assistant {
namespace {

using Kind = LiveMessageError::Kind;

class DeclaringHost final : public ToolHost {
public:
    explicit DeclaringHost(Json declarations) : m_declarations(std::move(declarations)) {}
    Json tool_declarations() const override { return m_declarations; }
    Json call_tool(FunctionCall) const override { return nullptr; }
    std::string saved_memories() const override { return {}; }

private:
    Json m_declarations;
};

std::string instruction(std::string_view time, std::string_view memories = {}) {
    return build_system_instruction(time, memories);
}

TEST(LiveSetupMessage, IsWrittenByteForByteWithMembersInByteOrder) {
    LiveSetup setup{"models/gemini-3.8-live", "Be brief.", "zephyr",
                    Json::parse(R"([{"name":"get_status","description":"Status"}])")};
    EXPECT_EQ(dump_compact(build_setup_message(setup)),
              R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"],"speechConfig":{"voiceConfig":)"
              R"({"prebuiltVoiceConfig":{"voiceName":"Zephyr"}}}},"inputAudioTranscription":{},)"
              R"("model":"models/gemini-3.8-live","outputAudioTranscription":{},)"
              R"("realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}},)"
              R"("systemInstruction":{"parts":[{"text":"Be brief."}]},)"
              R"("tools":[{"functionDeclarations":[{"description":"Status","name":"get_status"}]}]}})");
}

TEST(LiveSetupMessage, WithoutAMatchingVoiceOrDeclarations) {
    for (std::optional<std::string> voice : {std::optional<std::string>{}, std::optional<std::string>{" Zephyr"},
                                             std::optional<std::string>{"Zéphyr"}, std::optional<std::string>{""}}) {
        LiveSetup setup{"m", "i", voice, Json::array()};
        EXPECT_EQ(dump_compact(build_setup_message(setup)),
                  R"({"setup":{"generationConfig":{"responseModalities":["AUDIO"]},"inputAudioTranscription":{},)"
                  R"("model":"m","outputAudioTranscription":{},)"
                  R"("realtimeInputConfig":{"automaticActivityDetection":{"disabled":true}},)"
                  R"("systemInstruction":{"parts":[{"text":"i"}]},"tools":[]}})")
            << voice.value_or("(none)");
    }
}

TEST(LiveSetupMessage, VoiceNamesFoldOnlyAsciiLetters) {
    EXPECT_EQ(find_prebuilt_voice("ZEPHYR")->name, "Zephyr");
    EXPECT_EQ(find_prebuilt_voice("sulafat")->name, "Sulafat");
    EXPECT_EQ(find_prebuilt_voice("Zubenelgenubi")->style, "Casual");
    EXPECT_FALSE(find_prebuilt_voice("Zephyr "));
    EXPECT_FALSE(find_prebuilt_voice("Kore\n"));
    EXPECT_EQ(kPrebuiltVoices.front().name, "Zephyr");
    EXPECT_EQ(kPrebuiltVoices.back().name, "Sulafat");
}

TEST(LiveSetupMessage, SystemInstructionEndsWithTheDateOrTheMemories) {
    const std::string lead(kSystemInstructionLead);
    EXPECT_TRUE(lead.ends_with("Current local date and time: "));
    EXPECT_EQ(instruction("Monday 2026-12-14 09:30 +01:00"), lead + "Monday 2026-12-14 09:30 +01:00.");
    EXPECT_EQ(instruction("T", "- likes tea"), lead + "T.\n\n- likes tea");
}

TEST(LiveSetupMessage, LocalTimeHasEnglishWeekdayAndColonOffset) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    // 2026-12-14 08:30:59 UTC is 09:30 in a zone one hour east.
    EXPECT_EQ(format_local_time(1797237059), "Monday 2026-12-14 09:30 +01:00");
    ::setenv("TZ", "<-0330>3:30", 1);
    ::tzset();
    EXPECT_EQ(format_local_time(1797237059), "Monday 2026-12-14 05:00 -03:30");
    if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
}

TEST(LiveSetupMessage, PrepareTakesTheHostsDeclarationsAndTheClock) {
    DeclaringHost host(Json::parse(R"([{"name":"a"}])"));
    ManualClock clock(1797237059000);
    auto setup = prepare_live_setup("models/x", "Puck", host, "", clock);
    EXPECT_EQ(setup.model, "models/x");
    EXPECT_EQ(setup.voice, "Puck");
    EXPECT_EQ(setup.tool_declarations, Json::parse(R"([{"name":"a"}])"));
    EXPECT_TRUE(setup.system_instruction.starts_with(std::string(kSystemInstructionLead)));
    EXPECT_TRUE(setup.system_instruction.ends_with("."));
}

TEST(LiveTurnMessages, MarkersTextAndToolResponseAreExact) {
    EXPECT_EQ(dump_compact(build_activity_start()), R"({"realtimeInput":{"activityStart":{}}})");
    EXPECT_EQ(dump_compact(build_activity_end()), R"({"realtimeInput":{"activityEnd":{}}})");
    const std::vector<std::uint8_t> jpeg{0xff, 0xd8, 0xff};
    EXPECT_EQ(dump_compact(build_picture_message(jpeg)), R"({"realtimeInput":{"video":{"data":"/9j/","mimeType":"image/jpeg"}}})");
    EXPECT_EQ(dump_compact(build_text_request("Say \"hi\"")),
              R"({"clientContent":{"turnComplete":true,"turns":[{"parts":[{"text":"Say \"hi\""}],"role":"user"}]}})");
    EXPECT_EQ(dump_compact(build_tool_response({{"c1", "get_status", Json::parse(R"({"ok":true,"volume":40})")},
                                                {"", "x", Json::parse(R"({"ok":false})")}})),
              R"({"toolResponse":{"functionResponses":[{"id":"c1","name":"get_status","response":{"ok":true,"volume":40}},)"
              R"({"id":"","name":"x","response":{"ok":false}}]}})");
    EXPECT_EQ(dump_compact(build_tool_response({})), R"({"toolResponse":{"functionResponses":[]}})");
}

TEST(LiveTurnMessages, AudioIsCutInto3200SampleChunksLowByteFirst) {
    std::vector<std::int16_t> pcm(6500);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i * 7 - 20000);
    const auto messages = build_audio_messages(pcm);
    ASSERT_EQ(messages.size(), 3u);
    const std::size_t sizes[] = {3200, 3200, 100};
    std::size_t at = 0;
    for (std::size_t m = 0; m < 3; ++m) {
        const std::string expected = R"({"realtimeInput":{"audio":{"data":")" +
                                     encode_pcm16_base64(std::span(pcm).subspan(at, sizes[m])) +
                                     R"(","mimeType":"audio/pcm;rate=16000"}}})";
        EXPECT_EQ(dump_compact(messages[m]), expected);
        auto bytes = *base64_decode_strict(messages[m]["realtimeInput"]["audio"]["data"].get<std::string>());
        ASSERT_EQ(bytes.size(), sizes[m] * 2);
        EXPECT_EQ(static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8)), pcm[at]);
        at += sizes[m];
    }
    EXPECT_EQ(encode_pcm16_base64(std::vector<std::int16_t>{1, -2}), "AQD+/w==");
    EXPECT_TRUE(build_audio_messages({}).empty());
}

TEST(ServerMessages, MimeRates) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"audio/pcm;rate=16000", 16000},     {"audio/pcm", 24000},
        {"audio/pcm; rate=+8000", 8000},     {"audio/pcm;rate=4000", 24000},
        {"audio/pcm;rate=x;rate=22050", 22050}, {"audio/pcm;rate=99999999999", 24000},
        {"audio/pcm;rate=96000", 96000},     {"audio/pcm;rate=96001", 24000},
        {"audio/pcm;rate=", 24000},          {"audio/pcm;rate=+", 24000},
    };
    for (auto [mime, rate] : cases) EXPECT_EQ(pcm_rate_from_mime(mime), rate) << mime;
}

std::vector<LiveEvent> events_of(std::string_view text) {
    auto parsed = parse_server_message(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : std::vector<LiveEvent>{};
}

LiveMessageError error_of(std::string_view text) {
    auto parsed = parse_server_message(text);
    EXPECT_FALSE(parsed.has_value()) << text;
    return parsed ? LiveMessageError{} : parsed.error();
}

TEST(ServerMessages, ErrorReports) {
    const std::pair<const char*, LiveMessageError> cases[] = {
        {R"({"error":{"code":429,"message":"slow down? no"}})", {Kind::OverQuota, {}}},
        {R"({"error":{"code":400,"message":"bad frame"}})", {Kind::Reported, "bad frame"}},
        {R"({"error":"boom"})", {Kind::Reported, "the assistant reported an error"}},
        {R"({"error":{"code":"429","message":"x"}})", {Kind::Reported, "x"}},
        {R"({"error":{"code":429.0,"message":"x"}})", {Kind::Reported, "x"}},
        {R"({"error":{"code":"429","status":"RESOURCE_EXHAUSTED"}})", {Kind::OverQuota, {}}},
        {R"({"error":{"message":"Quota exceeded"}})", {Kind::OverQuota, {}}},
        {R"({"error":{"message":"error 4290 happened"}})", {Kind::OverQuota, {}}},
        {R"({"error":null})", {Kind::Reported, "the assistant reported an error"}},
        {R"({"error":{"code":400},"serverContent":{"turnComplete":true}})", {Kind::Reported, "the assistant reported an error"}},
        {R"(not json)", {Kind::Invalid, {}}},
        {R"({"a":1} trailing)", {Kind::Invalid, {}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
}

TEST(ServerMessages, EventsInTheirOrder) {
    const std::string audio = base64_encode(std::string("\x01\x00\xff\xff", 4));
    auto events = events_of(R"({"setupComplete":{},"serverContent":{"modelTurn":{"parts":[{"text":"hi"},)"
                            R"({"inlineData":{"mimeType":"audio/pcm;rate=16000","data":")" + audio + R"("}}]},)"
                            R"("outputTranscription":{"text":"Hello"},"inputTranscription":{"text":"Hi"},)"
                            R"("interrupted":true,"turnComplete":true},)"
                            R"("toolCall":{"functionCalls":[{"id":"a","name":"n","args":{"x":1}},{"id":5,"name":"m"},{"id":"z"}]},)"
                            R"("toolCallCancellation":{"ids":["a",3,"b"]},"goAway":{},"usageMetadata":{"t":1}})");
    std::vector<LiveEvent> expected{SetupComplete{},
                                    AudioEvent{{1, -1}, 16000},
                                    InputTranscript{"Hi"},
                                    OutputTranscript{"Hello"},
                                    Interrupted{},
                                    TurnComplete{},
                                    ToolCall{{{"a", "n", Json::parse(R"({"x":1})")}, {"", "m", Json::object()}}},
                                    ToolCallCancellation{{"a", "b"}},
                                    GoAway{}};
    EXPECT_EQ(events, expected);
}

TEST(ServerMessages, EdgeCases) {
    // false flags and empty transcripts yield nothing
    EXPECT_TRUE(events_of(R"({"serverContent":{"interrupted":false,"turnComplete":false,"inputTranscription":{"text":""}}})").empty());
    // audio without data is an empty chunk; a short mime type is skipped
    const std::vector<LiveEvent> empty_audio{AudioEvent{{}, 24000}};
    EXPECT_EQ(events_of(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm"}},{"inlineData":{"mimeType":"audio/pc","data":"!!"}}]}}})"),
              empty_audio);
    // an odd byte count or broken base64 spoils the whole message
    const std::string three = base64_encode(std::string("abc"));
    EXPECT_EQ(error_of(R"({"serverContent":{"outputTranscription":{"text":"x"},"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm","data":")" + three + R"("}}]}}})").kind, Kind::Invalid);
    EXPECT_EQ(error_of(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm","data":"AQ"}}]}}})").kind, Kind::Invalid);
    // an array of unusable calls still gives a call event
    const std::vector<LiveEvent> no_calls{ToolCall{}};
    EXPECT_EQ(events_of(R"({"toolCall":{"functionCalls":[{"id":"a"},7]}})"), no_calls);
    EXPECT_TRUE(events_of(R"({"toolCall":{"functionCalls":{}}})").empty());
    EXPECT_TRUE(events_of(R"([1,2])").empty());
    EXPECT_TRUE(events_of(R"({"serverContent":"x","toolCall":3})").empty());
    std::string deep(200, '[');
    EXPECT_EQ(error_of(deep + std::string(200, ']')).kind, Kind::Invalid);
}

TEST(ServerMessages, FrameTextAndEventSearch) {
    EXPECT_EQ(live_message_text(false, "{}"), "{}");
    EXPECT_EQ(live_message_text(true, "{\"a\":1}"), "{\"a\":1}");
    EXPECT_FALSE(live_message_text(true, "\xff\xfe"));
    const std::vector<LiveEvent> events{GoAway{}, SetupComplete{}};
    EXPECT_TRUE(events_contain(events, SetupComplete{}));
    EXPECT_FALSE(events_contain(events, TurnComplete{}));
}

TEST(ReplyAudio, PassesThroughAt24kAndReusesOneResampler) {
    ReplyAudioConverter converter;
    const std::vector<std::int16_t> chunk(1600, 1000);
    EXPECT_EQ(convert_reply_audio(converter, chunk, 24000), chunk);
    EXPECT_FALSE(converter.resampler);
    std::size_t produced = 0;
    for (int i = 0; i < 20; ++i) produced += convert_reply_audio(converter, chunk, 16000).size();
    EXPECT_EQ(converter.rate, 16000u);
    // 32000 input samples at 16 kHz are about 48000 at 24 kHz, less what the resampler holds back.
    EXPECT_GT(produced, 40000u);
    EXPECT_LE(produced, 48000u);
    convert_reply_audio(converter, chunk, 22050);
    EXPECT_EQ(converter.rate, 22050u);
}

TEST(PictureShrink, LongSideAtMost1280AsJpeg) {
    const std::pair<imaging::Size, imaging::Size> cases[] = {
        {{3000, 1000}, {1280, 427}}, {{1280, 720}, {1280, 720}}, {{5000, 2}, {1280, 1}}};
    for (auto [from, to] : cases) {
        imaging::RgbaImage image{from.width, from.height,
                                 std::vector<std::uint8_t>(std::size_t{from.width} * from.height * 4, 200)};
        auto png = imaging::encode_png(image);
        ASSERT_TRUE(png);
        auto jpeg = shrink_image_for_assistant(*png);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(imaging::sniff_format(*jpeg), imaging::Format::jpeg);
        EXPECT_EQ(*imaging::read_dimensions(*jpeg), to);
    }
    const std::vector<std::uint8_t> junk{1, 2, 3};
    EXPECT_FALSE(shrink_image_for_assistant(junk));
}

TEST(Failures, QuotaWords) {
    const std::pair<const char*, bool> cases[] = {
        {"Quota exceeded", true},        {"RESOURCE_EXHAUSTED", true}, {"Resource Exhausted", true},
        {"RaTe LiMiT hit", true},        {"Too Many Requests", true},  {"code 4290", true},
        {"rate-limit", false},           {"", false},                  {"bad request", false},
    };
    for (auto [text, quota] : cases) EXPECT_EQ(is_quota_error(text), quota) << text;
}

}  // namespace
}  // namespace brimvale::assistant
