#include "clipboard/image.h"

#include <cstring>

#include "base/big_buffer.h"

namespace brimvale::clipboard {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr imaging::Rgb kPictureBackground{28, 28, 30};

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

Result<PictureSize, ClipImageError> probe_picture(std::span<const std::uint8_t> bytes) {
    return imaging::read_dimensions(bytes);
}

Result<RgbaPicture, ClipImageError> decode_picture(std::span<const std::uint8_t> bytes) { return imaging::decode(bytes); }

Result<Bytes, ClipImageError> encode_rgba_png(const RgbaPicture& picture) { return imaging::encode_png(picture); }

Result<RgbaPicture, ClipImageError> dib_to_picture(std::span<const std::uint8_t> block) {
    const std::size_t n = block.size();
    if (n > kMaxDibBytes) return fail(ClipImageError::too_large);
    if (n < 4) return fail(ClipImageError::invalid);
    const std::uint32_t header = u32_at(block, 0);
    if (header < 40 || header > n) return fail(ClipImageError::invalid);
    const auto width = static_cast<std::int32_t>(u32_at(block, 4));
    const auto height = static_cast<std::int32_t>(u32_at(block, 8));
    if (width <= 0 || height == 0) return fail(ClipImageError::invalid);
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const std::uint64_t h = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                       : static_cast<std::uint64_t>(height);
    if (!imaging::dimensions_allowed(w, h)) return fail(ClipImageError::too_large);
    const std::uint16_t bpp = u16_at(block, 14);
    const std::uint32_t compression = u32_at(block, 16);
    if ((bpp != 24 && bpp != 32) || (compression != 0 && compression != 3)) return fail(ClipImageError::unsupported);
    // With BI_BITFIELDS after a plain 40-byte header, three masks come before the pixels.
    const std::uint64_t header_span = (compression == 3 && header == 40) ? 52 : header;
    const std::uint64_t offset = header_span + 4ull * u32_at(block, 32);
    const std::uint64_t stride = ((w * bpp + 31) / 32) * 4;
    if (offset + stride * h > n) return fail(ClipImageError::invalid);
    const auto row_at = [&](std::uint64_t r) {
        const std::uint64_t stored = height < 0 ? r : h - 1 - r;
        return block.data() + offset + stored * stride;
    };

    RgbaPicture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), big_buffer(w * h * 4)};
    if (bpp == 24) {
        for (std::uint64_t r = 0; r < h; ++r) {
            const std::uint8_t* src = row_at(r);
            std::uint8_t* dst = picture.pixels.data() + r * w * 4;
            for (std::uint64_t x = 0; x < w; ++x, src += 3, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
            }
        }
        return picture;
    }
    // Many programs leave the fourth byte of 32-bit bitmaps at 0: such pictures are opaque. Whole
    // pixels are read as words so that both passes run many pixels a step.
    std::uint32_t alpha_seen = 0;
    for (std::uint64_t r = 0; r < h; ++r) {
        const std::uint8_t* src = row_at(r);
        for (std::uint64_t x = 0; x < w; ++x) alpha_seen |= src[x * 4 + 3];
    }
    const std::uint32_t forced_alpha = alpha_seen == 0 ? 0xFF00'0000u : 0;
    for (std::uint64_t r = 0; r < h; ++r) {
        const std::uint8_t* src = row_at(r);
        std::uint8_t* dst = picture.pixels.data() + r * w * 4;
        for (std::uint64_t x = 0; x < w; ++x) {
            std::uint32_t bgra;
            std::memcpy(&bgra, src + x * 4, 4);
            // Little-endian words: blue in the low byte becomes red's place and red blue's.
            const std::uint32_t rgba =
                (bgra & 0xFF00'FF00u) | ((bgra >> 16) & 0xFFu) | ((bgra & 0xFFu) << 16) | forced_alpha;
            std::memcpy(dst + x * 4, &rgba, 4);
        }
    }
    return picture;
}

Result<Bytes, ClipImageError> dib_to_png(std::span<const std::uint8_t> block) {
    BRIMVALE_TRY(const RgbaPicture picture, dib_to_picture(block));
    return encode_rgba_png(picture);
}

Result<Bytes, ClipImageError> png_to_dib(std::span<const std::uint8_t> bytes) {
    BRIMVALE_TRY(const RgbaPicture picture, decode_picture(bytes));
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    Bytes out;
    out.reserve(40 + std::size_t{w} * h * 4);
    put_u32(out, 40);
    put_u32(out, w);
    put_u32(out, h);
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 0);
    put_u32(out, w * h * 4);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    for (std::uint32_t r = h; r-- > 0;) {
        const std::uint8_t* src = picture.pixels.data() + std::size_t{r} * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, src += 4) {
            out.push_back(src[2]);
            out.push_back(src[1]);
            out.push_back(src[0]);
            out.push_back(src[3]);
        }
    }
    return out;
}

Result<Bytes, ClipImageError> make_picture_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                                std::uint32_t max_height, int quality) {
    BRIMVALE_TRY(const RgbaPicture picture, decode_picture(bytes));
    return picture_jpeg(picture, max_width, max_height, quality);
}

Result<Bytes, ClipImageError> picture_jpeg(const RgbaPicture& picture, std::uint32_t max_width, std::uint32_t max_height,
                                           int quality) {
    if (max_width == 0 || max_height == 0 || quality < 1 || quality > 100) return fail(ClipImageError::invalid);
    BRIMVALE_TRY(const RgbaPicture shrunk, imaging::shrink_to_fit(picture, {max_width, max_height}));
    return imaging::encode_jpeg(imaging::flatten(shrunk, kPictureBackground), quality);
}

}  // namespace brimvale::clipboard
