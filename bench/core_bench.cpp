#include <benchmark/benchmark.h>

#include <cstdlib>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

void BM_TrackedAllocFree(benchmark::State& state) {
    auto size = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        void* p = SYS_MemGet(size, "bench");
        benchmark::DoNotOptimize(p);
        SYS_MemFree(&p, __FILE_NAME__, __LINE__);
    }
}
// 3 MB and 16 MB: mapped blocks, which take the mapping the last release kept.
BENCHMARK(BM_TrackedAllocFree)->Arg(16)->Arg(4096)->Arg(1 << 20)->Arg(3 << 20)->Arg(16 << 20);

// calloc, since tracked blocks are zero-filled too.
void BM_CallocFree(benchmark::State& state) {
    auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::calloc(1, size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_CallocFree)->Arg(16)->Arg(4096)->Arg(1 << 20)->Arg(3 << 20)->Arg(16 << 20);

void BM_MallocFree(benchmark::State& state) {
    auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(4096)->Arg(1 << 20);

void BM_LogLineOff(benchmark::State& state) {
    SYS_LogSetFlags(0);
    for (auto _ : state) SYS_LogLevel(2, "[bench][%s:%d:%s()] line %d\n", SYS_HERE, 42);
}
BENCHMARK(BM_LogLineOff);

// One line appended to a file in /tmp: open, write, close every line.
void BM_LogLineOn(benchmark::State& state) {
    SYS_LogSetFile("/tmp/vx-bench-debug.log");
    SYS_LogSetFlags(SYS_LOG_ON);
    for (auto _ : state) SYS_LogLevel(2, "[bench][%s:%d:%s()] line %d\n", SYS_HERE, 42);
    SYS_LogSetFlags(0);
    std::remove("/tmp/vx-bench-debug.log");
}
BENCHMARK(BM_LogLineOn);

}  // namespace
