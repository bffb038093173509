#include "clipboard/image.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace brimvale::clipboard {

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Format { png, jpeg, unknown };

Format sniff(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::jpeg;
    return Format::unknown;
}

// libjpeg reports errors by longjmp; nothing with a destructor lives across these frames.
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErr*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_no_output(j_common_ptr) {}

// The library's errors jump back to the caller's setjmp and print nothing.
jpeg_error_mgr* quiet_jpeg_errors(JpegErr& err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
    mgr->error_exit = jpeg_fail;
    mgr->emit_message = jpeg_quiet;
    mgr->output_message = jpeg_no_output;
    return mgr;
}

bool jpeg_header(const std::uint8_t* data, std::size_t size, std::uint32_t* w, std::uint32_t* h) {
    jpeg_decompress_struct info;
    JpegErr err;
    info.err = quiet_jpeg_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    *w = info.image_width;
    *h = info.image_height;
    jpeg_destroy_decompress(&info);
    return true;
}

// Decodes into `out` (width × height × 4, RGBA), already sized by the caller.
bool jpeg_decode(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::uint32_t w, std::uint32_t h) {
    jpeg_decompress_struct info;
    JpegErr err;
    info.err = quiet_jpeg_errors(err);
    JSAMPROW row = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    if (info.output_width != w || info.output_height != h || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        row = out + static_cast<std::size_t>(info.output_scanline) * w * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool jpeg_encode(const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h, int quality, unsigned char** out,
                 unsigned long* out_size) {
    jpeg_compress_struct info;
    JpegErr err;
    info.err = quiet_jpeg_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, out_size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(rgb) + static_cast<std::size_t>(info.next_scanline) * w * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

bool dimensions_too_large(std::uint64_t w, std::uint64_t h) {
    return w > kMaxPictureSide || h > kMaxPictureSide || w * h > kMaxPictureArea;
}

}  // namespace

Result<PictureSize, ClipImageError> probe_picture(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxPictureBytes) return fail(ClipImageError::too_large);
    PictureSize size;
    switch (sniff(bytes.first(std::min<std::size_t>(bytes.size(), 16)))) {
        case Format::png: {
            png_image image;
            std::memset(&image, 0, sizeof image);
            image.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
                png_image_free(&image);
                return fail(ClipImageError::invalid);
            }
            size = {image.width, image.height};
            png_image_free(&image);
            break;
        }
        case Format::jpeg:
            if (!jpeg_header(bytes.data(), bytes.size(), &size.width, &size.height)) return fail(ClipImageError::invalid);
            break;
        case Format::unknown: return fail(ClipImageError::invalid);
    }
    if (size.width == 0 || size.height == 0) return fail(ClipImageError::invalid);
    if (dimensions_too_large(size.width, size.height)) return fail(ClipImageError::too_large);
    if (std::uint64_t{size.width} * size.height * 4 > kDecoderAllocationLimit) return fail(ClipImageError::too_large);
    return size;
}

Result<RgbaPicture, ClipImageError> decode_picture(std::span<const std::uint8_t> bytes) {
    BRIMVALE_TRY(const PictureSize size, probe_picture(bytes));
    RgbaPicture picture{size.width, size.height, {}};
    picture.pixels.resize(std::size_t{size.width} * size.height * 4);
    if (sniff(bytes) == Format::png) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
            png_image_free(&image);
            return fail(ClipImageError::invalid);
        }
        image.format = PNG_FORMAT_RGBA;
        if (image.width != size.width || image.height != size.height ||
            !png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
            png_image_free(&image);
            return fail(ClipImageError::invalid);
        }
        png_image_free(&image);
    } else if (!jpeg_decode(bytes.data(), bytes.size(), picture.pixels.data(), size.width, size.height)) {
        return fail(ClipImageError::invalid);
    }
    return picture;
}

Result<Bytes, ClipImageError> encode_rgba_png(const RgbaPicture& picture) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != std::size_t{picture.width} * picture.height * 4)
        return fail(ClipImageError::invalid);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return fail(ClipImageError::invalid);
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return fail(ClipImageError::invalid);
    }
    png_image_free(&image);
    out.resize(size);
    if (out.size() > kMaxPictureBytes) return fail(ClipImageError::too_large);
    return out;
}

Result<Bytes, ClipImageError> dib_to_png(std::span<const std::uint8_t> block) {
    const std::size_t n = block.size();
    if (n > kMaxDibBytes) return fail(ClipImageError::too_large);
    if (n < 4) return fail(ClipImageError::invalid);
    const std::uint32_t header = u32_at(block, 0);
    if (header < 40 || header > n) return fail(ClipImageError::invalid);
    const auto width = static_cast<std::int32_t>(u32_at(block, 4));
    const auto height = static_cast<std::int32_t>(u32_at(block, 8));
    if (width <= 0 || height == 0) return fail(ClipImageError::invalid);
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const std::uint64_t h = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                       : static_cast<std::uint64_t>(height);
    if (dimensions_too_large(w, h)) return fail(ClipImageError::too_large);
    const std::uint16_t bpp = u16_at(block, 14);
    const std::uint32_t compression = u32_at(block, 16);
    if ((bpp != 24 && bpp != 32) || (compression != 0 && compression != 3)) return fail(ClipImageError::unsupported);
    // With BI_BITFIELDS after a plain 40-byte header, three masks come before the pixels.
    const std::uint64_t header_span = (compression == 3 && header == 40) ? 52 : header;
    const std::uint64_t offset = header_span + 4ull * u32_at(block, 32);
    const std::uint64_t stride = ((w * bpp + 31) / 32) * 4;
    if (offset + stride * h > n) return fail(ClipImageError::invalid);

    RgbaPicture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
    picture.pixels.resize(w * h * 4);
    const std::size_t step = bpp / 8;
    bool any_alpha = false;
    for (std::uint64_t r = 0; r < h; ++r) {
        const std::uint64_t stored = height < 0 ? r : h - 1 - r;
        const std::uint8_t* src = block.data() + offset + stored * stride;
        std::uint8_t* dst = picture.pixels.data() + r * w * 4;
        for (std::uint64_t x = 0; x < w; ++x, src += step, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = bpp == 32 ? src[3] : 255;
            any_alpha |= dst[3] != 0;
        }
    }
    // Many programs leave the fourth byte of 32-bit bitmaps at 0: such pictures are opaque.
    if (bpp == 32 && !any_alpha) {
        for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    }
    return encode_rgba_png(picture);
}

Result<Bytes, ClipImageError> png_to_dib(std::span<const std::uint8_t> bytes) {
    BRIMVALE_TRY(const RgbaPicture picture, decode_picture(bytes));
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    Bytes out;
    out.reserve(40 + std::size_t{w} * h * 4);
    put_u32(out, 40);
    put_u32(out, w);
    put_u32(out, h);
    put_u16(out, 1);
    put_u16(out, 32);
    put_u32(out, 0);
    put_u32(out, w * h * 4);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    for (std::uint32_t r = h; r-- > 0;) {
        const std::uint8_t* src = picture.pixels.data() + std::size_t{r} * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, src += 4) {
            out.push_back(src[2]);
            out.push_back(src[1]);
            out.push_back(src[0]);
            out.push_back(src[3]);
        }
    }
    return out;
}

Result<Bytes, ClipImageError> make_picture_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                                std::uint32_t max_height, int quality) {
    BRIMVALE_TRY(RgbaPicture picture, decode_picture(bytes));
    if (max_width == 0 || max_height == 0 || quality < 1 || quality > 100) return fail(ClipImageError::invalid);
    if (picture.width > max_width || picture.height > max_height) {
        const double factor = std::min(static_cast<double>(max_width) / picture.width,
                                       static_cast<double>(max_height) / picture.height);
        const auto nw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(picture.width * factor)));
        const auto nh = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(picture.height * factor)));
        std::vector<std::uint8_t> shrunk(std::size_t{nw} * nh * 4);
        // Each channel alone, alpha included: straight alpha, as the picture was decoded.
        if (!stbir_resize_uint8_generic(picture.pixels.data(), static_cast<int>(picture.width),
                                        static_cast<int>(picture.height), 0, shrunk.data(), static_cast<int>(nw),
                                        static_cast<int>(nh), 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                                        STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr))
            return fail(ClipImageError::invalid);
        picture = RgbaPicture{nw, nh, std::move(shrunk)};
    }
    static constexpr int kBackground[3] = {28, 28, 30};
    std::vector<std::uint8_t> rgb(std::size_t{picture.width} * picture.height * 3);
    for (std::size_t i = 0, o = 0; i < picture.pixels.size(); i += 4, o += 3) {
        const int a = picture.pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            rgb[o + c] = static_cast<std::uint8_t>((picture.pixels[i + c] * a + kBackground[c] * (255 - a)) / 255);
        }
    }
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const bool ok = jpeg_encode(rgb.data(), picture.width, picture.height, quality, &out, &out_size);
    Bytes jpeg;
    if (ok && out) jpeg.assign(out, out + out_size);
    std::free(out);
    if (!ok || jpeg.empty()) return fail(ClipImageError::invalid);
    return jpeg;
}

}  // namespace brimvale::clipboard
