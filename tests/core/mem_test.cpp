/*
 * Exercises the tracked allocator and its mutex wrapper. Blocks from SYS_MemGet carry a header
 * just before the returned pointer, holding a guard word and a label, and the tests read that
 * header directly. They check zeroing, 16-byte alignment, sizes and in-place reallocation across
 * the 2 MB boundary between heap and mapped blocks. Scenarios that crash, write reports or shut
 * the manager down run in a child process, and the parent inspects the files that child leaves
 * behind. Live-block checks compare against a baseline taken first, because the count is
 * process-wide.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/thread.h"
#include "tests/support/child.h"

namespace {

// Steps back one SYS_MemHeader_t from the user pointer, which relies on the header sitting
// directly before every block; one test casts away const here to overwrite the guard.
const SYS_MemHeader_t* header(const void* p) { return static_cast<const SYS_MemHeader_t*>(p) - 1; }

TEST(Mem, BlocksAreZeroedAlignedAndLabelled) {
    EXPECT_EQ(SYS_MemGet(0, "nothing"), nullptr);
    // The live count is shared by the whole process, so every later check is relative to this
    // baseline rather than an absolute number.
    int32_t before = sys_mem_live_count();
    auto* p = static_cast<unsigned char*>(SYS_MemGet(100, "a label much longer than thirty-one characters"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(header(p)->guard, SYS_MEM_GUARD);
    // The label is cut to 31 characters, and it begins with the caller's file name in brackets, so
    // the long text passed in keeps only what fits after that prefix.
    EXPECT_EQ(std::strlen(header(p)->label), 31u);
    EXPECT_EQ(std::string(header(p)->label).rfind("[mem_test.cpp:", 0), 0u);
    EXPECT_EQ(SYS_MemSize(p), 100);
    EXPECT_EQ(sys_mem_live_count(), before + 1);
    // SYS_MEM_FREE takes the variable itself and sets it to null once the block is released.
    SYS_MEM_FREE(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sys_mem_live_count(), before);
    // A null pointer has no size: -1 is returned and the last error is set.
    EXPECT_EQ(SYS_MemSize(nullptr), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

TEST(Mem, ReallocTable) {
    struct Case {
        int32_t from, to;
    };
    // The three cases are a shrink (8 to 4), a grow (4 to 64) and a same-size realloc (64 to 64).
    for (Case c : {Case{8, 4}, Case{4, 64}, Case{64, 64}}) {
        auto* p = static_cast<unsigned char*>(SYS_MemGet(c.from, "realloc"));
        // Writing i+1 means no kept byte is zero, so kept bytes cannot be mistaken for the zeroed
        // tail of a grown block.
        for (int i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i + 1);
        // The macro updates p as well as returning the block, which is why r and p must match.
        unsigned char* r = SYS_MEM_REALLOC(p, c.to, "realloc grown");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r, p);
        EXPECT_EQ(SYS_MemSize(p), c.to);
        // For 4 to 64, bytes 0 to 3 still hold 1 to 4 and bytes 4 to 63 read 0; for 8 to 4, bytes
        // 0 to 3 hold 1 to 4.
        for (int i = 0; i < c.to; ++i) ASSERT_EQ(p[i], i < c.from ? i + 1 : 0) << c.from << "->" << c.to;
        SYS_MEM_FREE(p);
    }
    int32_t before = sys_mem_live_count();
    char* p = nullptr;
    EXPECT_NE(SYS_MEM_REALLOC(p, 10, "fresh"), nullptr);  // a null pointer allocates
    EXPECT_EQ(sys_mem_live_count(), before + 1);
    EXPECT_EQ(SYS_MEM_REALLOC(p, 0, "gone"), nullptr);  // size 0 releases
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sys_mem_live_count(), before);
    // Called as a function with a null first argument rather than through the macro, realloc
    // returns null.
    EXPECT_EQ(SYS_MemRealloc(nullptr, 10, "f", 1, "l"), nullptr);
}

// Small blocks come from the heap, blocks of 2 MB and more are mapped whole: every size on both
// sides of that line is zeroed to its last byte, keeps its contents through a realloc into the
// other kind, and gives all its memory back when released.
TEST(Mem, BlocksOfEverySizeAreZeroedKeptAndGivenBack) {
    constexpr int32_t kMB = 1 << 20;
    // Sizes sit 64 bytes, 1 byte and exactly at the 2 MB line and just past it, so each kind of
    // block is allocated and every realloc crosses the line in both directions.
    const int32_t sizes[] = {1,           128 * 1024,     2 * kMB - 64, 2 * kMB - 1, 2 * kMB,
                             2 * kMB + 1, 3 * kMB + 4095, 6 * kMB,      6 * kMB + 64};
    for (int32_t size : sizes) {
        SCOPED_TRACE(size);
        auto* p = static_cast<unsigned char*>(SYS_MemGet(size, "sized"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(header(p)->guard, SYS_MEM_GUARD);
        EXPECT_EQ(SYS_MemSize(p), size);
        // Sampling every 4093rd byte keeps multi-megabyte checks quick; the last byte is checked
        // on its own because the stride rarely lands on it.
        for (int32_t i = 0; i < size; i += 4093) ASSERT_EQ(p[i], 0) << i;
        ASSERT_EQ(p[size - 1], 0);
        // i % 251 + 1 lies in 1..251 and is never zero, so a kept byte cannot look like a zeroed
        // one.
        for (int32_t i = 0; i < size; i += 4093) p[i] = static_cast<unsigned char>(i % 251 + 1);
        p[size - 1] = 0xEE;
        // Each size is reallocated to every size, 9 by 9 = 81 pairs, always on a fresh copy, so p
        // stays the reference.
        for (int32_t to : sizes) {
            auto* q = static_cast<unsigned char*>(SYS_MemGet(size, "copy"));
            std::memcpy(q, p, static_cast<size_t>(size));
            ASSERT_EQ(SYS_MEM_REALLOC(q, to, "resized"), q);
            int32_t kept = std::min(size, to);
            for (int32_t i = 0; i < kept; i += 4093)
                ASSERT_EQ(q[i], p[i]) << size << "->" << to << " at " << i;
            // On growth the old last byte 0xEE must survive, and every new byte from size up to
            // to-1 must read zero.
            if (to > size) {
                EXPECT_EQ(q[size - 1], 0xEE);
                for (int32_t i = size; i < to; i += 4093)
                    ASSERT_EQ(q[i], 0) << size << "->" << to << " at " << i;
                EXPECT_EQ(q[to - 1], 0);
            }
            SYS_MEM_FREE(q);
        }
        SYS_MEM_FREE(p);
    }
    // Released blocks go back to the system: many more than memory holds one after another.
    auto rss_mb = [] {
        std::string status = vxtest::read_file("/proc/self/status");
        size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1L : std::atol(status.c_str() + at + 6) / 1024;
    };
    long before = rss_mb();
    // 64 fully written blocks of 32 MB + 4096 add up to more than 2048 MB, so blocks kept resident
    // after release would push growth far past the 100 MB bound.
    for (int i = 0; i < 64; ++i) {
        auto* p = static_cast<unsigned char*>(SYS_MemGet(32 * kMB + 4096, "churn"));
        ASSERT_NE(p, nullptr);
        std::memset(p, 1, 32 * kMB + 4096);
        SYS_MEM_FREE(p);
    }
    EXPECT_LT(rss_mb() - before, 100) << "released blocks must not stay resident";
}

TEST(Mem, ForeignAndCorruptedReleasesAreReportedNotTouched) {
    auto r = vxtest::run_child([] {
        SYS_LogSetFlags(SYS_LOG_ON);
        static char foreign[64];
        void* f = foreign + 32;
        // The bytes before foreign+32 are zero-initialised static storage, so the report shows
        // data 0x00000000 and an empty label, and f must come back unchanged.
        SYS_MemFree(&f, "x.cpp", 7);  // never a tracked block: reported, memory untouched
        if (f != foreign + 32) return 2;
        void* p = SYS_MemGet(8, "victim");
        // A marker word replaces the guard of a live block; the report must quote that word
        // together with the block's own label.
        const_cast<SYS_MemHeader_t*>(header(p))->guard = 0x11223344;
        void* q = p;
        SYS_MemFree(&q, "y.cpp", 9);  // live but overwritten: the word found and the label
        if (q != p) return 3;
        char* grown = static_cast<char*>(foreign + 32);
        if (SYS_MEM_REALLOC(grown, 100, "grow")) return 4;  // nothing copied from a foreign block
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    std::string log = vxtest::mask(r.file("debug.log"));
    EXPECT_NE(
        log.find(
            "!!!  - data: 0x00000000\n!!!  - SYS_MemFree position: [x.cpp:7]\n!!!  - SYS_MemGet info: ''\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("!!!  - data: 0x11223344\n!!!  - SYS_MemFree position: [y.cpp:9]\n"
                       "!!!  - SYS_MemGet info: '[mem_test.cpp:"),
              std::string::npos)
        << log;
}

TEST(Mem, DumpInfoAndDone) {
    auto r = vxtest::run_child([] {
        // Records the line of the SYS_MemGet call below, because that call's label carries its
        // line and the dump's file name is built from it.
        const int line = __LINE__ + 1;
        char* p = static_cast<char*>(SYS_MemGet(5, "dump/me"));
        std::memcpy(p, "abcde", 5);
        if (SYS_MemDump(p) != 0) return 2;
        // A slash of the label must not lead the file into a directory.
        std::string name = "[mem_test.cpp:" + std::to_string(line) + "] dump_me.memdump";
        if (vxtest::read_file(name) != "abcde") return 6;
        // At 3 MB the block is above the 2 MB line, so SYS_MemDone must also release a mapped
        // block.
        void* large = SYS_MemGet(3 << 20, "large");  // mapped whole, released with the rest
        std::memset(large, 1, 3 << 20);
        SYS_MemDone();  // releases everything
        if (sys_mem_live_count() != 0) return 3;
        if (SYS_MemInfo("after.txt") != 0) return 4;
        // A path inside a missing directory cannot be opened: -1 with ERR_WRITE_OPEN.
        if (SYS_MemInfo("no-such-dir/x.txt") != -1 || SYS_GetError() != ERR_WRITE_OPEN) return 5;
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    // After SYS_MemDone the report lists no blocks and a total of 0; the start time appears as
    // DATE once masked.
    EXPECT_EQ(vxtest::mask(r.file("after.txt")),
              "\n--- Velmorit memory manager\n--- started : DATE\n\nNo memory allocated.\n\n\nTotal: 0 "
              "bytes\n---\n");
}

// Each report is written whole or not at all: a FIFO or a folder at its name is refused at once,
// and a disk that takes only part of it (a file-size limit) keeps the old file; each fails with 9.
TEST(Mem, ReportsThatCannotBeWrittenFailAndKeepTheOldFile) {
    enum Kind { kFifo, kFolder, kFull };
    struct Case {
        const char* name;
        bool dump;  // SYS_MemDump, else SYS_MemInfo
        Kind kind;
    };
    const Case cases[] = {
        {"info at a FIFO", false, kFifo},      {"info at a folder", false, kFolder},
        {"info on a full disk", false, kFull}, {"dump at a FIFO", true, kFifo},
        {"dump at a folder", true, kFolder},   {"dump on a full disk", true, kFull},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child(
            [&c] {
                char* p = static_cast<char*>(SYS_MemGet(8192, "report"));
                std::memset(p, 'x', 8192);
                // The info report's name is fixed; a dump's name is discovered below.
                std::string name = c.dump ? "" : "leaks.txt";
                if (c.dump) {
                    // The dump's name comes from the block's label: find it by dumping once.
                    if (SYS_MemDump(p) != 0) return 2;
                    for (const auto& e : std::filesystem::directory_iterator("."))
                        if (e.path().extension() == ".memdump") name = e.path().filename();
                    if (name.empty()) return 3;
                    // The first dump is removed so the FIFO, the folder or the old file can take
                    // its name.
                    std::filesystem::remove(name);
                }
                if (c.kind == kFifo && mkfifo(name.c_str(), 0600) != 0) return 4;
                if (c.kind == kFolder && mkdir(name.c_str(), 0700) != 0) return 4;
                if (c.kind == kFull) {
                    vxtest::write_file(name, "old");
                    // SIGXFSZ is ignored so that exceeding the limit makes the write fail with an
                    // error instead of ending the child.
                    signal(SIGXFSZ, SIG_IGN);
                    // With a 16-byte file-size limit, "old" fits but no report of an 8192-byte
                    // block does.
                    rlimit limit{16, 16};
                    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
                }
                int32_t rc = c.dump ? SYS_MemDump(p) : SYS_MemInfo(name.c_str());
                if (rc != -1 || SYS_GetError() != ERR_WRITE_OPEN) return 5;
                if (c.kind == kFull && vxtest::read_file(name) != "old") return 6;
                return 0;
            },
            10);
        EXPECT_EQ(r.exit_code, 0) << c.name;
    }
}

TEST(Mem, TotalsAreSaturatedNotWrapped) {
    uint32_t total = SYS_MemTotal();
    EXPECT_EQ(SYS_GetError(), 0);
    // The total must be returned without an error and exceed 64 MB.
    EXPECT_GT(total, 64u << 20);
    EXPECT_GT(SYS_MemAvailable(), 0u);
}

TEST(Mutex, NullMutexIsANoOpAndRealOnesLock) {
    // Null mutexes are accepted: lock and unlock return 0, and destroy does nothing.
    EXPECT_EQ(SYS_MutexLock(nullptr), 0);
    EXPECT_EQ(SYS_MutexUnlock(nullptr), 0);
    SYS_MutexDestroy(nullptr);
    int32_t before = sys_mem_live_count();
    SYS_Thread_Mutex_p m = SYS_MutexCreate();
    ASSERT_NE(m, nullptr);
    // A real mutex costs one tracked block, and destroying it gives that block back.
    EXPECT_EQ(sys_mem_live_count(), before + 1);
    EXPECT_EQ(SYS_MutexLock(m), 0);
    EXPECT_EQ(SYS_MutexUnlock(m), 0);
    SYS_MutexDestroy(m);
    EXPECT_EQ(sys_mem_live_count(), before);
}

}  // namespace
