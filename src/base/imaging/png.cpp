#include <algorithm>
#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <png.h>

#include "base/big_buffer.h"
#include "base/imaging/codecs.h"
#include "base/secure.h"

namespace brimvale::imaging::detail {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

struct PngImage {
    png_image image;
    PngImage() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
};

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
};
struct Compressor {
    libdeflate_compressor* c;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() { libdeflate_free_compressor(c); }
};

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes one row's filter in place; `prior` is the row above, already unfiltered, or null.
bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior, std::size_t length, std::size_t bpp) {
    switch (type) {
        case 0: return true;
        case 1:
            for (std::size_t i = bpp; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2:
            if (prior)
                for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int up = prior ? prior[i] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint8_t left = i >= bpp ? row[i - bpp] : 0;
                const std::uint8_t up = prior ? prior[i] : 0;
                const std::uint8_t corner = prior && i >= bpp ? prior[i - bpp] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up, corner));
            }
            return true;
        default: return false;
    }
}

// The common case read directly: 8-bit grey, grey with alpha, RGB or RGBA, not interlaced, one
// run of image data, every chunk's checksum right, and no chunk that would change the pixels
// libpng gives (a gamma other than sRGB's, transparency, significant bits, palette). Anything else, including any
// damage, is left to libpng, so this answers exactly as libpng would or not at all.
bool png_decode_direct(std::span<const std::uint8_t> bytes, Size size, std::uint8_t* rgba) {
    if (bytes.size() < 8 + 25) return false;
    std::size_t at = 8;
    std::size_t channels = 0;
    std::vector<std::span<const std::uint8_t>> data;
    bool data_ended = false;
    bool ended = false;
    while (!ended) {
        if (bytes.size() - at < 12) return false;
        const std::uint32_t length = be32(&bytes[at]);
        if (length > 0x7FFF'FFFF || bytes.size() - at - 12 < length) return false;
        const std::uint8_t* type = &bytes[at + 4];
        const std::uint8_t* body = type + 4;
        const bool critical = (type[0] & 0x20) == 0;
        auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
        if (critical && libdeflate_crc32(0, type, length + 4) != be32(body + length)) return false;
        if (at == 8) {
            if (!is("IHDR") || length != 13) return false;
            if (be32(body) != size.width || be32(body + 4) != size.height) return false;
            // depth 8, no compression or filter method but the standard one, not interlaced
            if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
            switch (body[9]) {
                case 0: channels = 1; break;
                case 2: channels = 3; break;
                case 4: channels = 2; break;
                case 6: channels = 4; break;
                default: return false;
            }
        } else if (is("IDAT")) {
            if (data_ended) return false;
            data.push_back({body, length});
        } else if (is("IEND")) {
            ended = true;
        } else if (is("gAMA")) {
            // The usual 1/2.2 (45455) is what libpng's 8-bit output already is: the samples stay as
            // they are. Any other gamma is left to libpng to correct.
            if (length != 4 || be32(body) < 45000 || be32(body) > 46000) return false;
        } else if (critical || is("tRNS") || is("sBIT")) {
            return false;
        } else if (!data.empty()) {
            data_ended = true;
        }
        at += 12 + std::size_t{length};
    }
    if (data.empty()) return false;

    const std::size_t w = size.width;
    const std::size_t h = size.height;
    const std::size_t row_bytes = w * channels;
    const std::size_t raw_size = (row_bytes + 1) * h;
    // One compressed stream, gathered when the encoder split it over several chunks.
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> stream = data.front();
    if (data.size() > 1) {
        std::size_t total = 0;
        for (const auto& piece : data) total += piece.size();
        reserve_big(joined, total);
        for (const auto& piece : data) joined.insert(joined.end(), piece.begin(), piece.end());
        stream = joined;
    }
    std::vector<std::uint8_t> raw = big_buffer(raw_size);
    Decompressor inflater;
    if (!inflater.d) return false;
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress(inflater.d, stream.data(), stream.size(), raw.data(), raw.size(), &produced) !=
            LIBDEFLATE_SUCCESS ||
        produced != raw_size)
        return false;

    if (channels == 4) {
        // Unfiltered straight into the output, whose previous row is the prior row.
        for (std::size_t y = 0; y < h; ++y) {
            std::uint8_t* out = rgba + y * row_bytes;
            std::memcpy(out, &raw[y * (row_bytes + 1) + 1], row_bytes);
            if (!unfilter_row(raw[y * (row_bytes + 1)], out, y ? out - row_bytes : nullptr, row_bytes, 4)) return false;
        }
        return true;
    }
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = &raw[y * (row_bytes + 1) + 1];
        if (!unfilter_row(row[-1], row, y ? row - row_bytes - 1 : nullptr, row_bytes, channels)) return false;
        std::uint8_t* out = rgba + y * w * 4;
        for (std::size_t x = 0; x < w; ++x, out += 4) {
            const std::uint8_t* px = row + x * channels;
            switch (channels) {
                case 1: out[0] = out[1] = out[2] = px[0], out[3] = 255; break;
                case 2: out[0] = out[1] = out[2] = px[0], out[3] = px[1]; break;
                default: out[0] = px[0], out[1] = px[1], out[2] = px[2], out[3] = 255; break;
            }
        }
    }
    return true;
}

// Per row, the filter whose output has the smallest sum of absolute values (the usual heuristic).
void filter_adaptive(const std::uint8_t* row, const std::uint8_t* prior, std::size_t length, std::uint8_t* out,
                     std::vector<std::uint8_t>& scratch) {
    scratch.resize(length);
    std::uint64_t best = ~std::uint64_t{0};
    for (std::uint8_t type = 0; type <= 4; ++type) {
        std::uint64_t cost = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint8_t left = i >= 4 ? row[i - 4] : 0;
            const std::uint8_t up = prior ? prior[i] : 0;
            const std::uint8_t corner = prior && i >= 4 ? prior[i - 4] : 0;
            std::uint8_t predicted = 0;
            switch (type) {
                case 1: predicted = left; break;
                case 2: predicted = up; break;
                case 3: predicted = static_cast<std::uint8_t>((left + up) >> 1); break;
                case 4: predicted = paeth(left, up, corner); break;
                default: break;
            }
            scratch[i] = static_cast<std::uint8_t>(row[i] - predicted);
            cost += scratch[i] < 128 ? scratch[i] : 256 - scratch[i];
        }
        if (cost < best) {
            best = cost;
            out[0] = type;
            std::memcpy(out + 1, scratch.data(), length);
        }
    }
}

// Builds the PNG in one buffer: signature, IHDR, one IDAT, IEND. The compressor writes straight
// into a buffer of the largest allowed size, so a picture that does not fit costs no more memory.
Result<Bytes, ImageError> png_build(const RgbaImage& image, bool thorough, std::size_t max_bytes) {
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    const std::size_t row_bytes = w * 4;
    std::vector<std::uint8_t> filtered = big_buffer((row_bytes + 1) * h);
    std::vector<std::uint8_t> scratch;
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * row_bytes;
        const std::uint8_t* prior = y ? row - row_bytes : nullptr;
        std::uint8_t* out = &filtered[y * (row_bytes + 1)];
        if (thorough) {
            filter_adaptive(row, prior, row_bytes, out, scratch);
        } else if (prior) {
            // "Up" for every row: cheap to compute and good on screenshots and photos alike.
            out[0] = 2;
            for (std::size_t i = 0; i < row_bytes; ++i) out[1 + i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        } else {
            out[0] = 0;
            std::memcpy(out + 1, row, row_bytes);
        }
    }
    // The filtered rows are the picture by another name.
    struct WipeOnExit {
        std::vector<std::uint8_t>& a;
        std::vector<std::uint8_t>& b;
        ~WipeOnExit() {
            if (a.capacity()) secure_zero(a.data(), a.capacity());
            if (b.capacity()) secure_zero(b.data(), b.capacity());
        }
    } wipe{filtered, scratch};
    Compressor deflater(thorough ? 9 : 1);
    if (!deflater.c) return fail(ImageError::invalid);
    constexpr std::size_t kHead = 8 + 25 + 8;  // signature, IHDR, the IDAT's length and type
    constexpr std::size_t kTail = 4 + 12;      // the IDAT's checksum, IEND
    if (max_bytes <= kHead + kTail) return fail(ImageError::too_large);
    // One IDAT holds at most 2^31 - 1 bytes.
    const std::size_t room = std::min({libdeflate_zlib_compress_bound(deflater.c, filtered.size()),
                                       max_bytes - kHead - kTail, std::size_t{0x7FFF'FFFF}});
    Bytes png = big_buffer(kHead + room + kTail);
    std::memcpy(png.data(), kSignature, 8);
    std::uint8_t* ihdr = &png[8];
    put_be32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    put_be32(ihdr + 8, image.width);
    put_be32(ihdr + 12, image.height);
    ihdr[16] = 8;  // bit depth
    ihdr[17] = 6;  // RGBA
    ihdr[18] = ihdr[19] = ihdr[20] = 0;
    put_be32(ihdr + 21, static_cast<std::uint32_t>(libdeflate_crc32(0, ihdr + 4, 17)));
    const std::size_t compressed =
        libdeflate_zlib_compress(deflater.c, filtered.data(), filtered.size(), &png[kHead], room);
    if (compressed == 0) {
        secure_zero(png.data(), png.size());
        return fail(ImageError::too_large);
    }
    std::uint8_t* idat = &png[kHead - 8];
    put_be32(idat, static_cast<std::uint32_t>(compressed));
    std::memcpy(idat + 4, "IDAT", 4);
    put_be32(idat + 8 + compressed, static_cast<std::uint32_t>(libdeflate_crc32(0, idat + 4, compressed + 4)));
    std::uint8_t* iend = idat + 12 + compressed;
    put_be32(iend, 0);
    std::memcpy(iend + 4, "IEND", 4);
    put_be32(iend + 8, static_cast<std::uint32_t>(libdeflate_crc32(0, iend + 4, 4)));
    png.resize(static_cast<std::size_t>(iend + 12 - png.data()));
    return png;
}

}  // namespace

bool png_header(std::span<const std::uint8_t> bytes, Size& size) {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return false;
    size = {png.image.width, png.image.height};
    return true;
}

bool png_decode(std::span<const std::uint8_t> bytes, Size size, std::uint8_t* rgba) {
    if (png_decode_direct(bytes, size, rgba)) return true;
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) return false;
    png.image.format = PNG_FORMAT_RGBA;
    if (png.image.width != size.width || png.image.height != size.height) return false;
    return png_image_finish_read(&png.image, nullptr, rgba, 0, nullptr) != 0;
}

Result<Bytes, ImageError> png_encode(const RgbaImage& image, const Limits& limits) {
    // Fast settings first; a picture that comes out too large gets one thorough attempt.
    auto png = png_build(image, false, limits.max_encoded_bytes);
    if (!png && png.error() == ImageError::too_large) return png_build(image, true, limits.max_encoded_bytes);
    return png;
}

}  // namespace brimvale::imaging::detail
