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

// No file may grow past `room` bytes: a write beyond fails as on a full disk, one across the
// limit falls short (SIGXFSZ ignored).
bool limit_file_size(rlim_t room) {
    vxtest::write_file("full/out.txt", "");
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{room, room};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}
bool no_growth() { return limit_file_size(0); }
bool room_for_50() { return limit_file_size(50); }

enum Handler { kRegular, kMounted };
enum Pattern {
    kPrintfShort,  // one short text: it waits in the stream until the close
    kWriteShort,
    kPrintfLong,  // many texts: one of them meets the failure
    kWriteMany,   // many writes of 100 bytes
    kWriteLong,   // one write larger than the stream's buffer
};

// Each call's result and the code it left, then the code the close leaves.
struct Calls {
    std::vector<int32_t> results;
    std::vector<int32_t> codes;
    int32_t close_code;
};

// The stdio stream holds st_blksize bytes of a file, at most BUFSIZ: the call that brings the
// bytes written past that is the first whose bytes must go to the disk.
size_t first_call_past_the_buffer(const char* name, size_t bytes_per_call) {
    struct stat st {};
    EXPECT_EQ(stat(name, &st), 0);
    size_t buffer = st.st_blksize > 0 && st.st_blksize < BUFSIZ ? static_cast<size_t>(st.st_blksize) : BUFSIZ;
    return buffer / bytes_per_call;
}

Calls write_through(const char* name, int32_t flags, Pattern pattern) {
    Calls calls{{}, {}, -1};
    SYS_File_p f = SYS_FileOpen(name, flags);
    EXPECT_NE(f, nullptr) << name;
    if (!f) return calls;
    std::string hundred(99, 'w');
    hundred += '\n';
    std::string big(65536, 'b');
    switch (pattern) {
        case kPrintfShort:
        case kPrintfLong:
            for (int i = 0; i < (pattern == kPrintfLong ? 200 : 1); ++i) {
                calls.results.push_back(SYS_FilePrintf(f, "%s", hundred.c_str()));
                calls.codes.push_back(SYS_GetError());
            }
            break;
        case kWriteShort:
        case kWriteMany:
            for (int i = 0; i < (pattern == kWriteMany ? 200 : 1); ++i) {
                calls.results.push_back(SYS_FileWrite(f, hundred.data(), 100));
                calls.codes.push_back(SYS_GetError());
            }
            break;
        case kWriteLong:
            calls.results.push_back(SYS_FileWrite(f, big.data(), static_cast<int32_t>(big.size())));
            calls.codes.push_back(SYS_GetError());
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
        off_t room;  // bytes that reach the file before the failure
    };
    const Full fulls[] = {
        {"full tmpfs", fill_tiny_tmpfs, 0},
        {"file size limit", no_growth, 0},
        {"file size limit 50 bytes on", room_for_50, 50},
    };
    for (const Full& full : fulls)
        for (Handler handler : {kRegular, kMounted})
            for (int32_t flags : {int32_t{SYS_FILE_WRITE | SYS_FILE_TEXT}, int32_t{SYS_FILE_APPEND}})
                for (Pattern pattern : {kPrintfShort, kWriteShort, kPrintfLong, kWriteMany, kWriteLong}) {
                    SCOPED_TRACE(::testing::Message() << full.what << ", handler " << handler << ", flags "
                                                      << flags << ", pattern " << pattern);
                    auto r = vxtest::run_child([&] {
                        mkdir("full", 0755);
                        if (!full.make()) return 77;
                        const char* name = "full/out.txt";
                        const bool short_text = pattern == kPrintfShort || pattern == kWriteShort;
                        // A short text meets the failure only in the close; one larger than the
                        // stream's buffer in its one call; a run of texts in the call that first
                        // passes the buffer, which reports it itself, with code 9.
                        size_t first = short_text              ? 1
                                       : pattern == kWriteLong ? 0
                                                               : first_call_past_the_buffer(name, 100);
                        if (handler == kMounted) {
                            if (SYS_FilePackOpen("full") != 0) return 2;
                            name = "out.txt";
                        }
                        Calls calls = write_through(name, flags, pattern);
                        EXPECT_LT(first, calls.results.size() + (short_text ? 1 : 0));
                        for (size_t i = 0; i < calls.results.size(); ++i) {
                            EXPECT_EQ(calls.results[i], i < first ? 0 : -1) << "call " << i;
                            if (i == first) {
                                EXPECT_EQ(calls.codes[i], ERR_WRITE_OPEN) << "call " << i;
                            }
                        }
                        EXPECT_EQ(calls.close_code, ERR_WRITE_OPEN);
                        struct stat st {};
                        EXPECT_EQ(stat("full/out.txt", &st), 0);
                        EXPECT_EQ(st.st_size, full.room);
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
