#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <png.h>
#include <zlib.h>

#include "base/imaging/imaging.h"

using namespace brimvale;
using namespace brimvale::imaging;

namespace {

void put_be32(Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_chunk(Bytes& out, const char* type, const Bytes& body) {
    put_be32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, static_cast<std::uint32_t>(::crc32(0, &out[start], static_cast<uInt>(body.size() + 4))));
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

struct PngShape {
    int colour_type = 6;     // 0 grey, 2 RGB, 4 grey + alpha, 6 RGBA
    int depth = 8;
    std::size_t pieces = 1;  // IDAT chunks the stream is split over
    std::uint32_t gamma = 0;  // a gAMA chunk of this value (100000 is 1.0) when not 0
};

// A PNG written by hand: row y uses filter y % 5, so every filter type is read back.
Bytes png_by_hand(std::uint32_t w, std::uint32_t h, const Bytes& samples, PngShape shape) {
    const std::size_t channels = shape.colour_type == 0 ? 1 : shape.colour_type == 2 ? 3 : shape.colour_type == 4 ? 2 : 4;
    const std::size_t row = w * channels;
    Bytes raw;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t type = static_cast<std::uint8_t>(y % 5);
        raw.push_back(type);
        for (std::size_t i = 0; i < row; ++i) {
            const int x = samples[y * row + i];
            const int a = i >= channels ? samples[y * row + i - channels] : 0;
            const int b = y ? samples[(y - 1) * row + i] : 0;
            const int c = y && i >= channels ? samples[(y - 1) * row + i - channels] : 0;
            const int predicted = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth(a, b, c) : 0;
            raw.push_back(static_cast<std::uint8_t>(x - predicted));
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(shape.depth), static_cast<std::uint8_t>(shape.colour_type), 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    if (shape.gamma) {
        Bytes gama;
        put_be32(gama, shape.gamma);
        put_chunk(png, "gAMA", gama);
    }
    put_chunk(png, "tEXt", Bytes{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    const std::size_t step = packed.size() / shape.pieces + 1;
    for (std::size_t at = 0; at < packed.size(); at += step) {
        put_chunk(png, "IDAT", Bytes(packed.begin() + at, packed.begin() + std::min(packed.size(), at + step)));
    }
    put_chunk(png, "IEND", {});
    return png;
}

Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// libpng's own reading, the reference for every PNG.
std::optional<Bytes> libpng_rgba(const Bytes& png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Bytes out(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
    png_image_free(&image);
    if (!ok) return std::nullopt;
    return out;
}

RgbaImage gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
    RgbaImage p{w, h, Bytes(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.pixels[(std::size_t{y} * w + x) * 4];
            px[0] = static_cast<std::uint8_t>(x * 7);
            px[1] = static_cast<std::uint8_t>(y * 13);
            px[2] = static_cast<std::uint8_t>(x + y);
            px[3] = alpha;
        }
    }
    return p;
}

// A PNG whose header claims w × h (its data stays that of a 1 × 1 picture).
Bytes png_header_claiming(std::uint32_t w, std::uint32_t h) {
    Bytes png = png_by_hand(1, 1, {1, 2, 3, 4}, {});
    Bytes head(png.begin(), png.begin() + 8);
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put_chunk(head, "IHDR", ihdr);
    head.insert(head.end(), png.begin() + 33, png.end());
    return head;
}

}  // namespace

TEST(Imaging, HeaderGateComesBeforeDecoding) {
    struct Case {
        std::uint32_t w, h;
        bool accepted;
    };
    for (const auto& c : {Case{16384, 2441, true}, Case{16384, 2442, false}, Case{16385, 1, false}}) {
        auto read = read_dimensions(png_header_claiming(c.w, c.h));
        if (c.accepted) {
            EXPECT_EQ(read, (Size{c.w, c.h}));
        } else {
            EXPECT_EQ(read.error(), ImageError::too_large) << c.w << "x" << c.h;
        }
    }
    // A picture within the sides and area whose pixels would pass the decoder's memory.
    Limits tight;
    tight.decoder_allocation = 1000 * 1000 * 4 - 1;
    EXPECT_EQ(read_dimensions(png_header_claiming(1000, 1000), tight).error(), ImageError::too_large);
    EXPECT_EQ(decode(png_header_claiming(1000, 1000), tight).error(), ImageError::too_large);
    EXPECT_EQ(read_dimensions(Bytes(kDefaultLimits.max_encoded_bytes + 1, 0)).error(), ImageError::too_large);

    EXPECT_EQ(read_dimensions(noise(4096, 7)).error(), ImageError::invalid);
    auto truncated = png_by_hand(8, 8, noise(8 * 8 * 4, 1), {});
    truncated.resize(20);
    EXPECT_EQ(read_dimensions(truncated).error(), ImageError::invalid);
    EXPECT_EQ(read_dimensions(png_header_claiming(0, 5)).error(), ImageError::invalid);
    EXPECT_EQ(sniff_format(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), Format::jpeg);
}

TEST(Imaging, DecodesEveryCommonPngAsLibpngDoes) {
    const std::uint32_t w = 13, h = 11;
    struct Case {
        const char* what;
        PngShape shape;
    };
    const Case cases[] = {
        {"grey", {.colour_type = 0}},
        {"grey with alpha", {.colour_type = 4}},
        {"RGB", {.colour_type = 2}},
        {"RGBA", {.colour_type = 6}},
        {"RGBA over three IDAT chunks", {.colour_type = 6, .pieces = 3}},
        {"RGB with a gamma of 1.0", {.colour_type = 2, .gamma = 100000}},
        {"RGB with sRGB's gamma", {.colour_type = 2, .gamma = 45455}},
        {"RGBA with sRGB's gamma", {.colour_type = 6, .gamma = 45455}},
        {"grey with alpha, a gamma near sRGB's", {.colour_type = 4, .gamma = 47000}},
    };
    for (const auto& c : cases) {
        const std::size_t channels = c.shape.colour_type == 0 ? 1 : c.shape.colour_type == 2 ? 3 : c.shape.colour_type == 4 ? 2 : 4;
        const Bytes samples = noise(w * h * channels, 5);
        const Bytes png = png_by_hand(w, h, samples, c.shape);
        auto decoded = decode(png);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->pixels, libpng_rgba(png)) << c.what;
        if (c.shape.gamma == 0 || c.shape.gamma == 45455) {
            // Without gamma, or with sRGB's, the samples come through unchanged.
            const auto& px = decoded->pixels;
            const std::size_t last = (w * h - 1) * channels;
            EXPECT_EQ(px[(w * h - 1) * 4], samples[last]) << c.what;
            EXPECT_EQ(px[(w * h - 1) * 4 + 3], channels % 2 == 0 ? samples[last + channels - 1] : 255) << c.what;
        }
    }
}

TEST(Imaging, DamagedPngsAreRefusedAsLibpngRefusesThem) {
    const Bytes good = png_by_hand(9, 7, noise(9 * 7 * 4, 2), {.pieces = 2});
    const std::size_t first_data = good.size() - 12 - 30;  // inside the last IDAT
    struct Case {
        const char* what;
        Bytes png;
    };
    std::vector<Case> cases;
    {
        Bytes png = good;
        png[first_data] ^= 0x40;
        cases.push_back({"a flipped byte in the image data", png});
    }
    {
        Bytes png = good;
        png.resize(good.size() - 20);
        cases.push_back({"the end cut off", png});
    }
    {
        Bytes samples = noise(9 * 7 * 4, 2);
        Bytes png = png_by_hand(9, 7, samples, {});
        // The second row's filter byte, rewritten as 5 with its checksums fixed.
        Bytes raw((9 * 4 + 1) * 7, 0);
        raw[9 * 4 + 1] = 5;
        uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
        Bytes packed(packed_size);
        compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
        packed.resize(packed_size);
        Bytes bad(png.begin(), png.begin() + 33);
        put_chunk(bad, "IDAT", packed);
        put_chunk(bad, "IEND", {});
        cases.push_back({"an unknown filter type", bad});
    }
    for (const auto& c : cases) {
        auto decoded = decode(c.png);
        const auto reference = libpng_rgba(c.png);
        EXPECT_EQ(decoded.has_value(), reference.has_value()) << c.what;
        if (decoded && reference) {
            EXPECT_EQ(decoded->pixels, *reference) << c.what;
        }
        if (!decoded) {
            EXPECT_EQ(decoded.error(), ImageError::invalid) << c.what;
        }
    }
}

TEST(Imaging, PngWritingRoundTripsThroughLibpng) {
    for (const auto& picture : {gradient(1, 1), gradient(37, 5, 90), RgbaImage{16, 16, noise(16 * 16 * 4, 3)}}) {
        auto png = encode_png(picture);
        ASSERT_TRUE(png);
        EXPECT_EQ(read_dimensions(*png), (Size{picture.width, picture.height}));
        EXPECT_EQ(libpng_rgba(*png), picture.pixels);
        EXPECT_EQ(decode(*png)->pixels, picture.pixels);
    }
    // Noise does not compress: past the byte limit it is refused, not cut.
    const RgbaImage loud{64, 64, noise(64 * 64 * 4, 4)};
    Limits small;
    small.max_encoded_bytes = 64 * 64 * 2;
    EXPECT_EQ(encode_png(loud, small).error(), ImageError::too_large);
    EXPECT_EQ(encode_png(RgbaImage{2, 2, Bytes(15)}).error(), ImageError::invalid);
}

TEST(Imaging, ShrinkFitsTheBoxKeepingTheShape) {
    struct Case {
        Size size, box, fitted;
    };
    const Case cases[] = {
        {{100, 50}, {240, 150}, {100, 50}},  {{1000, 100}, {240, 150}, {240, 24}}, {{1280, 400}, {640, 400}, {640, 200}},
        {{300, 200}, {640, 400}, {300, 200}}, {{400, 1600}, {640, 400}, {100, 400}}, {{16384, 2}, {240, 150}, {240, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_within(c.size, c.box), c.fitted) << c.size.width << "x" << c.size.height;
    }

    // A flat colour stays that colour, alpha included, through the triangle filter.
    RgbaImage flat{300, 90, Bytes(300 * 90 * 4)};
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 200, flat.pixels[i + 1] = 10, flat.pixels[i + 2] = 99, flat.pixels[i + 3] = 60;
    }
    auto small = shrink_to_fit(flat, {100, 100});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 100u);
    EXPECT_EQ(small->height, 30u);
    for (std::size_t i = 0; i < small->pixels.size(); i += 4) {
        ASSERT_EQ(small->pixels[i], 200);
        ASSERT_EQ(small->pixels[i + 3], 60);
    }
    // A large reduction keeps a sharp edge where it was and the outermost columns their colour:
    // black left of x = 2731 in 4097, white beyond.
    RgbaImage halves{4097, 2051, Bytes(std::size_t{4097} * 2051 * 4)};
    for (std::size_t y = 0; y < 2051; ++y)
        for (std::size_t x = 0; x < 4097; ++x) {
            auto* px = &halves.pixels[(y * 4097 + x) * 4];
            px[0] = px[1] = px[2] = x < 2731 ? 0 : 255;
            px[3] = 255;
        }
    auto thumb = shrink_to_fit(halves, {240, 150});
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->width, 240u);
    ASSERT_EQ(thumb->height, 120u);
    for (std::size_t y = 0; y < thumb->height; ++y) {
        const auto at = [&](std::size_t x) { return thumb->pixels[(y * 240 + x) * 4]; };
        EXPECT_EQ(at(0), 0);
        EXPECT_EQ(at(158), 0);
        EXPECT_EQ(at(161), 255);
        EXPECT_EQ(at(239), 255);
        EXPECT_EQ(thumb->pixels[(y * 240 + 239) * 4 + 3], 255);
    }
    // A large picture is shrunk in bands. A white stripe just below the rows where two bands meet
    // reaches the output rows on both sides as the triangle filter weighs it, so neither band
    // lost the other's rows.
    const std::size_t rw = 2400, rh = 2000, oh = 200, stripe_from = 1000, stripe_to = 1005;
    RgbaImage stripe{rw, rh, Bytes(rw * rh * 4)};
    for (std::size_t y = 0; y < rh; ++y)
        for (std::size_t x = 0; x < rw; ++x) {
            auto* px = &stripe.pixels[(y * rw + x) * 4];
            px[0] = px[1] = px[2] = y >= stripe_from && y < stripe_to ? 255 : 0;
            px[3] = 255;
        }
    auto shrunk_stripe = shrink_to_fit(stripe, {240, oh});
    ASSERT_TRUE(shrunk_stripe);
    ASSERT_EQ(shrunk_stripe->height, oh);
    const double ratio = static_cast<double>(rh) / oh;
    for (std::size_t y = 95; y <= 104; ++y) {
        // Each input row weighs 1 - distance / ratio from the output row's centre, in input rows.
        const double centre = (y + 0.5) * ratio;
        double lit = 0, all = 0;
        for (std::size_t row = 0; row < rh; ++row) {
            const double weight = std::max(0.0, 1 - std::abs(row + 0.5 - centre) / ratio);
            all += weight;
            if (row >= stripe_from && row < stripe_to) lit += weight;
        }
        for (std::size_t x = 0; x < 240; x += 60)
            ASSERT_NEAR(shrunk_stripe->pixels[(y * 240 + x) * 4], 255 * lit / all, 2) << "row " << y;
    }
    auto kept = shrink_to_fit(gradient(20, 10), {240, 150});
    EXPECT_EQ(kept->pixels, gradient(20, 10).pixels);
    EXPECT_FALSE(shrink_to_fit(gradient(2, 2), {0, 10}));
}

TEST(Imaging, FlattenAndJpeg) {
    RgbaImage three{3, 1, {255, 255, 255, 0, 255, 0, 0, 255, 100, 200, 50, 128}};
    const RgbImage flat = flatten(three, {28, 28, 30});
    // floor((c × a + b × (255 − a)) / 255)
    EXPECT_EQ(flat.pixels, (Bytes{28, 28, 30, 255, 0, 0, 64, 114, 40}));

    auto jpeg = encode_jpeg(flatten(gradient(50, 20), {0, 0, 0}), 80);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(read_dimensions(*jpeg), (Size{50, 20}));
    EXPECT_EQ(decode(*jpeg)->width, 50u);
    EXPECT_EQ(encode_jpeg(flat, 0).error(), ImageError::invalid);
    EXPECT_EQ(encode_jpeg(flat, 101).error(), ImageError::invalid);
}

// A JPEG over the area limit is decoded smaller, at the least size that still covers the box.
TEST(Imaging, LargeJpegsDecodeAtAReducedScaleThatCoversTheBox) {
    const RgbImage grey{803, 401, Bytes(std::size_t{803} * 401 * 3, 90)};
    const auto jpeg = *encode_jpeg(grey, 80);
    Limits small;
    small.max_area = 100'000;  // 803 × 401 is over it; 402 × 201 is not
    struct Case {
        const char* name;
        Size cover;
        Size expected;
    };
    const Case cases[] = {
        {"an eighth covers", {100, 50}, {101, 51}},
        {"a quarter covers", {150, 80}, {201, 101}},
        {"a half covers", {320, 180}, {402, 201}},
        {"none covers: the largest within the limit", {800, 400}, {402, 201}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_covering(jpeg, c.cover, small);
        ASSERT_TRUE(image);
        EXPECT_EQ((Size{image->width, image->height}), c.expected);
        EXPECT_EQ(image->pixels.size(), std::size_t{c.expected.width} * c.expected.height * 4);
        EXPECT_NEAR(image->pixels[0], 90, 3);
    }
    // Within the limit nothing changes; past it even at an eighth, and a PNG past it, stay too large.
    EXPECT_EQ(decode_covering(jpeg, {10, 10})->width, 803u);
    Limits tiny;
    tiny.max_area = 4'000;
    EXPECT_EQ(decode_covering(jpeg, {10, 10}, tiny).error(), ImageError::too_large);
    RgbaImage rgba{803, 401, Bytes(std::size_t{803} * 401 * 4, 90)};
    EXPECT_EQ(decode_covering(*encode_png(rgba), {10, 10}, small).error(), ImageError::too_large);
    EXPECT_EQ(decode_covering(Bytes(100, 0x42), {10, 10}, small).error(), ImageError::invalid);
}
