// A 1024 x 1024 RGBA PNG and a 1024 x 1024 JPEG, baseline and progressive (libjpeg's script of 10
// scans, which the loader follows scan by scan), through the texture loader, against libpng and
// libjpeg decoding the same bytes directly, as a program with the library alone does: into a
// buffer from the C heap. The two sides alternate, repeated in a process that has run a while
// (glibc has raised its thresholds, so the direct side's buffer is heap memory taken again). The
// same loads run in a fresh process each in tx_fresh_bench.cpp.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/image_loads.h"
#include "bench/pairs.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/_jpeg.h"
#include "tests/graphics/jpeg_many_scans.h"
#include "tests/graphics/tx_memory.h"

namespace {

constexpr int kSide = 1024;

// A photo-like image: smooth gradients with a little noise, so both codecs do real work.
txBitmap* picture(int32_t kind) {
    txBitmap* b = txCreateDummy(kind, kSide, kSide);
    int32_t p = b->bits / 8;
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            noise = noise * 1103515245 + 12345;
            uint8_t* px = b->data[0] + (static_cast<size_t>(y) * kSide + x) * p;
            px[0] = static_cast<uint8_t>(x / 4 + (noise >> 28));
            px[1] = static_cast<uint8_t>(y / 4 + (noise >> 29));
            px[2] = static_cast<uint8_t>((x + y) / 8);
            if (p == 4) px[3] = static_cast<uint8_t>(255 - x / 4);
        }
    b->type = 1;
    return b;
}

enum File { kPng, kJpeg, kProgressiveJpeg };

// The encoded files, made once with the framework's own writers.
const std::string& file(File which) {
    static std::string* files = nullptr;
    if (!files) {
        files = new std::string[3];
        std::string dir = "/tmp/vx_bench_" + std::to_string(getpid());
        txBitmap* rgba = picture(2);
        txBitmap* rgb = picture(0);
        txSave(TX_FORMAT_PNG, (dir + ".png").c_str(), rgba);
        txOptions(TX_JPEG_PROGRESSIVE, 0);
        txOptions(TX_JPEG_QUALITY, 90);
        txSave(TX_FORMAT_JPEG, (dir + ".jpg").c_str(), rgb);
        files[kPng] = vxbench::read_all(dir + ".png");
        files[kJpeg] = vxbench::read_all(dir + ".jpg");
        txOptions(TX_JPEG_PROGRESSIVE, 1);
        txSave(TX_FORMAT_JPEG, (dir + ".jpg").c_str(), rgb);
        files[kProgressiveJpeg] = vxbench::read_all(dir + ".jpg");
        std::remove((dir + ".png").c_str());
        std::remove((dir + ".jpg").c_str());
        txFree(&rgba);
        txFree(&rgb);
    }
    return files[which];
}

// R,G,B wanted, as both libraries decode: the loader's channel swap is a conversion, not decoding.
void through_loader(const std::string& bytes) {
    txBitmap* b = txmemory::load(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (!b) std::abort();
    benchmark::DoNotOptimize(b->data[0]);
    txFree(&b);
}

struct PngMemory {
    const std::string* bytes;
    size_t at;
};

void png_direct(const std::string& bytes) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngMemory source{&bytes, 0};
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
        auto* s = static_cast<PngMemory*>(png_get_io_ptr(p));
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
    });
    png_read_info(png, info);
    size_t row = png_get_rowbytes(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    auto* pixels = static_cast<png_bytep>(std::malloc(row * height));
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + y * row;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
}

void jpeg_direct(const std::string& bytes) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
    auto* pixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels);
    std::free(pixels);
}

// Loader and library alternate in one run: ratio = loader / direct.
void BM_PngLoaderVsDirect(benchmark::State& state) {
    const std::string& bytes = file(kPng);
    txOptions(TX_ORDER, 1);
    vxbench::run_pair(
        state, [&] { through_loader(bytes); }, [&] { png_direct(bytes); }, 0, vxbench::Blocks::reused);
}
void BM_JpegLoaderVsDirect(benchmark::State& state) {
    const std::string& bytes = file(kJpeg);
    txOptions(TX_ORDER, 1);
    vxbench::run_pair(
        state, [&] { through_loader(bytes); }, [&] { jpeg_direct(bytes); }, 0, vxbench::Blocks::reused);
}
// The loader counts the work of every scan against its frame's budget: an ordinary progressive
// file decodes at the library's own speed.
void BM_ProgressiveJpegLoaderVsDirect(benchmark::State& state) {
    const std::string& bytes = file(kProgressiveJpeg);
    txOptions(TX_ORDER, 1);
    vxbench::run_pair(
        state, [&] { through_loader(bytes); }, [&] { jpeg_direct(bytes); }, 0, vxbench::Blocks::reused);
}
// A grey 2048 x 2048 frame of one DC scan and 99 AC scans of 1-63, nearly all refinements, which
// the loader refuses once their work passes its budget, against the same frame in 100 first scans,
// which it loads: ratio = refused / loaded, about 2 at most.
void BM_RefinementScansRefusedVsFirstScans(benchmark::State& state) {
    std::vector<txtest::ScanStep> refinements{{0, 0, 0, 0}}, firsts{{0, 0, 0, 0}};
    for (int i = 0; i < 99; ++i) {
        int level = 13 - i % 14;
        refinements.push_back(level == 13 ? txtest::ScanStep{1, 63, 0, 13}
                                          : txtest::ScanStep{1, 63, level + 1, level});
        firsts.push_back({1, 63, 0, 0});
    }
    const std::string refused = txtest::scripted_jpeg(2048, 2048, refinements);
    const std::string loaded = txtest::scripted_jpeg(2048, 2048, firsts);
    auto read = [](const std::string& bytes) {
        txBitmap* b =
            jpegRead(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
        if (b) txFree(&b);
    };
    vxbench::run_pair(
        state, [&] { read(refused); }, [&] { read(loaded); }, 0, vxbench::Blocks::reused);
}
BENCHMARK(BM_PngLoaderVsDirect)->Apply(vxbench::pair);
BENCHMARK(BM_JpegLoaderVsDirect)->Apply(vxbench::pair);
BENCHMARK(BM_ProgressiveJpegLoaderVsDirect)->Apply(vxbench::pair);
BENCHMARK(BM_RefinementScansRefusedVsFirstScans)->Apply(vxbench::pair);

}  // namespace

std::vector<vxbench::ImageLoad> vxbench::codec_loads() {
    auto codec = [](const char* name, File which) {
        ImageLoad l;
        l.name = name;
        l.file = [which]() -> const std::string& { return file(which); };
        l.prepare = [](const std::string&) { txOptions(TX_ORDER, 1); };
        l.work = through_loader;
        l.anchor = which == kPng ? png_direct : jpeg_direct;
        l.bytes = [](const std::string&) { return int64_t(0); };
        return l;
    };
    return {codec("png", kPng), codec("jpeg", kJpeg), codec("jpeg_progressive", kProgressiveJpeg)};
}
