#include <gtest/gtest.h>

#include <random>

#include "clipboard/image.h"
#include "picture_rig.h"

using namespace brimvale;
using namespace brimvale::clipboard;
using test::dib_of;
using test::DibShape;
using test::gradient;
using test::png_of;

namespace {
RgbaPicture decoded(const std::vector<std::uint8_t>& png) { return *decode_picture(png); }
}  // namespace

TEST(ClipImage, ProbeLimitsBeforeDecoding) {
    struct Case {
        std::uint32_t w, h;
        bool accepted;
    };
    for (const auto& c : {Case{16384, 2441, true}, Case{16384, 2442, false}, Case{16385, 1, false}}) {
        auto probed = probe_picture(test::png_header_claiming(c.w, c.h));
        if (c.accepted) {
            EXPECT_EQ(probed, (PictureSize{c.w, c.h}));
        } else {
            EXPECT_EQ(probed.error(), ClipImageError::too_large) << c.w << "x" << c.h;
        }
    }
    EXPECT_EQ(probe_picture(std::vector<std::uint8_t>(kMaxPictureBytes + 1, 0)).error(), ClipImageError::too_large);

    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(4096);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(probe_picture(noise).error(), ClipImageError::invalid);
    auto truncated = png_of(gradient(8, 8));
    truncated.resize(20);
    EXPECT_EQ(probe_picture(truncated).error(), ClipImageError::invalid);
    EXPECT_FALSE(make_picture_jpeg(noise, 240, 150, 72));
}

TEST(ClipImage, BitmapLayouts) {
    const auto picture = gradient(5, 3, 200);
    const auto expected = picture.pixels;
    struct Case {
        const char* what;
        DibShape shape;
    };
    const Case same[] = {
        {"bottom-up", {}},
        {"top-down", {.top_down = true}},
        {"bitfields after a 40-byte header", {.compression = 3}},
        {"bitfields with a 124-byte header", {.header = 124, .compression = 3}},
        {"palette entries skipped", {.palette = 2}},
    };
    for (const auto& c : same) {
        auto png = dib_to_png(dib_of(picture, c.shape));
        ASSERT_TRUE(png) << c.what;
        EXPECT_EQ(decoded(*png).pixels, expected) << c.what;
    }

    auto rgb = decoded(*dib_to_png(dib_of(picture, {.bpp = 24})));
    for (std::size_t i = 0; i < rgb.pixels.size(); ++i) {
        EXPECT_EQ(rgb.pixels[i], i % 4 == 3 ? 255 : expected[i]);
    }

    auto palette = dib_of(picture);
    palette[14] = 8;
    EXPECT_EQ(dib_to_png(palette).error(), ClipImageError::unsupported);
    auto rle = dib_of(picture);
    rle[16] = 1;
    EXPECT_EQ(dib_to_png(rle).error(), ClipImageError::unsupported);

    auto short_block = dib_of(picture);
    short_block.pop_back();
    EXPECT_EQ(dib_to_png(short_block).error(), ClipImageError::invalid);
    EXPECT_EQ(dib_to_png(std::vector<std::uint8_t>{40, 0, 0}).error(), ClipImageError::invalid);
    auto zero_height = dib_of(picture);
    zero_height[8] = zero_height[9] = zero_height[10] = zero_height[11] = 0;
    EXPECT_EQ(dib_to_png(zero_height).error(), ClipImageError::invalid);
    auto huge = dib_of(gradient(1, 1));
    huge[4] = 0x01;
    huge[5] = 0x40;  // 16385 wide
    huge[6] = 0;
    EXPECT_EQ(dib_to_png(huge).error(), ClipImageError::too_large);
}

TEST(ClipImage, AlphaOfThirtyTwoBitBitmaps) {
    auto clear = gradient(4, 4, 0);
    auto opaque = decoded(*dib_to_png(dib_of(clear)));
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) EXPECT_EQ(opaque.pixels[i], 255);

    clear.pixels[3] = 9;
    auto kept = decoded(*dib_to_png(dib_of(clear)));
    EXPECT_EQ(kept.pixels[3], 9);
    EXPECT_EQ(kept.pixels[7], 0);
}

TEST(ClipImage, PngToBitmapAndBack) {
    const auto picture = gradient(6, 5, 130);
    const auto png = png_of(picture);
    auto dib = png_to_dib(png);
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib->size(), 40u + 6 * 5 * 4);
    EXPECT_EQ((*dib)[0], 40);
    EXPECT_EQ((*dib)[8], 5) << "positive height: bottom-up";
    EXPECT_EQ((*dib)[14], 32);
    // The first stored pixel is the bottom-left one, as blue, green, red, alpha.
    const auto* bottom_left = &picture.pixels[(4 * 6) * 4];
    EXPECT_EQ((*dib)[40], bottom_left[2]);
    EXPECT_EQ((*dib)[43], bottom_left[3]);
    EXPECT_EQ(decoded(*dib_to_png(*dib)).pixels, picture.pixels);

    auto clear = decoded(*dib_to_png(*png_to_dib(png_of(gradient(3, 3, 0)))));
    for (std::size_t i = 3; i < clear.pixels.size(); i += 4) EXPECT_EQ(clear.pixels[i], 255);
}

TEST(ClipImage, JpegRenditionsFitTheBoxAndFlatten) {
    struct Case {
        std::uint32_t w, h, box_w, box_h, out_w, out_h;
    };
    const Case cases[] = {
        {100, 50, 240, 150, 100, 50},   {1000, 100, 240, 150, 240, 24},  {1280, 400, 640, 400, 640, 200},
        {300, 200, 640, 400, 300, 200}, {400, 1600, 640, 400, 100, 400},
    };
    for (const auto& c : cases) {
        auto jpeg = make_picture_jpeg(png_of(gradient(c.w, c.h)), c.box_w, c.box_h, 72);
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(probe_picture(*jpeg), (PictureSize{c.out_w, c.out_h})) << c.w << "x" << c.h;
    }

    auto flat = decoded(*make_picture_jpeg(png_of(gradient(32, 32, 0)), 240, 150, 100));
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        ASSERT_NEAR(flat.pixels[i], 28, 1);
        ASSERT_NEAR(flat.pixels[i + 1], 28, 1);
        ASSERT_NEAR(flat.pixels[i + 2], 30, 1);
    }
}
