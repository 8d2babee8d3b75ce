// Blocks of 2 MB and more are mapped by the allocator itself: releasing them gives back every
// byte of every range they took, counted in the process's own table of mappings.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>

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

}  // namespace
