// Decoding a 2048 x 2048 32-bit TGA and BMP through the texture loader, against a plain copy of
// the same bytes (the floor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/graphics/TL.h"
#include "tests/graphics/tx_memory.h"

namespace {

constexpr int kSide = 2048;

std::string pixels() {
    std::string s(static_cast<size_t>(kSide) * kSide * 4, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + (i >> 13));
    return s;
}

void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v), s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) { put16(s, at, v), put16(s, at + 2, v >> 16); }

std::string tga_file() {
    std::string h(18, '\0');
    h[2] = 2, h[16] = 32, h[17] = 0x20;
    put16(h, 12, kSide), put16(h, 14, kSide);
    return h + pixels();
}

std::string bmp_file() {
    std::string h(54, '\0');
    h[0] = 'B', h[1] = 'M';
    put32(h, 10, 54), put32(h, 14, 40), put32(h, 18, kSide), put32(h, 22, kSide), put16(h, 26, 1), put16(h, 28, 32);
    return h + pixels();
}

void load(benchmark::State& state, const std::string& file) {
    for (auto _ : state) {
        txBitmap* b = txmemory::load(file.data(), static_cast<int32_t>(file.size()));
        if (!b) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(b);
        txFree(&b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

void BM_LoadTga32(benchmark::State& state) { load(state, tga_file()); }
void BM_LoadBmp32(benchmark::State& state) { load(state, bmp_file()); }

void BM_MemcpyFloor(benchmark::State& state) {
    std::string file = tga_file();
    std::string copy(file.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

// The same copy into a fresh zero-filled block each time, as every decoded level is: the floor
// with the page faults of a new 16 MB block.
void BM_FreshBlockFloor(benchmark::State& state) {
    std::string file = tga_file();
    for (auto _ : state) {
        void* block = std::calloc(1, file.size());
        std::memcpy(block, file.data(), file.size());
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}

BENCHMARK(BM_LoadTga32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBmp32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshBlockFloor)->Unit(benchmark::kMillisecond);

}  // namespace
