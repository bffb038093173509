#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <climits>

#include <jpeglib.h>

#include "base/imaging/codecs.h"
#include "base/secure.h"

namespace brimvale::imaging::detail {

namespace {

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

}  // namespace

bool jpeg_header(std::span<const std::uint8_t> bytes, Size& size) {
    jpeg_decompress_struct info;
    JpegErr err;
    info.err = quiet_jpeg_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    size = {info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    return true;
}

bool jpeg_decode(std::span<const std::uint8_t> bytes, Size size, std::uint8_t* rgba, unsigned scale_denom,
                 std::uint64_t memory_limit) {
    jpeg_decompress_struct info;
    JpegErr err;
    info.err = quiet_jpeg_errors(err);
    JSAMPROW row = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBA;
    info.scale_num = 1;
    info.scale_denom = scale_denom;
    // A progressive picture keeps all its coefficients; past the limit the library fails instead.
    info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(memory_limit, LONG_MAX));
    jpeg_start_decompress(&info);
    if (info.output_width != size.width || info.output_height != size.height || info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        row = rgba + static_cast<std::size_t>(info.output_scanline) * size.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

namespace {

// Writes into a vector the caller owns; an outgrown buffer is wiped before it is freed, so the
// picture leaves no copies behind.
struct VectorDest {
    jpeg_destination_mgr mgr;
    Bytes* out;
};

void grow_dest(VectorDest& dest, std::size_t used) {
    Bytes bigger(std::max<std::size_t>(dest.out->size() * 2, 65'536));
    std::memcpy(bigger.data(), dest.out->data(), used);
    if (dest.out->capacity()) brimvale::secure_zero(dest.out->data(), dest.out->capacity());
    dest.out->swap(bigger);
    dest.mgr.next_output_byte = dest.out->data() + used;
    dest.mgr.free_in_buffer = dest.out->size() - used;
}

void dest_init(j_compress_ptr info) {
    auto& dest = *reinterpret_cast<VectorDest*>(info->dest);
    if (dest.out->size() < 65'536) dest.out->resize(65'536);
    dest.mgr.next_output_byte = dest.out->data();
    dest.mgr.free_in_buffer = dest.out->size();
}

boolean dest_empty(j_compress_ptr info) {
    auto& dest = *reinterpret_cast<VectorDest*>(info->dest);
    // libjpeg asks only when the buffer is full.
    grow_dest(dest, dest.out->size());
    return TRUE;
}

void dest_term(j_compress_ptr info) {
    auto& dest = *reinterpret_cast<VectorDest*>(info->dest);
    dest.out->resize(dest.out->size() - dest.mgr.free_in_buffer);
}

// The output buffer lives in the caller's frame, outside the one that calls setjmp.
bool jpeg_compress(const RgbImage& image, int quality, VectorDest& dest) {
    jpeg_compress_struct info;
    JpegErr err;
    info.err = quiet_jpeg_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    dest.mgr.init_destination = dest_init;
    dest.mgr.empty_output_buffer = dest_empty;
    dest.mgr.term_destination = dest_term;
    info.dest = &dest.mgr;
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(image.pixels.data()) +
                       static_cast<std::size_t>(info.next_scanline) * image.width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

bool jpeg_encode(const RgbImage& image, int quality, Bytes& out) {
    VectorDest dest{{}, &out};
    const bool ok = jpeg_compress(image, quality, dest);
    if (!ok && out.capacity()) {
        brimvale::secure_zero(out.data(), out.capacity());
        out.clear();
    }
    return ok && !out.empty();
}

}  // namespace brimvale::imaging::detail
