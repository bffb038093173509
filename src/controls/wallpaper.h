#pragma once
// Wallpaper: the newest pictures of a catalogue under ids the page can name, small previews of
// them and setting one as the desktop background. The page never sees a path.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/imaging/imaging.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/wallpaper_backend.h"

namespace brimvale::controls {

using platform::WallpaperSource;

enum class WallpaperError { unknown, unreadable, not_applied };
std::string_view to_string(WallpaperError error);

struct WallpaperItem {
    std::string id;
    std::string name;
    bool current = false;
};
void to_json(nlohmann::ordered_json& j, const WallpaperItem& item);

struct ScanEntry {
    std::filesystem::path path;
    std::int64_t modified = 0;  // 100-ns ticks, only compared
};

inline constexpr int kScanDepth = 3;
inline constexpr std::size_t kScanThreshold = 240;
inline constexpr std::uintmax_t kMaxPictureBytes = 41'943'040;
inline constexpr std::size_t kMaxListed = 60;
inline constexpr imaging::Size kPreviewSize{320, 180};
// A preview decodes at most this many pixels, whatever the file declares.
inline constexpr std::uint64_t kPreviewPixelBudget = 40'000'000;

// 16 lower-case hex digits of SipHash-1-3 (key 0) over the lower-cased path and a 0xFF byte.
std::string wallpaper_id(const std::filesystem::path& path);
struct ListedId {
    std::string id;
    bool by_spelling = false;  // one of a group equal under case folding
};
// The ids of one listing: wallpaper_id, except that paths equal under case folding are each
// hashed as spelt, so every listed picture has its own id and keeps it while the listing holds it.
std::vector<ListedId> wallpaper_ids(const std::vector<std::filesystem::path>& paths);
// Adds the pictures below `folder` (depth 0) to `found`, within the depth and count limits.
void scan_folder(const std::filesystem::path& folder, int depth, std::vector<ScanEntry>& found);
// The covering 320 × 180 preview as a JPEG data link.
Result<std::string, WallpaperError> make_preview(const std::filesystem::path& picture);
// The preview step alone, on decoded pixels: cover, centre-cut, resample; RGB out.
imaging::RgbImage cover_and_cut(const imaging::RgbaImage& image, imaging::Size box);

class WallpaperService {
public:
    explicit WallpaperService(std::shared_ptr<platform::WallpaperBackend> backend) : m_backend(std::move(backend)) {}

    std::vector<WallpaperItem> list_wallpapers(WallpaperSource source);
    Result<std::string, WallpaperError> make_thumbnail(const std::string& id);
    Result<void, WallpaperError> apply(const std::string& id);

private:
    std::optional<std::filesystem::path> lookup(const std::string& id);

    std::shared_ptr<platform::WallpaperBackend> m_backend;
    std::mutex m_mutex;
    std::map<std::string, std::filesystem::path, std::less<>> m_entries;
};

// The page's commands.
Result<std::vector<WallpaperItem>, std::string> wallpaper_list(Runtime& runtime,
                                                               const std::shared_ptr<WallpaperService>& service,
                                                               WallpaperSource source);
Result<std::string, std::string> wallpaper_thumb(Runtime& runtime, const std::shared_ptr<WallpaperService>& service,
                                                 const std::string& id);
Result<std::nullptr_t, std::string> wallpaper_apply(Runtime& runtime, const std::shared_ptr<WallpaperService>& service,
                                                    const std::string& id);

}  // namespace brimvale::controls
