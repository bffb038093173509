#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/hash.h"
#include "controls/wallpaper.h"
#include "platform/sim/sim_status.h"
#include "store/temp_dir.h"

using namespace brimvale;
using namespace brimvale::controls;
namespace fs = std::filesystem;
using platform::WallpaperSource;

namespace {

imaging::Bytes png_of(std::uint32_t w, std::uint32_t h) {
    imaging::RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200)};
    return *imaging::encode_png(image);
}

imaging::Bytes jpeg_of(std::uint32_t w, std::uint32_t h) {
    imaging::RgbImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 90)};
    return *imaging::encode_jpeg(image, 80);
}

void write(const fs::path& path, const imaging::Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void touch(const fs::path& path, int age_seconds) {
    write(path, png_of(2, 2));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

// A PNG whose header declares another size (the CRC made right again).
imaging::Bytes declaring(imaging::Bytes png, std::uint32_t w, std::uint32_t h) {
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    const auto crc = ::crc32(0, &png[12], 17);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

imaging::Size preview_size(const std::string& data_link) {
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(data_link.starts_with(prefix));
    auto bytes = base64_decode_strict(data_link.substr(prefix.size()));
    EXPECT_TRUE(bytes);
    auto size = imaging::read_dimensions(*bytes);
    EXPECT_TRUE(size);
    return size ? *size : imaging::Size{};
}

}  // namespace

class Wallpaper : public ::testing::Test {
protected:
    test::TempDir dir;
    std::shared_ptr<platform::sim::SimWallpaper> backend = std::make_shared<platform::sim::SimWallpaper>();
    WallpaperService service{backend};

    std::vector<std::string> names(WallpaperSource source) {
        std::vector<std::string> out;
        for (const auto& item : service.list_wallpapers(source)) out.push_back(item.name);
        return out;
    }
};

TEST(WallpaperId, SixteenHexDigitsOfTheLowerCasedPath) {
    const auto id = wallpaper_id("/Pictures/Sunset.JPG");
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id, wallpaper_id("/pictures/sunset.jpg"));
    EXPECT_EQ(wallpaper_id("/Bilder/ÄRGER.png"), wallpaper_id("/bilder/ärger.png"));
    EXPECT_NE(id, wallpaper_id("/pictures/sunset.jpeg"));
    // The key is zero and the text ends in one 0xFF byte.
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016llx",
                  static_cast<unsigned long long>(siphash13(0, 0, std::string("/a.png\xff"))));
    EXPECT_EQ(wallpaper_id("/A.PNG"), expected);
}

TEST_F(Wallpaper, ScanLimitsAndOrder) {
    const auto root = dir.path() / "pics";
    touch(root / "new.png", 10);
    touch(root / "upper.JPG", 20);
    touch(root / "mixed.Jpeg", 30);
    for (const char* skipped : {"a.gif", "b.bmp", "c.webp", "d.jfif", "noext"}) touch(root / skipped, 1);
    touch(root / "one" / "two" / "deep.png", 40);
    touch(root / "one" / "two" / "three" / "too-deep.png", 1);
    touch(dir.path() / "elsewhere" / "linked.png", 1);
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "link");
    fs::create_symlink(dir.path() / "elsewhere" / "linked.png", root / "file-link.png");
    // Exactly the size limit is taken, one byte more is not (sparse files).
    for (auto [name, size] : {std::pair{"limit.png", kMaxPictureBytes}, std::pair{"over.png", kMaxPictureBytes + 1}}) {
        std::ofstream(root / name).close();
        fs::resize_file(root / name, size);
        fs::last_write_time(root / name, fs::file_time_type::clock::now() - std::chrono::seconds(50));
    }
    backend->set_folders(WallpaperSource::pictures, {root, dir.path() / "missing"});
    EXPECT_EQ(names(WallpaperSource::pictures), (std::vector<std::string>{"new", "upper", "mixed", "deep", "limit"}));
    EXPECT_TRUE(service.list_wallpapers(WallpaperSource::system).empty());
}

TEST_F(Wallpaper, NewestSixtyOfAHundredAndEqualTimesInPathOrder) {
    const auto root = dir.path() / "many";
    for (int i = 0; i < 100; ++i) touch(root / ("p" + std::to_string(100 + i) + ".png"), 1000 - i);
    backend->set_folders(WallpaperSource::system, {root});
    auto listed = names(WallpaperSource::system);
    ASSERT_EQ(listed.size(), 60u);
    EXPECT_EQ(listed.front(), "p199");
    EXPECT_EQ(listed.back(), "p140");

    const auto same = dir.path() / "same";
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(5);
    for (const char* n : {"b.png", "c.png", "a.png"}) {
        touch(same / n, 0);
        fs::last_write_time(same / n, when);
    }
    backend->set_folders(WallpaperSource::system, {same});
    EXPECT_EQ(names(WallpaperSource::system), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Wallpaper, ThresholdIsTestedBetweenFolders) {
    const auto first = dir.path() / "first";
    for (int i = 0; i < 240; ++i) touch(first / ("f" + std::to_string(i) + ".png"), 100);
    touch(dir.path() / "second" / "newest.png", 1);
    backend->set_folders(WallpaperSource::system, {first, dir.path() / "second"});
    const auto listed = names(WallpaperSource::system);
    EXPECT_EQ(listed.size(), 60u);
    EXPECT_EQ(std::ranges::count(listed, std::string("newest")), 0);
}

TEST_F(Wallpaper, CurrentIsMarkedWhateverTheCaseAndApplyChangesIt) {
    const auto root = dir.path() / "Pics";
    touch(root / "Sea.png", 2);
    touch(root / "Hill.png", 1);
    backend->set_folders(WallpaperSource::pictures, {root});
    backend->set_current(((dir.path() / "pics").string() + "/SEA.PNG"));
    auto items = service.list_wallpapers(WallpaperSource::pictures);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(nlohmann::ordered_json(items).dump(),
              R"([{"id":")" + wallpaper_id(root / "Hill.png") + R"(","name":"Hill","current":false},{"id":")" +
                  wallpaper_id(root / "Sea.png") + R"(","name":"Sea","current":true}])");

    ASSERT_TRUE(service.apply(items[0].id));
    EXPECT_EQ(backend->applied(), (std::vector<std::string>{(root / "Hill.png").string()}));
    EXPECT_TRUE(service.list_wallpapers(WallpaperSource::pictures)[0].current);
    backend->set_failing(true);
    EXPECT_EQ(service.apply(items[0].id).error(), WallpaperError::not_applied);

    // Another catalogue's listing replaces the ids.
    service.list_wallpapers(WallpaperSource::system);
    EXPECT_EQ(service.apply(items[0].id).error(), WallpaperError::unknown);
    EXPECT_EQ(service.make_thumbnail(items[0].id).error(), WallpaperError::unknown);
    EXPECT_EQ(to_string(WallpaperError::unreadable), "could not read the image");
}

// Two files whose paths differ only in letter case are two pictures, each with its own id.
TEST_F(Wallpaper, PathsThatDifferOnlyInCaseGetTheirOwnIds) {
    const auto root = dir.path() / "Pics";
    touch(root / "Sun.png", 3);
    touch(root / "sun.png", 2);
    touch(root / "Sky.png", 1);
    backend->set_folders(WallpaperSource::pictures, {root, root});
    backend->set_current((root / "Sun.png").string());
    const auto items = service.list_wallpapers(WallpaperSource::pictures);
    ASSERT_EQ(items.size(), 3u);
    // Sky, alone under case folding, keeps the id of its folded path; the pair get one each.
    EXPECT_EQ(items[0].id, wallpaper_id(root / "Sky.png"));
    EXPECT_NE(items[1].id, items[2].id);
    EXPECT_NE(items[1].id, items[0].id);
    EXPECT_EQ((std::vector<bool>{items[0].current, items[1].current, items[2].current}),
              (std::vector<bool>{false, false, true}));
    EXPECT_EQ(items[2].name, "Sun");

    // Apply acts on the file it was given, and the next listing gives the same ids.
    ASSERT_TRUE(service.apply(items[1].id));
    ASSERT_TRUE(service.apply(items[2].id));
    EXPECT_EQ(backend->applied(), (std::vector<std::string>{(root / "sun.png").string(), (root / "Sun.png").string()}));
    const auto again = service.list_wallpapers(WallpaperSource::pictures);
    ASSERT_EQ(again.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again[i].id, items[i].id);
    EXPECT_TRUE(service.make_thumbnail(items[1].id));
}

TEST_F(Wallpaper, PreviewsCoverTheBoxWithinTheBudget) {
    const auto root = dir.path() / "p";
    write(root / "wide.jpg", jpeg_of(1920, 1080));
    write(root / "square.png", png_of(1000, 1000));
    write(root / "needle.png", png_of(1, 20000));
    write(root / "tiny.png", png_of(3, 2));
    write(root / "jpeg-inside.png", jpeg_of(640, 360));
    write(root / "huge.png", declaring(png_of(2, 2), 30000, 30000));
    write(root / "corrupt.jpg", imaging::Bytes(500, 0x42));
    backend->set_folders(WallpaperSource::pictures, {root});
    std::map<std::string, std::string> ids;
    for (const auto& item : service.list_wallpapers(WallpaperSource::pictures)) ids[item.name] = item.id;
    ASSERT_EQ(ids.size(), 7u);
    for (const char* name : {"wide", "square", "needle", "tiny", "jpeg-inside"}) {
        auto preview = service.make_thumbnail(ids[name]);
        ASSERT_TRUE(preview) << name;
        EXPECT_EQ(preview_size(*preview), (imaging::Size{320, 180})) << name;
    }
    for (const char* name : {"huge", "corrupt"}) EXPECT_EQ(service.make_thumbnail(ids[name]).error(), WallpaperError::unreadable) << name;
}

// A phone photo over the pixel budget is previewed from a reduced decode instead of refused.
TEST_F(Wallpaper, APhotoOverThePixelBudgetIsPreviewed) {
    const auto root = dir.path() / "p";
    write(root / "photo.jpg", jpeg_of(8000, 5100));
    backend->set_folders(WallpaperSource::pictures, {root});
    const auto items = service.list_wallpapers(WallpaperSource::pictures);
    ASSERT_EQ(items.size(), 1u);
    auto preview = service.make_thumbnail(items[0].id);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview_size(*preview), (imaging::Size{320, 180}));
}

TEST(WallpaperPreview, CutsTheCentreOfASquare) {
    // Rows 0..499 dark, 500..999 light: the centred window shows both halves equally.
    imaging::RgbaImage image{1000, 1000, std::vector<std::uint8_t>(1000 * 1000 * 4, 255)};
    for (std::size_t i = 0; i < 500 * 1000 * 4; ++i) image.pixels[i] = 0;
    const auto out = cover_and_cut(image, {320, 180});
    ASSERT_EQ(out.width, 320u);
    ASSERT_EQ(out.height, 180u);
    EXPECT_EQ(out.pixels[(10 * 320 + 5) * 3], 0);
    EXPECT_EQ(out.pixels[(170 * 320 + 5) * 3], 255);
    // A 1920 × 1080 picture scales without a cut: its corners survive.
    imaging::RgbaImage wide{1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 4, 0)};
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 12; ++x) wide.pixels[(y * 1920 + x) * 4] = 255;
    EXPECT_GT(cover_and_cut(wide, {320, 180}).pixels[0], 200);
}
