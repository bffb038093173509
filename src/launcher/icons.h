#pragma once
// App icons for the page as PNG data URLs, drawn once per app and cached while it stays catalogued.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "launcher/catalogue.h"

namespace brimvale::launcher {

inline constexpr std::size_t kIconsPerRequest = 48;
inline constexpr std::size_t kIconIdLength = 32;
inline constexpr std::uint32_t kRequestedIconSize = 64;

// "too many icons requested" for more than 48 ids or one longer than 32 bytes.
Result<void, std::string> check_icon_ids(const std::vector<std::string>& ids);

std::string icon_data_url(const std::vector<std::uint8_t>& png);

// Blocking. An object from id to data URL; an id without an icon is absent.
nlohmann::ordered_json launcher_icon_urls(Launcher& launcher, const std::vector<std::string>& ids);

}  // namespace brimvale::launcher
