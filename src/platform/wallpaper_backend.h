#pragma once
// The desktop background: the catalogue folders pictures are picked from, the picture set now,
// and setting a new one on every display.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::platform {

enum class WallpaperSource { system, pictures };

class WallpaperBackend {
public:
    virtual ~WallpaperBackend() = default;
    // The folders of one catalogue, in the order they are read; none when it has no home.
    virtual std::vector<std::filesystem::path> folders(WallpaperSource source) const = 0;
    // The path of the background now; nothing when none is set or it cannot be read.
    virtual std::optional<std::string> current_wallpaper() = 0;
    [[nodiscard]] virtual bool apply(const std::filesystem::path& picture) = 0;
};

}  // namespace brimvale::platform
