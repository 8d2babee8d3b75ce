// JPEG fixtures written by libjpeg itself, for what ImageMagick cannot ask for: restart markers
// every restart_interval MCUs, arithmetic coding, scan scripts; and libjpeg's own decode of a file.
#pragma once
// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <string>
#include <vector>

namespace txtest {

struct LibjpegSettings {
    int restart_interval = 0;  // MCUs between restart markers; 0: none
    bool arithmetic = false;
    bool full_chroma = false;           // 4:4:4 in place of libjpeg's 4:2:0
    bool simple_progression = false;    // libjpeg's own progressive script
    std::vector<jpeg_scan_info> scans;  // a scan script of our own; empty: libjpeg's choice
};

// pixels: rows of w grey (components 1) or R, G, B (components 3) samples.
inline std::string libjpeg_file(const std::string& pixels, int w, int h, int components,
                                const LibjpegSettings& settings) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.restart_interval = static_cast<unsigned>(settings.restart_interval);
    info.arith_code = settings.arithmetic ? TRUE : FALSE;
    if (settings.full_chroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (settings.simple_progression) jpeg_simple_progression(&info);
    if (!settings.scans.empty()) {
        info.scan_info = settings.scans.data();
        info.num_scans = static_cast<int>(settings.scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto row = reinterpret_cast<JSAMPROW>(const_cast<char*>(pixels.data()) +
                                              static_cast<size_t>(info.next_scanline) * w * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<char*>(out), size);
    std::free(out);
    return file;
}

inline std::string libjpeg_file(const std::string& pixels, int w, int h, int components, int restart_interval,
                                bool arithmetic = false) {
    LibjpegSettings settings;
    settings.restart_interval = restart_interval;
    settings.arithmetic = arithmetic;
    return libjpeg_file(pixels, w, h, components, settings);
}

// libjpeg's decode of the bytes with its default settings, rows top first; empty when the library
// gives up with an error (its warnings are printed and the decode goes on).
inline std::string libjpeg_decode(const std::string& file) {
    struct Errors {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct info{};
    Errors errors{};
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = [](j_common_ptr common) {
        (*common->err->output_message)(common);
        std::longjmp(reinterpret_cast<Errors*>(common->err)->jump, 1);
    };
    std::string pixels;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return "";
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        auto row = reinterpret_cast<JSAMPROW>(&pixels[info.output_scanline * stride]);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

}  // namespace txtest
