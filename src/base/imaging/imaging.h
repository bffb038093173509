#pragma once
// Picture steps shared by every feature that takes pictures in: a gate on the header (signature,
// dimensions, the decoder's memory) before anything is decoded, decoding to RGBA, shrinking into a
// box, flattening onto a colour, and PNG and JPEG writing.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace brimvale::imaging {

using Bytes = std::vector<std::uint8_t>;

enum class ImageError { unsupported, too_large, invalid };

struct Limits {
    std::size_t max_encoded_bytes = 26'214'400;  // bytes read, and PNG bytes written
    std::uint32_t max_side = 16'384;
    std::uint64_t max_area = 40'000'000;
    std::uint64_t decoder_allocation = 536'870'912;
};
inline constexpr Limits kDefaultLimits{};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Rows top to bottom, 4 bytes a pixel (red, green, blue, straight alpha).
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Rows top to bottom, 3 bytes a pixel.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

enum class Format { png, jpeg };

// The format from the leading bytes (up to 16 are looked at).
std::optional<Format> sniff_format(std::span<const std::uint8_t> bytes);
// Width and height each at least 1 and within the side limit, and the area within its limit.
bool dimensions_allowed(std::uint64_t width, std::uint64_t height, const Limits& limits = kDefaultLimits);

// The size read from the header only, after the byte limit; too large when the dimensions or
// the decoder's pixel memory would pass the limits.
Result<Size, ImageError> read_dimensions(std::span<const std::uint8_t> bytes, const Limits& limits = kDefaultLimits);
// read_dimensions, then the whole picture as RGBA.
Result<RgbaImage, ImageError> decode(std::span<const std::uint8_t> bytes, const Limits& limits = kDefaultLimits);

// decode, except that a JPEG beyond the area or side limit is decoded at 1/2, 1/4 or 1/8 of its size:
// the smallest of these that still covers `cover`, else the largest within the limits. Other
// pictures beyond the limits stay too large.
Result<RgbaImage, ImageError> decode_covering(std::span<const std::uint8_t> bytes, Size cover,
                                              const Limits& limits = kDefaultLimits);

// The largest size of the same aspect ratio inside the box (each side at least 1); a size that
// already fits is kept, never enlarged.
Size fit_within(Size size, Size box);
// Resampled to fit_within(box) with a triangle filter, each channel alone; a copy when it already fits.
Result<RgbaImage, ImageError> shrink_to_fit(const RgbaImage& image, Size box);
// Resampled to exactly `size` with a box filter, enlarging or reducing; its working memory is
// wiped before it is freed.
Result<RgbaImage, ImageError> resize_to(const RgbaImage& image, Size size);
// Each pixel laid over an opaque background: floor((c × a + b × (255 − a)) / 255).
RgbImage flatten(const RgbaImage& image, Rgb background);

// 8-bit RGBA PNG; too large when the result passes limits.max_encoded_bytes.
Result<Bytes, ImageError> encode_png(const RgbaImage& image, const Limits& limits = kDefaultLimits);
// Baseline JPEG at quality 1..100. Both writers wipe the buffers they drop on the way (the
// filtered rows, an outgrown output), so screen pictures leave no copies in freed memory.
Result<Bytes, ImageError> encode_jpeg(const RgbImage& image, int quality);

}  // namespace brimvale::imaging
