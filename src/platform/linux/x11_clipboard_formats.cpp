#include "platform/linux/x11_clipboard_formats.h"

#include "base/text.h"

namespace brimvale::platform::x11 {

namespace {

void put_unit(std::vector<std::uint8_t>& out, char16_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of one `file:` URI, or empty when it is not a local file.
std::string local_path_of(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size()) return {};
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return {};
    }
    std::string_view rest = uri.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return {};
    rest = rest.substr(slash);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '?' || c == '#') break;
        if (c == '%') {
            if (i + 2 >= rest.size()) return {};
            const int hi = hex_value(rest[i + 1]);
            const int lo = hex_value(rest[i + 2]);
            if (hi < 0 || lo < 0) return {};
            const char decoded = static_cast<char>(hi * 16 + lo);
            if (decoded == '\0') return {};
            path.push_back(decoded);
            i += 2;
        } else {
            path.push_back(c);
        }
    }
    return to_valid_utf8(path);
}

std::string file_uri(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                          c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> utf16_block_from_utf8(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    const std::u16string units = utf8_to_utf16(to_valid_utf8(utf8));
    out.reserve(units.size() * 2 + 2);
    for (char16_t unit : units) put_unit(out, unit);
    put_unit(out, 0);
    return out;
}

std::vector<std::uint8_t> utf16_block_from_latin1(std::string_view latin1) {
    std::vector<std::uint8_t> out;
    out.reserve(latin1.size() * 2 + 2);
    for (unsigned char c : latin1) put_unit(out, c);
    put_unit(out, 0);
    return out;
}

std::string utf8_from_utf16_block(std::span<const std::uint8_t> block) {
    std::u16string units;
    units.reserve(block.size() / 2);
    for (std::size_t at = 0; at + 1 < block.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(block[at] | block[at + 1] << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    return utf16_to_utf8(units);
}

std::string latin1_from_utf8(std::string_view utf8) {
    std::string out;
    for (char32_t c : utf8_to_utf32(utf8)) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

std::vector<std::string> local_paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (std::string path = local_path_of(line); !path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

std::string uri_list_from_paths(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& path : paths) {
        out += file_uri(path);
        out += "\r\n";
    }
    return out;
}

std::string gnome_copied_files_from_paths(const std::vector<std::string>& paths) {
    std::string out = "copy";
    for (const auto& path : paths) {
        out += '\n';
        out += file_uri(path);
    }
    return out;
}

std::vector<std::uint8_t> drop_files_block_from_paths(const std::vector<std::string>& paths) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : {20u, 0u, 0u, 0u, 1u}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    for (const auto& path : paths) {
        for (char16_t unit : utf8_to_utf16(path)) put_unit(out, unit);
        put_unit(out, 0);
    }
    put_unit(out, 0);
    return out;
}

std::vector<std::string> paths_from_drop_files_block(std::span<const std::uint8_t> block) {
    std::vector<std::string> paths;
    if (block.size() < 20) return paths;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{block[at]} | std::uint32_t{block[at + 1]} << 8 | std::uint32_t{block[at + 2]} << 16 |
               std::uint32_t{block[at + 3]} << 24;
    };
    const std::uint32_t start = u32(0);
    if (start < 20 || start > block.size()) return paths;
    const bool wide = u32(16) != 0;
    std::size_t at = start;
    while (at < block.size()) {
        std::string name;
        if (wide) {
            std::u16string units;
            while (at + 1 < block.size()) {
                const char16_t unit = static_cast<char16_t>(block[at] | block[at + 1] << 8);
                at += 2;
                if (unit == 0) break;
                units.push_back(unit);
            }
            name = utf16_to_utf8(units);
        } else {
            while (at < block.size()) {
                const char c = static_cast<char>(block[at++]);
                if (c == 0) break;
                name.push_back(c);
            }
            name = to_valid_utf8(name);
        }
        if (name.empty()) break;
        paths.push_back(std::move(name));
    }
    return paths;
}

}  // namespace brimvale::platform::x11
