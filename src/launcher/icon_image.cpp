#include "launcher/icon_image.h"

#include <algorithm>

#include "clipboard/image.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace brimvale::launcher {

std::uint32_t clamp_icon_size(std::uint32_t size) { return std::clamp(size, kIconSizeMin, kIconSizeMax); }

std::vector<std::uint8_t> unpremultiply_bgra(const std::vector<std::uint8_t>& bgra) {
    std::vector<std::uint8_t> rgba(bgra.size());
    const bool has_alpha = [&] {
        for (std::size_t i = 3; i < bgra.size(); i += 4)
            if (bgra[i] != 0) return true;
        return false;
    }();
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned b = bgra[i], g = bgra[i + 1], r = bgra[i + 2], a = bgra[i + 3];
        if (!has_alpha) {
            rgba[i] = static_cast<std::uint8_t>(r);
            rgba[i + 1] = static_cast<std::uint8_t>(g);
            rgba[i + 2] = static_cast<std::uint8_t>(b);
            rgba[i + 3] = 255;
            continue;
        }
        if (a == 0) continue;  // stays (0, 0, 0, 0)
        auto straight = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
        rgba[i] = straight(r);
        rgba[i + 1] = straight(g);
        rgba[i + 2] = straight(b);
        rgba[i + 3] = static_cast<std::uint8_t>(a);
    }
    return rgba;
}

std::optional<std::vector<std::uint8_t>> icon_png_from_bitmap(const platform::ShellBitmap& bitmap,
                                                              std::uint32_t side) {
    const auto w = bitmap.width, h = bitmap.height;
    if (w <= 0 || h <= 0 || w > kIconBitmapMax || h > kIconBitmapMax) return std::nullopt;
    if (bitmap.bgra.size() != std::size_t(w) * std::size_t(h) * 4) return std::nullopt;
    clipboard::RgbaPicture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                   unpremultiply_bgra(bitmap.bgra)};
    if (picture.width > side || picture.height > side) {
        std::vector<std::uint8_t> resized(std::size_t{side} * side * 4);
        // The proportions are not kept: every icon is sent square.
        if (!stbir_resize_uint8_generic(picture.pixels.data(), w, h, 0, resized.data(), static_cast<int>(side),
                                        static_cast<int>(side), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                        STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr))
            return std::nullopt;
        picture = clipboard::RgbaPicture{side, side, std::move(resized)};
    }
    auto png = clipboard::encode_rgba_png(picture);
    if (!png) return std::nullopt;
    return std::move(*png);
}

}  // namespace brimvale::launcher
