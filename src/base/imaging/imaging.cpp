#include "base/imaging/imaging.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/big_buffer.h"
#include "base/secure.h"
#include "base/thread.h"

namespace {

// From this many source pixels on, a shrink runs in bands side by side.
constexpr std::uint64_t kBandedFromPixels = 4'000'000;
constexpr std::uint32_t kBands = 4;

// The resizer's one working block, wiped on the way back: it holds rows of the picture.
void* wiping_malloc(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block) return nullptr;
    *block = size;
    return reinterpret_cast<unsigned char*>(block) + sizeof(std::max_align_t);
}

void wiping_free(void* ptr) {
    if (!ptr) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(ptr) - sizeof(std::max_align_t));
    brimvale::secure_zero(ptr, *block);
    std::free(block);
}

}  // namespace

#define STBIR_MALLOC(size, c) ((void)(c), wiping_malloc(size))
#define STBIR_FREE(ptr, c) ((void)(c), wiping_free(ptr))
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

#include "base/imaging/codecs.h"

namespace brimvale::imaging {

std::optional<Format> sniff_format(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
    return std::nullopt;
}

bool dimensions_allowed(std::uint64_t width, std::uint64_t height, const Limits& limits) {
    return width >= 1 && height >= 1 && width <= limits.max_side && height <= limits.max_side &&
           width * height <= limits.max_area;
}

Result<Size, ImageError> read_dimensions(std::span<const std::uint8_t> bytes, const Limits& limits) {
    if (bytes.size() > limits.max_encoded_bytes) return fail(ImageError::too_large);
    const auto format = sniff_format(bytes.first(std::min<std::size_t>(bytes.size(), 16)));
    if (!format) return fail(ImageError::invalid);
    Size size;
    const bool read = *format == Format::png ? detail::png_header(bytes, size) : detail::jpeg_header(bytes, size);
    if (!read || size.width == 0 || size.height == 0) return fail(ImageError::invalid);
    if (!dimensions_allowed(size.width, size.height, limits)) return fail(ImageError::too_large);
    if (std::uint64_t{size.width} * size.height * 4 > limits.decoder_allocation) return fail(ImageError::too_large);
    return size;
}

Result<RgbaImage, ImageError> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
    BRIMVALE_TRY(const Size size, read_dimensions(bytes, limits));
    RgbaImage image{size.width, size.height, big_buffer(std::size_t{size.width} * size.height * 4)};
    const bool decoded = sniff_format(bytes) == Format::png
                             ? detail::png_decode(bytes, size, image.pixels.data())
                             : detail::jpeg_decode(bytes, size, image.pixels.data(), 1, limits.decoder_allocation);
    if (!decoded) return fail(ImageError::invalid);
    return image;
}

Result<RgbaImage, ImageError> decode_covering(std::span<const std::uint8_t> bytes, Size cover, const Limits& limits) {
    auto whole = read_dimensions(bytes, limits);
    if (whole || whole.error() != ImageError::too_large) {
        if (!whole) return fail(whole.error());
        return decode(bytes, limits);
    }
    Size full;
    if (bytes.size() > limits.max_encoded_bytes || sniff_format(bytes) != Format::jpeg || !detail::jpeg_header(bytes, full))
        return fail(ImageError::too_large);
    // The smallest reduction that still covers the box; when none does, the largest within the limits.
    std::optional<std::pair<unsigned, Size>> chosen;
    for (unsigned denom : {2u, 4u, 8u}) {
        const Size scaled{(full.width + denom - 1) / denom, (full.height + denom - 1) / denom};
        if (!dimensions_allowed(scaled.width, scaled.height, limits) ||
            std::uint64_t{scaled.width} * scaled.height * 4 > limits.decoder_allocation)
            continue;
        const bool covers = scaled.width >= cover.width && scaled.height >= cover.height;
        if (!chosen || covers) chosen = {denom, scaled};
        if (!covers) break;
    }
    if (!chosen) return fail(ImageError::too_large);
    const auto [denom, size] = *chosen;
    RgbaImage image{size.width, size.height, big_buffer(std::size_t{size.width} * size.height * 4)};
    if (!detail::jpeg_decode(bytes, size, image.pixels.data(), denom, limits.decoder_allocation))
        return fail(ImageError::invalid);
    return image;
}

Size fit_within(Size size, Size box) {
    if (size.width == 0 || size.height == 0 || box.width == 0 || box.height == 0) return size;
    if (size.width <= box.width && size.height <= box.height) return size;
    const double factor = std::min(static_cast<double>(box.width) / size.width,
                                   static_cast<double>(box.height) / size.height);
    return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(size.width * factor))),
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(size.height * factor)))};
}

Result<RgbaImage, ImageError> shrink_to_fit(const RgbaImage& image, Size box) {
    if (box.width == 0 || box.height == 0 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return fail(ImageError::invalid);
    const Size target = fit_within({image.width, image.height}, box);
    if (target == Size{image.width, image.height}) return image;
    std::vector<std::uint8_t> shrunk(std::size_t{target.width} * target.height * 4);
    // Output rows [first, last): each band reads the rows its filter needs from the whole picture,
    // so the bands meet without a seam. Each channel alone, alpha included: straight alpha, as the
    // picture was decoded.
    auto shrink_band = [&](std::uint32_t first, std::uint32_t last) {
        return stbir_resize_region(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                   0, shrunk.data() + std::size_t{first} * target.width * 4,
                                   static_cast<int>(target.width), static_cast<int>(last - first), 0, STBIR_TYPE_UINT8,
                                   4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                                   STBIR_FILTER_TRIANGLE, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr, 0.0,
                                   static_cast<double>(first) / target.height, 1.0,
                                   static_cast<double>(last) / target.height) == 1;
    };
    // A large picture is shrunk in a fixed number of bands side by side (fixed, so the result is
    // the same on every machine).
    const bool banded = std::uint64_t{image.width} * image.height >= kBandedFromPixels && target.height >= kBands;
    const std::uint32_t bands = banded ? kBands : 1;
    std::array<bool, kBands> done{};
    {
        std::array<NamedThread, kBands> helpers;
        for (std::uint32_t band = 1; band < bands; ++band) {
            const std::uint32_t first = target.height * band / bands, last = target.height * (band + 1) / bands;
            helpers[band] = run_beside("image-shrink", [&, band, first, last] { done[band] = shrink_band(first, last); });
        }
        done[0] = shrink_band(0, target.height / bands);
    }
    if (!std::all_of(done.begin(), done.begin() + bands, [](bool ok) { return ok; })) {
        secure_zero(shrunk.data(), shrunk.size());
        return fail(ImageError::invalid);
    }
    return RgbaImage{target.width, target.height, std::move(shrunk)};
}

Result<RgbaImage, ImageError> resize_to(const RgbaImage& image, Size size) {
    if (size.width == 0 || size.height == 0 || image.width == 0 || image.height == 0 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return fail(ImageError::invalid);
    RgbaImage out{size.width, size.height, std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 4)};
    if (!stbir_resize_uint8_generic(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                                    0, out.pixels.data(), static_cast<int>(size.width), static_cast<int>(size.height), 0,
                                    4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                                    STBIR_COLORSPACE_LINEAR, nullptr)) {
        secure_zero(out.pixels.data(), out.pixels.size());
        return fail(ImageError::invalid);
    }
    return out;
}

RgbImage flatten(const RgbaImage& image, Rgb background) {
    const int b[3] = {background.red, background.green, background.blue};
    RgbImage out{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size() / 4 * 3)};
    for (std::size_t i = 0, o = 0; i + 3 < image.pixels.size(); i += 4, o += 3) {
        const int a = image.pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            out.pixels[o + c] = static_cast<std::uint8_t>((image.pixels[i + c] * a + b[c] * (255 - a)) / 255);
        }
    }
    return out;
}

Result<Bytes, ImageError> encode_png(const RgbaImage& image, const Limits& limits) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return fail(ImageError::invalid);
    return detail::png_encode(image, limits);
}

Result<Bytes, ImageError> encode_jpeg(const RgbImage& image, int quality) {
    if (image.width == 0 || image.height == 0 || quality < 1 || quality > 100 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 3)
        return fail(ImageError::invalid);
    Bytes out;
    if (!detail::jpeg_encode(image, quality, out)) return fail(ImageError::invalid);
    return out;
}

}  // namespace brimvale::imaging
