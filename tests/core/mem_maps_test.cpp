// Blocks of 2 MB and more are mapped by the allocator itself: releasing them gives back every
// byte of every range they took, counted in the process's own table of mappings, but for a few
// released mappings kept, within a bound, for the next blocks of their lengths; the shut-down
// gives those back too.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/mem.h"
#include "tests/support/child.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The total length of the ranges in /proc/self/maps, in bytes.
uint64_t mapped_bytes() {
    uint64_t total = 0;
    if (FILE* f = std::fopen("/proc/self/maps", "r")) {
        unsigned long long from = 0, to = 0;
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "%llx-%llx", &from, &to) == 2) total += to - from;
        std::fclose(f);
    }
    return total;
}

// Blocks around 2 MB got and released, and one block reallocated across that size both ways.
void get_and_free_around_2mb() {
    constexpr int32_t kMB = 1 << 20;
    const int32_t sizes[] = {2 * kMB - 1,    2 * kMB,        2 * kMB + 1,     2 * kMB + 4095,
                             2 * kMB + 4096, 4 * kMB - 4096, 4 * kMB + 12345, 6 * kMB};
    void* blocks[std::size(sizes)] = {};
    for (size_t i = 0; i < std::size(sizes); ++i) blocks[i] = SYS_MemGet(sizes[i], "around 2 MB");
    for (void*& b : blocks) SYS_MEM_FREE(b);
    void* r = SYS_MemGet(kMB, "realloc");
    const int32_t steps[] = {2 * kMB + 100, 3 * kMB, 2 * kMB - 4096, 2 * kMB,
                             5 * kMB + 1,   kMB + 3, 2 * kMB + 8192};
    for (int32_t size : steps) SYS_MEM_REALLOC(r, size, "realloc");
    SYS_MEM_REALLOC(r, 0, "realloc");
}

TEST(MemMaps, BlocksAroundTwoMegabytesGiveBackEveryMappedRange) {
    if (kSanitized) GTEST_SKIP() << "under a sanitizer every block comes from its heap";
    auto r = vxtest::run_child([] {
        // The heap's own blocks are mapped and unmapped alike, so that only the allocator's
        // mappings can change the total; a first round makes what lives on (the live set).
        mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        get_and_free_around_2mb();
        uint64_t before = mapped_bytes();
        void* held = SYS_MemGet(8 << 20, "held");
        uint64_t holding = mapped_bytes();
        SYS_MEM_FREE(held);
        for (int round = 0; round < 3; ++round) get_and_free_around_2mb();
        uint64_t after = mapped_bytes();
        std::printf("before %llu, holding 8 MB %+lld, after %+lld\n", static_cast<unsigned long long>(before),
                    static_cast<long long>(holding - before), static_cast<long long>(after - before));
        return holding - before >= (8u << 20) && after == before ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

constexpr int32_t kMB = 1 << 20;

bool all_zero(const unsigned char* p, size_t n) {
    static const unsigned char zeros[65536] = {};
    for (size_t at = 0; at < n; at += sizeof zeros)
        if (std::memcmp(p + at, zeros, std::min(sizeof zeros, n - at)) != 0) return false;
    return true;
}

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The blocks of one image load, got together, written whole and released: a later round takes
// the pages the first one touched, so it faults none in, and each block still reads as zeros.
TEST(MemMaps, RepeatedLoadsTakeTheirTouchedPagesAgainAsZeros) {
    if (kSanitized) GTEST_SKIP() << "under a sanitizer every block comes from its heap";
    struct Case {
        const char* name;
        std::vector<int32_t> sizes;
    };
    const Case cases[] = {
        {"1024 x 1024 RGB", {3 * kMB}},
        {"2048 x 2048 RGBA read from a file", {32 * kMB + 2, 16 * kMB}},
        {"2048 x 2048 DXT1 decoded", {12 * kMB, 3 * kMB}},
        {"sizes off pages", {2 * kMB + 1, 5 * kMB + 4095}},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&c] {
            int bad = 0;
            auto round = [&] {
                std::vector<unsigned char*> blocks;
                for (int32_t size : c.sizes) {
                    auto* p = static_cast<unsigned char*>(SYS_MemGet(size, "load"));
                    if (!p || SYS_MemSize(p) != size || !all_zero(p, size)) ++bad;
                    if (p) std::memset(p, 0xA5, static_cast<size_t>(size));
                    blocks.push_back(p);
                }
                for (unsigned char*& p : blocks) SYS_MEM_FREE(p);
            };
            round();
            long before = minor_faults();
            for (int i = 0; i < 5; ++i) round();
            long faults = minor_faults() - before;
            std::printf("bad blocks %d, faults in 5 rounds %ld\n", bad, faults);
            return bad == 0 && faults < 5 && sys_mem_live_count() == 0 ? 0 : 1;
        });
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.out;
    }
}

// Released mappings are kept within a bound (four, 64 MB in all, none longer than that), are no
// live blocks: they are neither counted nor reported, while a leaked block of the same length
// is; the shut-down gives every one back.
TEST(MemMaps, KeptMappingsAreBoundedUnreportedAndGivenBackAtShutDown) {
    if (kSanitized) GTEST_SKIP() << "under a sanitizer every block comes from its heap";
    auto r = vxtest::run_child([] {
        mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        uint64_t base = mapped_bytes();
        int32_t live = sys_mem_live_count();
        auto get_and_free = [](int32_t size) {
            void* p = SYS_MemGet(size, "released");
            std::memset(p, 1, static_cast<size_t>(size));
            SYS_MEM_FREE(p);
        };
        struct Step {
            const char* name;
            int32_t size, count;  // count blocks of size + i pages
            uint64_t most;        // the most that may stay mapped after them
        };
        const Step steps[] = {
            {"six of 8 MB", 8 * kMB, 6, 4 * uint64_t(8 * kMB + 8 * 4096)},
            {"five of 20 MB", 20 * kMB, 5, uint64_t(64) << 20},
            {"one of 100 MB", 100 * kMB, 1, uint64_t(64) << 20},
        };
        int failed = 0;
        for (const Step& s : steps) {
            for (int i = 0; i < s.count; ++i) get_and_free(s.size + i * 4096);
            uint64_t extra = mapped_bytes() - base;
            std::printf("%s: %llu bytes stay mapped\n", s.name, static_cast<unsigned long long>(extra));
            if (extra > s.most) ++failed;
        }
        if (sys_mem_live_count() != live) ++failed;
        // A leaked block beside a kept mapping of its length: only the leaked block is listed.
        get_and_free(6 * kMB);
        void* leaked = SYS_MemGet(6 * kMB, "leaked");
        get_and_free(6 * kMB);
        if (!leaked || sys_mem_live_count() != live + 1 || SYS_MemInfo("report.txt") != 0) ++failed;
        SYS_MemDone();
        uint64_t after = mapped_bytes();
        std::printf("after the shut-down %+lld\n", static_cast<long long>(after - base));
        return failed == 0 && after <= base ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string report = r.file("report.txt");
    size_t at = report.find("Unreleased memory:\n\n[mem_maps_test.cpp:");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NE(report.find("] leaked -> 6291456 bytes\n\n\nTotal: 6291456 bytes\n---\n", at),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find(" -> "), report.rfind(" -> ")) << report;
}

// The state letter of a thread of this process ('R' running, 'S' asleep, ...), 0 when unknown.
char thread_state(pid_t tid) {
    char path[64], line[512] = "";
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* end = read ? std::strrchr(line, ')') : nullptr;  // the name may hold spaces
    return end && end[1] == ' ' ? end[2] : 0;
}

// Two threads want the one mapping kept for their length: the first is held where it has found
// it and is about to take it, until the second either sleeps (waiting for the kept mappings'
// lock, the one thing it can wait on there) or reaches the same point (it found the mapping that
// the first is taking). Only the first may take it; the second maps anew.
std::atomic<int> kept_found{0};
std::atomic<pid_t> second_tid{0};
std::atomic<char> second_seen{0};

void hold_the_first_taker() {
    if (kept_found.fetch_add(1) != 0) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && kept_found.load() == 1) {
        pid_t tid = second_tid.load();
        char state = tid ? thread_state(tid) : 0;
        if (state == 'S' || state == 'D') {
            second_seen = state;
            return;
        }
        std::this_thread::yield();
    }
}

TEST(MemMaps, ThreadsNeverTakeOneKeptMappingTogether) {
    if (kSanitized) GTEST_SKIP() << "under a sanitizer every block comes from its heap: no mapping is kept";
    auto r = vxtest::run_child([] {
        void* released = SYS_MemGet(4 * kMB, "released");
        SYS_MEM_FREE(released);
        sys_mem_kept_hook = hold_the_first_taker;
        void *first = nullptr, *second = nullptr;
        std::thread a([&] { first = SYS_MemGet(4 * kMB, "first"); });
        while (kept_found.load() == 0) std::this_thread::yield();
        std::thread b([&] {
            second_tid = static_cast<pid_t>(syscall(SYS_gettid));
            second = SYS_MemGet(4 * kMB, "second");
        });
        a.join();
        b.join();
        sys_mem_kept_hook = nullptr;
        std::printf("found by %d, the second thread seen in state '%c', blocks %s\n", kept_found.load(),
                    second_seen.load() ? second_seen.load() : '-', first == second ? "the same" : "apart");
        bool fine = first && second && first != second && kept_found.load() == 1 && second_seen.load() != 0;
        SYS_MEM_FREE(first);
        SYS_MEM_FREE(second);
        return fine ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Eight threads get, fill, check and release blocks of 2 MB and more at once, of a few lengths so
// that they take each other's kept mappings: each block stays the thread's own (its bytes are
// still its thread's when it releases it) and reads as zeros when got. Where two threads meet is
// left to the scheduler here; the row above holds them at the one point where they must not.
TEST(MemMaps, EightThreadsGetAndReleaseLargeBlocksAtOnce) {
    if (kSanitized) GTEST_SKIP() << "under a sanitizer every block comes from its heap: no mapping is kept";
    auto r = vxtest::run_child(
        [] {
            constexpr int kThreads = 8, kRounds = 250;
            const int32_t sizes[] = {2 * kMB, 2 * kMB + 4096, 3 * kMB};
            std::atomic<int> bad{0}, ready{0};
            auto work = [&](int t) {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                for (int i = 0; i < kRounds; ++i) {
                    int32_t size = sizes[(t + i) % std::size(sizes)];
                    auto* p = static_cast<unsigned char*>(SYS_MemGet(size, "threads"));
                    if (!p) {
                        bad.fetch_add(1);
                        continue;
                    }
                    // The first and last page of the caller's bytes, and one in the middle.
                    const size_t at[] = {0, static_cast<size_t>(size) / 2 & ~size_t(4095),
                                         static_cast<size_t>(size) - 4096};
                    for (size_t o : at)
                        if (!all_zero(p + o, 4096)) bad.fetch_add(1);
                    for (size_t o : at) std::memset(p + o, 0x10 + t, 4096);
                    std::this_thread::yield();
                    for (size_t o : at)
                        for (size_t k = 0; k < 4096; k += 512)
                            if (p[o + k] != 0x10 + t) bad.fetch_add(1);
                    SYS_MEM_FREE(p);
                }
            };
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
            for (std::thread& t : threads) t.join();
            std::printf("faults seen %d, live blocks %d\n", bad.load(), sys_mem_live_count());
            return bad.load() == 0 && sys_mem_live_count() == 0 ? 0 : 1;
        },
        240);
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
