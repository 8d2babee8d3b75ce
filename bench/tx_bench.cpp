// Loading 2048 x 2048 32-bit TGA and BMP images and 2048 x 2048 DXT1 and DXT5 DDS images with all
// their levels through the texture loader, each against the floor of one copy of the bytes it
// gives into a new block of the tracked allocator, as the loader takes its own. work_GB/s counts
// the bytes the loader gives: for a decoded DDS its pixels, not the file. The same loads run in a
// fresh process each in tx_fresh_bench.cpp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/image_loads.h"
#include "bench/pairs.h"
#include "bench/temp.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "framework/core/mem.h"
#include "framework/graphics/TL.h"
#include "tests/graphics/tx_memory.h"

namespace {

constexpr int kSide = 2048;

// Noise, so that a pack stores the images raw.
std::string noise(size_t count) {
    std::string s(count, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) x ^= x << 13, x ^= x >> 17, x ^= x << 5, c = static_cast<char>(x);
    return s;
}

void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v), s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) { put16(s, at, v), put16(s, at + 2, v >> 16); }

const std::string& tga_file() {
    static const std::string* file = [] {
        std::string h(18, '\0');
        h[2] = 2, h[16] = 32, h[17] = 0x20;
        put16(h, 12, kSide), put16(h, 14, kSide);
        return new std::string(h + noise(size_t(kSide) * kSide * 4));
    }();
    return *file;
}

// Rows bottom first, as BMP files store them.
const std::string& bmp_file() {
    static const std::string* file = [] {
        std::string h(54, '\0');
        h[0] = 'B', h[1] = 'M';
        put32(h, 10, 54), put32(h, 14, 40), put32(h, 18, kSide), put32(h, 22, kSide), put16(h, 26, 1);
        put16(h, 28, 32);
        return new std::string(h + noise(size_t(kSide) * kSide * 4));
    }();
    return *file;
}

// A 2048 x 2048 DDS with its whole mip chain (12 levels) of pseudo-random blocks.
constexpr int kDdsLevels = 12;
std::string dds_file(const char* fourcc) {
    int block = std::strcmp(fourcc, "DXT1") == 0 ? 8 : 16;
    std::string h(128, '\0');
    std::memcpy(h.data(), "DDS ", 4);
    put32(h, 12, kSide), put32(h, 16, kSide), put32(h, 28, kDdsLevels);
    std::memcpy(h.data() + 84, fourcc, 4);
    size_t bytes = 0;
    for (int s = kSide; s >= 1; s /= 2) bytes += size_t((s + 3) / 4) * ((s + 3) / 4) * block;
    return h + noise(bytes);
}
const std::string& dxt1_file() {
    static const std::string* file = new std::string(dds_file("DXT1"));
    return *file;
}
const std::string& dxt5_file() {
    static const std::string* file = new std::string(dds_file("DXT5"));
    return *file;
}

// Bytes of each level of a DDS as the loader gives it: the blocks (kept) or the pixels, at least
// 64 bytes (decoded).
std::vector<size_t> dds_level_bytes(const std::string& f, bool keep) {
    std::vector<size_t> levels;
    size_t p = std::memcmp(f.data() + 84, "DXT1", 4) == 0 ? 3 : 4;
    size_t block = p == 3 ? 8 : 16;
    for (size_t s = kSide; s >= 1; s /= 2)
        levels.push_back(keep ? ((s + 3) / 4) * ((s + 3) / 4) * block : std::max<size_t>(s * s * p, 64));
    return levels;
}

void load_from_memory(const std::string& file) {
    txBitmap* b = txmemory::load(file.data(), static_cast<int32_t>(file.size()));
    if (!b) std::abort();
    benchmark::DoNotOptimize(b->data[0]);
    txFree(&b);
}

// The floor of a decode: bytes copied once into a new block, taken as the loader takes its own.
void fresh_copy(const char* bytes, size_t count) {
    void* block = SYS_MemGet(static_cast<int32_t>(count), "floor");
    if (!block) std::abort();
    std::memcpy(block, bytes, count);
    benchmark::DoNotOptimize(block);
    benchmark::ClobberMemory();
    SYS_MemFree(&block, __FILE_NAME__, __LINE__);
}
void fresh_copy(const std::string& file) { fresh_copy(file.data(), file.size()); }

void BM_TgaLoadVsFreshCopy(benchmark::State& state) {
    const std::string& f = tga_file();
    vxbench::run_pair(
        state, [&] { load_from_memory(f); }, [&] { fresh_copy(f); }, int64_t(f.size()));
}
void BM_BmpLoadVsFreshCopy(benchmark::State& state) {
    const std::string& f = bmp_file();
    vxbench::run_pair(
        state, [&] { load_from_memory(f); }, [&] { fresh_copy(f); }, int64_t(f.size()));
}
BENCHMARK(BM_TgaLoadVsFreshCopy)->Apply(vxbench::pair);
BENCHMARK(BM_BmpLoadVsFreshCopy)->Apply(vxbench::pair);

// DXT images kept as blocks (every level copied once) or decoded to pixels in the loader's
// default order, B,G,R(,A). The floor copies the bytes the loader gives, level by level, each into
// a new block of its own as the loader allocates them, from a source made before the timing. The
// smaller levels come from the C heap: with argument 0 its large blocks are fresh every time, as
// in a process that has just started; with 1 they are taken again, as in one that has run a
// while (pairs.h).
std::string& dds_floor_source() {
    static auto* source = new std::string;
    return *source;
}
void dds_prepare(const std::string& f, int32_t kind, bool keep) {
    txOptions(kind, keep ? 1 : 0);
    txOptions(TX_ORDER, 0);
    dds_floor_source().assign(dds_level_bytes(f, keep)[0], '\x5a');
}
void dds_floor(const std::string& f, bool keep) {
    for (size_t n : dds_level_bytes(f, keep)) fresh_copy(dds_floor_source().data(), n);
}
int64_t dds_bytes(const std::string& f, bool keep) {
    int64_t bytes = 0;
    for (size_t n : dds_level_bytes(f, keep)) bytes += int64_t(n);
    return bytes;
}
void dds(benchmark::State& state, const std::string& f, int32_t kind, bool keep) {
    dds_prepare(f, kind, keep);
    vxbench::run_pair(
        state, [&] { load_from_memory(f); }, [&] { dds_floor(f, keep); }, dds_bytes(f, keep),
        state.range(0) ? vxbench::Blocks::reused : vxbench::Blocks::fresh);
    txOptions(kind, 0);
}
void BM_DdsDxt1KeptVsFreshCopy(benchmark::State& state) { dds(state, dxt1_file(), TX_DXT1, true); }
void BM_DdsDxt1DecodedVsFreshCopy(benchmark::State& state) { dds(state, dxt1_file(), TX_DXT1, false); }
void BM_DdsDxt5KeptVsFreshCopy(benchmark::State& state) { dds(state, dxt5_file(), TX_DXT5, true); }
void BM_DdsDxt5DecodedVsFreshCopy(benchmark::State& state) { dds(state, dxt5_file(), TX_DXT5, false); }
BENCHMARK(BM_DdsDxt1KeptVsFreshCopy)->Arg(0)->Arg(1)->Apply(vxbench::pair);
BENCHMARK(BM_DdsDxt1DecodedVsFreshCopy)->Arg(0)->Arg(1)->Apply(vxbench::pair);
BENCHMARK(BM_DdsDxt5KeptVsFreshCopy)->Arg(0)->Arg(1)->Apply(vxbench::pair);
BENCHMARK(BM_DdsDxt5DecodedVsFreshCopy)->Arg(0)->Arg(1)->Apply(vxbench::pair);

// The show's road: the image is an entry of a mounted pack, read by the file layer into the
// entry's buffer and decoded from there. Its floor: the entry's bytes read into a new block and
// copied once into a second one, both taken as the loader takes its own.
struct PackedImages {
    std::string dir, pack;
    int fd = -1;
};
const PackedImages& packed_images() {
    static PackedImages* p = [] {
        auto* q = new PackedImages;
        q->dir = vxbench::temp_folder();
        q->pack = q->dir + "/images.dat";
        SYS_PackItem_t items[] = {{"bench.tga", tga_file().data(), static_cast<int32_t>(tga_file().size())},
                                  {"bench.bmp", bmp_file().data(), static_cast<int32_t>(bmp_file().size())}};
        if (SYS_PackWrite(q->pack.c_str(), items, 2) != 0 || SYS_FilePackOpen(q->pack.c_str()) != 0)
            std::abort();
        q->fd = open(q->pack.c_str(), O_RDONLY);
        return q;
    }();
    return *p;
}

// Raw entries from offset 12, in the order written.
void pack_road(benchmark::State& state, const char* name, const std::string& f, int64_t offset) {
    const PackedImages& p = packed_images();
    txInit(nullptr);
    auto load = [&] {
        txBitmap* b = txLoad(name);
        if (!b) std::abort();
        benchmark::DoNotOptimize(b->data[0]);
        txFree(&b);
    };
    auto floor = [&] {
        void* read = SYS_MemGet(static_cast<int32_t>(f.size()), "floor: read");
        if (!read || pread(p.fd, read, f.size(), offset) != static_cast<ssize_t>(f.size())) std::abort();
        fresh_copy(static_cast<const char*>(read), f.size());
        SYS_MemFree(&read, __FILE_NAME__, __LINE__);
    };
    vxbench::run_pair(state, load, floor, int64_t(f.size()));
}
void BM_TgaFromPackVsReadAndCopy(benchmark::State& state) { pack_road(state, "bench.tga", tga_file(), 12); }
void BM_BmpFromPackVsReadAndCopy(benchmark::State& state) {
    pack_road(state, "bench.bmp", bmp_file(), 12 + int64_t(tga_file().size()));
}
BENCHMARK(BM_TgaFromPackVsReadAndCopy)->Apply(vxbench::pair);
BENCHMARK(BM_BmpFromPackVsReadAndCopy)->Apply(vxbench::pair);

// The two floors on their own: a copy into one block used again and again, and into a fresh
// block from the kernel every time, with 4 KB pages (argument 0) or advised for huge pages (1).
void BM_MemcpyFloor(benchmark::State& state) {
    const std::string& file = tga_file();
    std::string copy(file.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
void BM_FreshBlockFloor(benchmark::State& state) {
    const std::string& file = tga_file();
    for (auto _ : state) {
        void* block = vxbench::fresh_block(file.size(), state.range(0) != 0);
        std::memcpy(block, file.data(), file.size());
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        vxbench::release_block(block, file.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", vxbench::minimum);
BENCHMARK(BM_FreshBlockFloor)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vxbench::minimum);

}  // namespace

std::vector<vxbench::ImageLoad> vxbench::copy_loads() {
    auto copy = [](const char* name, const std::string& (*file)()) {
        ImageLoad l;
        l.name = name;
        l.file = file;
        l.prepare = [](const std::string&) { txOptions(TX_ORDER, 0); };
        l.work = load_from_memory;
        l.anchor = [](const std::string& f) { fresh_copy(f); };
        l.bytes = [](const std::string& f) { return int64_t(f.size()); };
        return l;
    };
    auto dds = [](const char* name, const std::string& (*file)(), int32_t kind, bool keep) {
        ImageLoad l;
        l.name = name;
        l.file = file;
        l.prepare = [kind, keep](const std::string& f) { dds_prepare(f, kind, keep); };
        l.work = load_from_memory;
        l.anchor = [keep](const std::string& f) { dds_floor(f, keep); };
        l.bytes = [keep](const std::string& f) { return dds_bytes(f, keep); };
        return l;
    };
    return {copy("tga", tga_file),
            copy("bmp", bmp_file),
            dds("dxt1_kept", dxt1_file, TX_DXT1, true),
            dds("dxt1_decoded", dxt1_file, TX_DXT1, false),
            dds("dxt5_kept", dxt5_file, TX_DXT5, true),
            dds("dxt5_decoded", dxt5_file, TX_DXT5, false)};
}
