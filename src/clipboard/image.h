#pragma once
// Picture conversions of the clipboard history, on the shared imaging steps. Pictures travel and
// are stored as PNG; every conversion checks the byte and dimension limits before it decodes or
// allocates pixel memory.
#include <cstdint>
#include <span>
#include <vector>

#include "base/imaging/imaging.h"
#include "base/result.h"

namespace brimvale::clipboard {

using ClipImageError = imaging::ImageError;

inline constexpr std::size_t kMaxPictureBytes = imaging::kDefaultLimits.max_encoded_bytes;
inline constexpr std::size_t kMaxDibBytes = 167'772'160;
inline constexpr std::uint32_t kMaxPictureSide = imaging::kDefaultLimits.max_side;
inline constexpr std::uint64_t kMaxPictureArea = imaging::kDefaultLimits.max_area;
inline constexpr std::uint64_t kDecoderAllocationLimit = imaging::kDefaultLimits.decoder_allocation;

using PictureSize = imaging::Size;
using RgbaPicture = imaging::RgbaImage;

// The size from the header only (PNG or JPEG, recognised by signature).
Result<PictureSize, ClipImageError> probe_picture(std::span<const std::uint8_t> bytes);
// Probes, then decodes to RGBA.
Result<RgbaPicture, ClipImageError> decode_picture(std::span<const std::uint8_t> bytes);
// A 24- or 32-bit BI_RGB / BI_BITFIELDS device-independent bitmap read into RGBA.
Result<RgbaPicture, ClipImageError> dib_to_picture(std::span<const std::uint8_t> block);
// The same bitmap to PNG.
Result<std::vector<std::uint8_t>, ClipImageError> dib_to_png(std::span<const std::uint8_t> block);
Result<std::vector<std::uint8_t>, ClipImageError> encode_rgba_png(const RgbaPicture& picture);
// A 40-byte header, 32 bits a pixel, bottom-up rows of blue, green, red, alpha.
Result<std::vector<std::uint8_t>, ClipImageError> png_to_dib(std::span<const std::uint8_t> bytes);
// Shrunk (never enlarged) into max_width × max_height with a triangle filter, laid over
// RGB (28, 28, 30), as a baseline JPEG of `quality`.
Result<std::vector<std::uint8_t>, ClipImageError> make_picture_jpeg(std::span<const std::uint8_t> bytes,
                                                                    std::uint32_t max_width,
                                                                    std::uint32_t max_height, int quality);
// The same from pixels already decoded.
Result<std::vector<std::uint8_t>, ClipImageError> picture_jpeg(const RgbaPicture& picture, std::uint32_t max_width,
                                                               std::uint32_t max_height, int quality);

}  // namespace brimvale::clipboard
