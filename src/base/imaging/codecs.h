#pragma once
// The format readers and writers behind imaging.h. Readers take a caller-sized RGBA buffer; the
// caller has already passed the gate.
#include <cstdint>
#include <span>

#include "base/imaging/imaging.h"

namespace brimvale::imaging::detail {

bool png_header(std::span<const std::uint8_t> bytes, Size& size);
bool png_decode(std::span<const std::uint8_t> bytes, Size size, std::uint8_t* rgba);
Result<Bytes, ImageError> png_encode(const RgbaImage& image, const Limits& limits);

bool jpeg_header(std::span<const std::uint8_t> bytes, Size& size);
// `size` is the picture's size divided by `scale_denom` (1, 2, 4 or 8), rounded up.
bool jpeg_decode(std::span<const std::uint8_t> bytes, Size size, std::uint8_t* rgba, unsigned scale_denom,
                 std::uint64_t memory_limit);
bool jpeg_encode(const RgbImage& image, int quality, Bytes& out);

}  // namespace brimvale::imaging::detail
