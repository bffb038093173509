#pragma once
// Picture conversions of the clipboard history. Pictures travel and are stored as PNG; every
// conversion checks the byte and dimension limits before it decodes or allocates pixel memory.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace brimvale::clipboard {

enum class ClipImageError { unsupported, too_large, invalid };

inline constexpr std::size_t kMaxPictureBytes = 26'214'400;
inline constexpr std::size_t kMaxDibBytes = 167'772'160;
inline constexpr std::uint32_t kMaxPictureSide = 16'384;
inline constexpr std::uint64_t kMaxPictureArea = 40'000'000;
inline constexpr std::uint64_t kDecoderAllocationLimit = 536'870'912;

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// Rows top to bottom, 4 bytes a pixel (red, green, blue, straight alpha).
struct RgbaPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The size from the header only (PNG or JPEG, recognised by signature).
Result<PictureSize, ClipImageError> probe_picture(std::span<const std::uint8_t> bytes);
// Probes, then decodes to RGBA.
Result<RgbaPicture, ClipImageError> decode_picture(std::span<const std::uint8_t> bytes);
// A 24- or 32-bit BI_RGB / BI_BITFIELDS device-independent bitmap to PNG.
Result<std::vector<std::uint8_t>, ClipImageError> dib_to_png(std::span<const std::uint8_t> block);
Result<std::vector<std::uint8_t>, ClipImageError> encode_rgba_png(const RgbaPicture& picture);
// A 40-byte header, 32 bits a pixel, bottom-up rows of blue, green, red, alpha.
Result<std::vector<std::uint8_t>, ClipImageError> png_to_dib(std::span<const std::uint8_t> bytes);
// Shrunk (never enlarged) into max_width × max_height with a triangle filter, laid over
// RGB (28, 28, 30), as a baseline JPEG of `quality`.
Result<std::vector<std::uint8_t>, ClipImageError> make_picture_jpeg(std::span<const std::uint8_t> bytes,
                                                                    std::uint32_t max_width,
                                                                    std::uint32_t max_height, int quality);

}  // namespace brimvale::clipboard
