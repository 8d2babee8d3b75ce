// Timing a piece of work against its anchor in one run, like with like: the two sides alternate
// within every iteration (which goes first swaps each time), so that memory conditions and the
// machine's other load fall on both alike. Each side's time is reported as a counter (ms per
// call), with their ratio, so a reader can check it. Run with --benchmark_repetitions=N: the
// pairs report the minimum and the median of the repetitions.
#pragma once
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vxbench {

// Where large blocks come from. glibc raises its mmap threshold after a large block is freed, so
// that later large blocks come from the heap, already touched (calloc clears them with memset):
// left alone, a benchmark's result would depend on what ran before it. Fresh fixes the threshold
// at its start value, so that every large block is new from the kernel, as in a process that has
// just started; reused fixes it at its top, so that large blocks are taken again from the heap,
// as in a process that has run a while (its trim threshold too, as glibc raises both: a freed
// block at the top of the heap stays with the process). Tracked blocks of 2 MB and more do not
// come from malloc: the tracked allocator maps them itself.
enum class Blocks { fresh, reused };
inline void large_blocks(Blocks blocks) {
    bool fresh = blocks == Blocks::fresh;
    mallopt(M_MMAP_THRESHOLD, fresh ? 128 * 1024 : 32 << 20);
    mallopt(M_TRIM_THRESHOLD, fresh ? 128 * 1024 : 64 << 20);
}

// Milliseconds one call of work takes.
template <class Work>
double time_ms(Work& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs work and anchor alternately; counters work_ms, anchor_ms (per call), ratio (work / anchor)
// and work_GB/s, the bytes one call of work handles per second (0 when bytes is 0). Every pair has
// the same counters, so that the pairs of a run fit one CSV table. Here each side reports its own
// milliseconds, negative when it failed (the run then stops with an error).
template <class WorkMs, class AnchorMs>
void run_timed_pair(benchmark::State& state, WorkMs work_ms, AnchorMs anchor_ms, int64_t bytes = 0) {
    double work_total = 0, anchor_total = 0;
    bool work_first = true, failed = false;
    for (auto _ : state) {
        double w, a;
        if (work_first) {
            w = work_ms();
            a = anchor_ms();
        } else {
            a = anchor_ms();
            w = work_ms();
        }
        if (w < 0 || a < 0) {
            state.SkipWithError(w < 0 ? "the work failed" : "the anchor failed");
            failed = true;
            break;
        }
        work_total += w, anchor_total += a;
        work_first = !work_first;
    }
    if (failed) return;
    double n = static_cast<double>(state.iterations());
    state.counters["work_ms"] = work_total / n;
    state.counters["anchor_ms"] = anchor_total / n;
    state.counters["ratio"] = anchor_total > 0 ? work_total / anchor_total : 0;
    state.counters["work_GB/s"] =
        bytes > 0 && work_total > 0 ? static_cast<double>(bytes) * n / (work_total * 1e6) : 0;
}

// The same with work and anchor run and timed here.
template <class Work, class Anchor>
void run_pair(benchmark::State& state, Work work, Anchor anchor, int64_t bytes = 0,
              Blocks blocks = Blocks::fresh) {
    large_blocks(blocks);
    work(), anchor();  // warm code and caches alike
    run_timed_pair(
        state, [&] { return time_ms(work); }, [&] { return time_ms(anchor); }, bytes);
}

inline double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// A pair's registration (BENCHMARK(f)->Apply(vxbench::pair)): milliseconds, repetitions from the command
// line, and the minimum beside the default mean, median and spread.
inline void pair(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum)->MinTime(0.5);
}

// A fresh block of length bytes straight from the kernel, zero-filled on first touch. With huge,
// its whole 2 MB spans are advised for huge pages: the kernel's own floors of a first copy.
inline void* fresh_block(size_t length, bool huge = true) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + length) & ~(kHuge - 1);
    if (huge && length >= 2 * kHuge && to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    return p;
}
inline void release_block(void* p, size_t length) { munmap(p, length); }

// A field of /proc/self/status in MB.
inline double status_mb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    double kb = 0;
    size_t n = std::strlen(field);
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
    if (f) std::fclose(f);
    return kb / 1024;
}

}  // namespace vxbench
