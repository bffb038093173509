#include "platform/audio_host.h"

#include <array>
#include <utility>

namespace brimvale::platform {

namespace {
constexpr std::array<std::pair<std::string_view, SampleFormat>, 11> kNames{{
    {"i8", SampleFormat::i8},
    {"u8", SampleFormat::u8},
    {"i16", SampleFormat::i16},
    {"u16", SampleFormat::u16},
    {"i24", SampleFormat::i24},
    {"i32", SampleFormat::i32},
    {"u32", SampleFormat::u32},
    {"i64", SampleFormat::i64},
    {"u64", SampleFormat::u64},
    {"f32", SampleFormat::f32},
    {"f64", SampleFormat::f64},
}};
}  // namespace

std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::i8:
        case SampleFormat::u8: return 1;
        case SampleFormat::i16:
        case SampleFormat::u16: return 2;
        case SampleFormat::i24: return 3;
        case SampleFormat::i32:
        case SampleFormat::u32:
        case SampleFormat::f32: return 4;
        case SampleFormat::i64:
        case SampleFormat::u64:
        case SampleFormat::f64: return 8;
    }
    return 4;
}

std::optional<SampleFormat> sample_format_from_name(std::string_view name) {
    for (const auto& [text, format] : kNames)
        if (text == name) return format;
    return std::nullopt;
}

std::string_view sample_format_name(SampleFormat format) {
    for (const auto& [text, f] : kNames)
        if (f == format) return text;
    return "f32";
}

}  // namespace brimvale::platform
