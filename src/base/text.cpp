#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace brimvale {

char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // at most U+10FFFF
    } else {
        ++i;
        return kReplacementChar;
    }
    ++i;
    for (int k = 0; k < need; ++k) {
        if (i >= s.size()) return kReplacementChar;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) return kReplacementChar;  // this byte starts the next sequence
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

namespace {

icu::UnicodeString to_icu(std::string_view text) {
    const std::u16string u16 = utf8_to_utf16(text);
    return icu::UnicodeString(u16.data(), static_cast<int32_t>(u16.size()));
}

std::string from_icu(const icu::UnicodeString& s) {
    return utf16_to_utf8(std::u16string_view(s.getBuffer(), static_cast<std::size_t>(s.length())));
}

}  // namespace

bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto mask = U_GET_GC_MASK(cp);
    return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t invalid_utf8_at(std::string_view text) {
    std::size_t at = std::string_view::npos;
    for_each_scalar(text, [&](char32_t c, std::size_t start, std::size_t end) {
        // A genuine U+FFFD is three bytes; a repaired one stands for a different byte run.
        if (c == kReplacementChar && text.substr(start, end - start) != "\xEF\xBF\xBD") at = start;
        return at == std::string_view::npos;
    });
    return at;
}

bool is_valid_utf8(std::string_view text) { return invalid_utf8_at(text) == std::string_view::npos; }

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        append_utf8(out, c);
        return true;
    });
    return out;
}

std::string trim_white_space(std::string_view text) {
    std::size_t first = text.size(), last = 0;
    for_each_scalar(text, [&](char32_t c, std::size_t start, std::size_t end) {
        if (!is_white_space(c)) {
            if (first == text.size()) first = start;
            last = end;
        }
        return true;
    });
    if (first >= last) return {};
    return to_valid_utf8(text.substr(first, last - first));
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        if (is_white_space(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            append_utf8(current, c);
        }
        return true;
    });
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

std::string to_lower_full(std::string_view text) {
    icu::UnicodeString s = to_icu(text);
    s.toLower(icu::Locale::getRoot());
    return from_icu(s);
}

std::string to_upper_full(std::string_view text) {
    icu::UnicodeString s = to_icu(text);
    s.toUpper(icu::Locale::getRoot());
    return from_icu(s);
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for_each_scalar(text, [&](char32_t, std::size_t, std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string cut_scalars(std::string_view text, std::size_t n) {
    std::size_t taken = 0, end_at = 0;
    if (n > 0) {
        for_each_scalar(text, [&](char32_t, std::size_t, std::size_t end) {
            end_at = end;
            return ++taken < n;
        });
    }
    return to_valid_utf8(text.substr(0, end_at));
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                               (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            append_utf8(out, c);
            ++i;
        } else {
            append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        return true;
    });
    return out;
}

std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        out.push_back(c);
        return true;
    });
    return out;
}

std::string quoted_escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace brimvale
