#pragma once
// Turning a desktop-drawn icon into the PNG the page is sent.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/app_catalog.h"

namespace brimvale::launcher {

inline constexpr std::uint32_t kIconSizeMin = 16;
inline constexpr std::uint32_t kIconSizeMax = 256;
inline constexpr std::int32_t kIconBitmapMax = 512;

std::uint32_t clamp_icon_size(std::uint32_t size);

// Rows of red, green, blue and straight alpha. A bitmap without any alpha becomes opaque.
std::vector<std::uint8_t> unpremultiply_bgra(const std::vector<std::uint8_t>& bgra);

// Nothing for an empty bitmap, one past 512 pixels a side, or a buffer of the wrong length; a
// bitmap larger than `side` either way is resized to exactly side × side.
std::optional<std::vector<std::uint8_t>> icon_png_from_bitmap(const platform::ShellBitmap& bitmap,
                                                              std::uint32_t side);

}  // namespace brimvale::launcher
