// Stream writes that do not reach the disk are reported: the call that meets the failure returns
// -1 with code 9, every later write of that file fails too, and a failure that only the close's
// flush meets leaves code 9 for the caller and a line in the log.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/file.h"
#include "framework/core/log.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

namespace {

// The folder "full" as a 16 KiB file system filled to the last byte: false where the system
// does not allow such a mount.
bool fill_tiny_tmpfs() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tiny", "full", "tmpfs", 0, "size=16k") != 0)
        return false;
    vxtest::write_file("full/out.txt", "");
    FILE* filler = std::fopen("full/filler", "wb");
    if (!filler) return false;
    std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    return true;
}

// No file may grow at all: every write fails as on a full disk (SIGXFSZ ignored).
bool limit_file_size() {
    vxtest::write_file("full/out.txt", "");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{0, 0};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

enum Handler { kRegular, kMounted };
enum Pattern {
    kPrintfShort,  // one short text: it waits in the stream until the close
    kWriteShort,
    kPrintfLong,  // many texts: one of them meets the failure
    kWriteLong,   // one write larger than the stream's buffer
};

// Each call's result, then the code the close leaves.
struct Calls {
    std::vector<int32_t> results;
    int32_t close_code;
};

Calls write_through(const char* name, int32_t flags, Pattern pattern) {
    Calls calls{{}, -1};
    SYS_File_p f = SYS_FileOpen(name, flags);
    EXPECT_NE(f, nullptr) << name;
    if (!f) return calls;
    std::string hundred(99, 'w');
    hundred += '\n';
    std::string big(65536, 'b');
    switch (pattern) {
        case kPrintfShort:
            calls.results.push_back(SYS_FilePrintf(f, "%s", hundred.c_str()));
            break;
        case kWriteShort:
            calls.results.push_back(SYS_FileWrite(f, hundred.data(), 100));
            break;
        case kPrintfLong:
            for (int i = 0; i < 200; ++i) calls.results.push_back(SYS_FilePrintf(f, "%s", hundred.c_str()));
            break;
        case kWriteLong:
            calls.results.push_back(SYS_FileWrite(f, big.data(), static_cast<int32_t>(big.size())));
            break;
    }
    SYS_ClearError();
    SYS_FileClose(f);
    calls.close_code = SYS_GetError();
    return calls;
}

TEST(FileWrite, EveryWriteRouteReportsAFullDisk) {
    struct Full {
        const char* what;
        bool (*make)();
        const char* why;
    };
    const Full fulls[] = {
        {"full tmpfs", fill_tiny_tmpfs, "No space left on device"},
        {"file size limit", limit_file_size, "File too large"},
    };
    for (const Full& full : fulls)
        for (Handler handler : {kRegular, kMounted})
            for (int32_t flags : {int32_t{SYS_FILE_WRITE | SYS_FILE_TEXT}, int32_t{SYS_FILE_APPEND}})
                for (Pattern pattern : {kPrintfShort, kWriteShort, kPrintfLong, kWriteLong}) {
                    SCOPED_TRACE(::testing::Message() << full.what << ", handler " << handler << ", flags "
                                                      << flags << ", pattern " << pattern);
                    auto r = vxtest::run_child([&] {
                        mkdir("full", 0755);
                        if (!full.make()) return 77;
                        const char* name = "full/out.txt";
                        if (handler == kMounted) {
                            if (SYS_FilePackOpen("full") != 0) return 2;
                            name = "out.txt";
                        }
                        Calls calls = write_through(name, flags, pattern);
                        const bool short_text = pattern == kPrintfShort || pattern == kWriteShort;
                        // A short text meets the failure only in the close; otherwise some call
                        // meets it and every call after it fails as well.
                        size_t first = calls.results.size();
                        for (size_t i = 0; i < calls.results.size(); ++i)
                            if (calls.results[i] != 0) {
                                first = i;
                                break;
                            }
                        EXPECT_EQ(first == calls.results.size(), short_text);
                        for (size_t i = first; i < calls.results.size(); ++i)
                            EXPECT_EQ(calls.results[i], -1) << "call " << i;
                        EXPECT_EQ(calls.close_code, ERR_WRITE_OPEN);
                        struct stat st {};
                        EXPECT_EQ(stat("full/out.txt", &st), 0);
                        EXPECT_EQ(st.st_size, 0);
                        return ::testing::Test::HasFailure() ? 1 : 0;
                    });
                    if (r.exit_code == 77) {
                        std::printf("%s: not usable here\n", full.what);
                        continue;
                    }
                    EXPECT_EQ(r.exit_code, 0) << r.out;
                }
}

// Where a write meets the failure it is logged once, with the name the caller gave and the
// system's reason; a close that meets it is logged the same way.
TEST(FileWrite, AFailedWriteIsLoggedWhereItIsMet) {
    auto r = vxtest::run_child([] {
        vxtest::start_log({"demo", "-v"});
        mkdir("full", 0755);
        if (!fill_tiny_tmpfs()) return 77;
        vxtest::write_file("full/mounted.txt", "");
        if (SYS_FilePackOpen("full") != 0) return 2;
        SYS_File_p f = SYS_FileOpen("full/out.txt", SYS_FILE_WRITE);  // met by the close
        EXPECT_EQ(SYS_FilePrintf(f, "short"), 0);
        SYS_FileClose(f);
        EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN);
        f = SYS_FileOpen("mounted.txt", SYS_FILE_APPEND);  // met by the write, not again by the close
        std::string big(65536, 'b');
        EXPECT_EQ(SYS_FileWrite(f, big.data(), 65536), -1);
        EXPECT_EQ(SYS_FileWrite(f, "x", 1), -1);
        SYS_FileClose(f);
        EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN);
        SYS_LogDone();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(vxtest::tagged_lines(r.file("debug.log"), "write failed"),
              "[wrn][file-regularfile][F:L:f()] full/out.txt: write failed: No space left on device\n"
              "[wrn][file-regularfile][F:L:f()] mounted.txt: write failed: No space left on device\n");
}

// Within the room there is, nothing is reported and the close leaves no code.
TEST(FileWrite, WritesThatFitReportNothing) {
    vxtest::expect_in_child([] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        SYS_File_p f = SYS_FileOpen("fits.txt", SYS_FILE_WRITE);
        ASSERT_NE(f, nullptr);
        std::string text(65536 - 3, 't');
        EXPECT_EQ(SYS_FilePrintf(f, "ab"), 0);
        EXPECT_EQ(SYS_FileWrite(f, text.data(), static_cast<int32_t>(text.size())), 0);
        EXPECT_EQ(SYS_FilePrintf(f, "c"), 0);
        SYS_FileClose(f);
        EXPECT_EQ(SYS_GetError(), 0);
        EXPECT_EQ(vxtest::read_file("fits.txt"), "ab" + text + "c");
    });
}

}  // namespace
