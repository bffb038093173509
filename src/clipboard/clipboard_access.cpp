#include "clipboard/clipboard_access.h"

#include "base/text.h"

namespace brimvale::clipboard {

bool open_clipboard_with_retry(platform::ClipboardSystem& system, platform::WindowId owner) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (system.open(owner)) return true;
        system.sleep_ms(kOpenRetryMs);
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> read_clipboard_global(platform::ClipboardSystem& system,
                                                               platform::ClipFormat format, std::size_t limit) {
    const auto size = system.data_size(format);
    if (!size || *size < 1 || *size > limit) return std::nullopt;
    return system.lock_data(format);
}

std::vector<std::string> parse_drop_list(std::span<const std::uint8_t> block) {
    std::vector<std::string> paths;
    const std::size_t n = block.size();
    if (n < 20) return paths;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{block[at]} | std::uint32_t{block[at + 1]} << 8 | std::uint32_t{block[at + 2]} << 16 |
               std::uint32_t{block[at + 3]} << 24;
    };
    const std::uint32_t start = u32(0);
    if (start < 20 || start > n) return paths;
    const bool wide = u32(16) != 0;
    auto keep = [&](std::string name) {
        if (scalar_count(name) <= kMaxPathChars) paths.push_back(std::move(name));
        return paths.size() < kMaxDropPaths;
    };
    if (wide) {
        std::size_t at = start;
        while (at + 1 < n) {
            std::u16string name;
            while (at + 1 < n) {
                const char16_t unit = static_cast<char16_t>(block[at] | block[at + 1] << 8);
                at += 2;
                if (unit == 0) break;
                name.push_back(unit);
            }
            if (name.empty()) break;
            if (!keep(utf16_to_utf8(name))) break;
        }
    } else {
        std::size_t at = start;
        while (at < n) {
            std::string name;
            while (at < n) {
                const char c = static_cast<char>(block[at++]);
                if (c == 0) break;
                name.push_back(c);
            }
            if (name.empty()) break;
            if (!keep(to_valid_utf8(name))) break;
        }
    }
    return paths;
}

std::vector<std::uint8_t> build_drop_list(const std::vector<std::string>& paths) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : {20u, 0u, 0u, 0u, 1u}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    auto unit = [&](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (const auto& path : paths) {
        for (char16_t u : utf8_to_utf16(path)) unit(u);
        unit(0);
    }
    unit(0);
    return out;
}

}  // namespace brimvale::clipboard
