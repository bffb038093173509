#pragma once
// Pictures built in memory for the clipboard tests.
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "clipboard/image.h"

namespace brimvale::test {

inline clipboard::RgbaPicture gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
    clipboard::RgbaPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.pixels[(std::size_t{y} * w + x) * 4];
            px[0] = static_cast<std::uint8_t>(x * 7);
            px[1] = static_cast<std::uint8_t>(y * 13);
            px[2] = static_cast<std::uint8_t>(x + y);
            px[3] = alpha;
        }
    }
    return p;
}

inline std::vector<std::uint8_t> png_of(const clipboard::RgbaPicture& p) { return *clipboard::encode_rgba_png(p); }

// A PNG whose header claims w × h (its data stays that of a 1 × 1 picture).
inline std::vector<std::uint8_t> png_header_claiming(std::uint32_t w, std::uint32_t h) {
    auto png = png_of(gradient(1, 1));
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put(16, w);
    put(20, h);
    const auto crc = ::crc32(0, png.data() + 12, 17);
    put(29, static_cast<std::uint32_t>(crc));
    return png;
}

struct DibShape {
    int header = 40;
    int bpp = 32;
    int compression = 0;
    bool top_down = false;
    std::uint32_t palette = 0;
};

// A bitmap block of `p`, laid out as `shape` says.
inline std::vector<std::uint8_t> dib_of(const clipboard::RgbaPicture& p, DibShape shape = {}) {
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t stride = ((p.width * shape.bpp + 31) / 32) * 4;
    u32(shape.header);
    u32(p.width);
    u32(shape.top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(p.height)) : p.height);
    out.push_back(1);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(shape.bpp));
    out.push_back(0);
    u32(shape.compression);
    u32(stride * p.height);
    u32(0);
    u32(0);
    u32(shape.palette);
    u32(0);
    out.resize(shape.header, 0xEE);
    if (shape.compression == 3 && shape.header == 40) out.insert(out.end(), 12, 0xAA);
    out.insert(out.end(), 4 * shape.palette, 0x55);
    for (std::uint32_t r = 0; r < p.height; ++r) {
        const std::uint32_t y = shape.top_down ? r : p.height - 1 - r;
        std::vector<std::uint8_t> row;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const auto* px = &p.pixels[(std::size_t{y} * p.width + x) * 4];
            row.insert(row.end(), {px[2], px[1], px[0]});
            if (shape.bpp == 32) row.push_back(px[3]);
        }
        row.resize(stride, 0x77);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace brimvale::test
