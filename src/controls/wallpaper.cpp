#include "controls/wallpaper.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "base/base64.h"
#include "base/hash.h"
#include "base/text.h"

namespace brimvale::controls {

namespace fs = std::filesystem;

namespace {

bool picture_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
    std::string lower = ext.substr(1);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "jpg" || lower == "jpeg" || lower == "png";
}

std::string picture_name(const fs::path& path) {
    const std::string stem = path.stem().string();
    return is_valid_utf8(stem) ? stem : std::string("Wallpaper");
}

// Reads at most `limit` bytes; nothing when the file cannot be read or is longer.
std::optional<imaging::Bytes> read_capped(const fs::path& path, std::uintmax_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    imaging::Bytes bytes;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > limit) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

// One axis of a triangle-filter resample: `count` samples over the source span [from, from + span).
struct Taps {
    std::vector<std::size_t> first;   // first source index of each sample
    std::vector<std::vector<float>> weights;
};

Taps make_taps(double from, double span, std::uint32_t count, std::uint32_t size) {
    Taps taps;
    const double scale = count / span;
    const double support = scale < 1 ? 1 / scale : 1.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double centre = from + (i + 0.5) / scale;
        auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        lo = std::clamp<std::int64_t>(lo, 0, size - 1);
        hi = std::clamp<std::int64_t>(hi, lo + 1, size);
        std::vector<float> w;
        double total = 0;
        for (std::int64_t x = lo; x < hi; ++x) {
            const double d = std::abs(x + 0.5 - centre) / support;
            const double v = d < 1 ? 1 - d : 0;
            w.push_back(static_cast<float>(v));
            total += v;
        }
        if (total <= 0) {  // the span sits between pixel centres at an edge: take the nearest
            std::ranges::fill(w, 0.0f);
            const auto nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(centre), lo, hi - 1);
            w[nearest - lo] = 1;
            total = 1;
        }
        for (auto& v : w) v = static_cast<float>(v / total);
        taps.first.push_back(static_cast<std::size_t>(lo));
        taps.weights.push_back(std::move(w));
    }
    return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::string_view to_string(WallpaperError error) {
    switch (error) {
        case WallpaperError::unknown: return "unknown wallpaper";
        case WallpaperError::unreadable: return "could not read the image";
        case WallpaperError::not_applied: return "could not change the wallpaper";
    }
    return "unknown wallpaper";
}

void to_json(nlohmann::ordered_json& j, const WallpaperItem& item) {
    j = nlohmann::ordered_json{{"id", item.id}, {"name", item.name}, {"current", item.current}};
}

namespace {

std::string hex_siphash(std::string text) {
    text.push_back('\xFF');
    const std::uint64_t h = siphash13(0, 0, text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i) out[15 - i] = kHex[(h >> (4 * i)) & 0xF];
    return out;
}

}  // namespace

std::string wallpaper_id(const fs::path& path) { return hex_siphash(to_lower_full(to_valid_utf8(path.string()))); }

std::vector<ListedId> wallpaper_ids(const std::vector<fs::path>& paths) {
    std::vector<ListedId> ids;
    std::map<std::string, int> uses;
    for (const auto& p : paths) ++uses[ids.emplace_back(ListedId{wallpaper_id(p), false}).id];
    // Paths that differ only in letter case are different files here: each keeps its exact spelling.
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (uses[ids[i].id] > 1) ids[i] = {hex_siphash(to_valid_utf8(paths[i].string())), true};
    return ids;
}

void scan_folder(const fs::path& folder, int depth, std::vector<ScanEntry>& found) {
    if (depth >= kScanDepth || found.size() >= kScanThreshold) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const auto& entry = *it;
        std::error_code sec;
        const auto status = entry.symlink_status(sec);
        if (sec || fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            scan_folder(entry.path(), depth + 1, found);
            continue;
        }
        if (!fs::is_regular_file(status) || !picture_extension(entry.path())) continue;
        const auto size = entry.file_size(sec);
        if (sec || size > kMaxPictureBytes) continue;
        const auto modified = entry.last_write_time(sec);
        if (sec) continue;
        const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                               modified.time_since_epoch())
                               .count();
        found.push_back({entry.path(), ticks});
    }
}

imaging::RgbImage cover_and_cut(const imaging::RgbaImage& image, imaging::Size box) {
    const double w = image.width, h = image.height;
    const double r = std::max(box.width / w, box.height / h);
    const auto new_w = std::max<std::int64_t>(1, std::llround(w * r));
    const auto new_h = std::max<std::int64_t>(1, std::llround(h * r));
    std::int64_t x0 = 0, y0 = 0;
    if (std::int64_t{box.height} * new_w < std::int64_t{box.width} * new_h) y0 = (new_h - box.height) / 2;
    else x0 = (new_w - box.width) / 2;
    // The window in source pixels, so only what is shown is ever resampled.
    const double sx = new_w / w, sy = new_h / h;
    const Taps across = make_taps(x0 / sx, box.width / sx, box.width, image.width);
    const Taps down = make_taps(y0 / sy, box.height / sy, box.height, image.height);

    const std::size_t row_lo = down.first.front();
    const std::size_t row_hi = down.first.back() + down.weights.back().size();
    // Rows of the window, resampled across: (row_hi − row_lo) × box.width × 3 floats.
    std::vector<float> rows((row_hi - row_lo) * box.width * 3);
    for (std::size_t y = row_lo; y < row_hi; ++y) {
        const std::uint8_t* src = image.pixels.data() + y * image.width * 4;
        float* dst = rows.data() + (y - row_lo) * box.width * 3;
        for (std::uint32_t x = 0; x < box.width; ++x) {
            float acc[3] = {0, 0, 0};
            const auto& wts = across.weights[x];
            for (std::size_t k = 0; k < wts.size(); ++k) {
                const std::uint8_t* p = src + (across.first[x] + k) * 4;
                for (int c = 0; c < 3; ++c) acc[c] += wts[k] * p[c];
            }
            for (int c = 0; c < 3; ++c) dst[x * 3 + c] = acc[c];
        }
    }
    imaging::RgbImage out{box.width, box.height, std::vector<std::uint8_t>(std::size_t{box.width} * box.height * 3)};
    for (std::uint32_t y = 0; y < box.height; ++y) {
        const auto& wts = down.weights[y];
        for (std::uint32_t x = 0; x < box.width; ++x) {
            float acc[3] = {0, 0, 0};
            for (std::size_t k = 0; k < wts.size(); ++k) {
                const float* p = rows.data() + ((down.first[y] + k - row_lo) * box.width + x) * 3;
                for (int c = 0; c < 3; ++c) acc[c] += wts[k] * p[c];
            }
            for (int c = 0; c < 3; ++c) out.pixels[(std::size_t{y} * box.width + x) * 3 + c] = to_byte(acc[c]);
        }
    }
    return out;
}

Result<std::string, WallpaperError> make_preview(const fs::path& picture) {
    auto bytes = read_capped(picture, kMaxPictureBytes);
    if (!bytes) return fail(WallpaperError::unreadable);
    imaging::Limits limits;
    limits.max_encoded_bytes = kMaxPictureBytes;
    limits.max_area = kPreviewPixelBudget;
    // The budget is on the area: a long thin strip is fine, since only the window is resampled.
    limits.max_side = 1u << 20;
    // The header is checked against the budget before a single pixel is decoded; a larger photo
    // is decoded at a reduced scale that still covers the preview.
    auto decoded = imaging::decode_covering(*bytes, kPreviewSize, limits);
    if (!decoded) return fail(WallpaperError::unreadable);
    bytes->clear();
    bytes->shrink_to_fit();
    const auto rgb = cover_and_cut(*decoded, kPreviewSize);
    auto jpeg = imaging::encode_jpeg(rgb, 75);
    if (!jpeg) return fail(WallpaperError::unreadable);
    return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

std::vector<WallpaperItem> WallpaperService::list_wallpapers(WallpaperSource source) {
    std::vector<ScanEntry> found;
    for (const auto& folder : m_backend->folders(source)) scan_folder(folder, 0, found);
    std::ranges::sort(found, [](const ScanEntry& a, const ScanEntry& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path < b.path;
    });
    if (found.size() > kMaxListed) found.resize(kMaxListed);
    // Two folders of a catalogue may overlap; one file is listed once.
    std::vector<fs::path> paths;
    for (const auto& e : found)
        if (std::ranges::find(paths, e.path) == paths.end()) paths.push_back(e.path);
    auto ids = wallpaper_ids(paths);
    const auto current = m_backend->current_wallpaper();
    const std::optional<std::string> current_id = current ? std::optional(wallpaper_id(*current)) : std::nullopt;

    std::vector<WallpaperItem> items;
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A picture whose path is shared under case folding is current only by its exact path.
        const bool is_current = current_id && (ids[i].by_spelling ? fs::path(*current) == paths[i] : ids[i].id == *current_id);
        m_entries.insert_or_assign(ids[i].id, paths[i]);
        items.push_back({std::move(ids[i].id), picture_name(paths[i]), is_current});
    }
    return items;
}

std::optional<fs::path> WallpaperService::lookup(const std::string& id) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

Result<std::string, WallpaperError> WallpaperService::make_thumbnail(const std::string& id) {
    auto path = lookup(id);
    if (!path) return fail(WallpaperError::unknown);
    return make_preview(*path);
}

Result<void, WallpaperError> WallpaperService::apply(const std::string& id) {
    auto path = lookup(id);
    if (!path) return fail(WallpaperError::unknown);
    if (!m_backend->apply(*path)) return fail(WallpaperError::not_applied);
    return {};
}

Result<std::vector<WallpaperItem>, std::string> wallpaper_list(Runtime& runtime,
                                                               const std::shared_ptr<WallpaperService>& service,
                                                               WallpaperSource source) {
    auto done = runtime.run_blocking([service, source] { return service->list_wallpapers(source); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    return std::move(*done);
}

Result<std::string, std::string> wallpaper_thumb(Runtime& runtime, const std::shared_ptr<WallpaperService>& service,
                                                 const std::string& id) {
    auto done = runtime.run_blocking([service, id] { return service->make_thumbnail(id); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::string(to_string(done->error())));
    return std::move(**done);
}

Result<std::nullptr_t, std::string> wallpaper_apply(Runtime& runtime, const std::shared_ptr<WallpaperService>& service,
                                                    const std::string& id) {
    auto done = runtime.run_blocking([service, id] { return service->apply(id); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::string(to_string(done->error())));
    return nullptr;
}

}  // namespace brimvale::controls
