#include "framework/core/log.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/exit.h"
#include "framework/core/info.h"
#include "framework/core/mem.h"
#include "tests/support/child.h"
#include "tests/support/not_a_file.h"

using vxtest::mask;
using vxtest::run_child;

namespace {

// The framework's start and end as the log and memory parts see them; the log goes to the
// child's directory unless the arguments name it.
void start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    SYS_CfgAddArgs(static_cast<int32_t>(argv.size()), argv.data());
    if (std::find(args.begin(), args.end(), "-debug-log") == args.end())
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
    SYS_LogInit();
    SYS_MemInit();
}

void stop() {
    SYS_InfoDone();
    SYS_CfgFree();
    SYS_LogDone();
    SYS_MemDone();
}

// Also masks the line of the "[file.cpp:line]" of allocation labels and release positions.
std::string mask_all(const std::string& text) {
    std::string s = mask(text);
    for (size_t at = s.find(".cpp:"); at != std::string::npos; at = s.find(".cpp:", at + 1)) {
        size_t end = at + 5;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end > at + 5 && end < s.size() && s[end] == ']') s.replace(at + 5, end - at - 5, "N");
    }
    return s;
}

const char* const kBanner =
    "\n\n"
    "DATE --- Velmorit application framework 0.85\n"
    "DATE --- started : DATE\n"
    "DATE --- application : prog\n\n";

// The processor's extension words, written unstamped behind the banner: machine-specific, so
// checked for their shape (the set words in their fixed order, or the text for none).
bool is_extensions_line(const std::string& line) {
    if (line == "instruction set extensions not found.\n") return true;
    size_t at = 0;
    for (const char* word : {"[mmx] ", "[mmx2] ", "[sse] ", "[sse2] ", "[sse3] ", "[3dnow] ", "[3dnowext]"})
        if (line.compare(at, std::strlen(word), word) == 0) at += std::strlen(word);
    return at > 0 && line.compare(at, std::string::npos, "\n") == 0;
}

// Removes the line that begins at `at` from the text and returns it with its line end.
std::string cut_line(std::string& text, size_t at) {
    if (at >= text.size()) return "";
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    text.erase(at, end - at);
    return line;
}

const char* const kDoubleRelease =
    "\n!!! Already released or corrupted memory area: 0xADDR\n!!!  - data: 0x00000000\n"
    "!!!  - SYS_MemFree position: [log_test.cpp:N]\n!!!  - SYS_MemGet info: ''\n\n";

int scenario() {
    SYS_LogLevel(1, "[t][%s:%d:%s()] warn\n", SYS_HERE);
    SYS_LogLevel(3, "[t][%s:%d:%s()] error\n", SYS_HERE);
    SYS_LogLevel(9, "[t] level nine writes as two\n");
    SYS_LogLevel(0, "[t] level zero needs debug-all\n");
    SYS_Log(0, "unstamped\n");
    SYS_Log(1, "%s\n", std::string(5000, 'x').c_str());
    void* p = SYS_MemGet(10, "twice");
    void* q = p;
    SYS_MemFree(&p, __FILE_NAME__, __LINE__);
    EXPECT_EQ(p, nullptr);
    SYS_MemFree(&q, __FILE_NAME__, __LINE__);
    if (q == nullptr) return 3;  // a bad release leaves the pointer alone
    SYS_MemGet(7, "leaky");
    stop();
    return 0;
}

TEST(LogLifecycle, FullSessionWithStampsReportsAndMemoryList) {
    auto r = run_child([] {
        start({"prog", "-c", "-debug-ts", "-debug-memleak", "-mf", "r.txt"});
        return scenario();
    });
    ASSERT_EQ(r.exit_code, 0);
    std::string expect = std::string(kBanner) +
                         "DATE [wrn][t][F:L:f()] warn\n"
                         "DATE [err][t][F:L:f()] error\n"
                         "DATE [t] level nine writes as two\n"
                         "unstamped\n"
                         "DATE " +
                         std::string(4094, 'x') + kDoubleRelease + "DATE \n--- End of log.\n\n";
    for (std::string log : {r.file("debug.log"), r.out}) {  // "c" copies every line to standard output
        log = mask_all(log);
        std::string extensions = cut_line(log, std::strlen(kBanner));
        EXPECT_TRUE(is_extensions_line(extensions)) << extensions;
        EXPECT_EQ(log, expect);
    }
    EXPECT_EQ(mask_all(r.file("r.txt")),
              "\n--- Velmorit memory manager\n--- started : DATE\n\nUnreleased memory:\n\n"
              "[log_test.cpp:N] leaky -> 7 bytes\n"
              "[mem.cpp:N] StrDup: r.txt -> 6 bytes\n"
              "\n\nTotal: 13 bytes\n---\n");
}

TEST(LogLifecycle, DoubleReleaseEndsTheProgramWithDfree) {
    auto r = run_child([] {
        start({"prog", "-v", "-debug-dfree"});
        scenario();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 1);
    std::string log = mask_all(r.file("debug.log"));
    EXPECT_NE(log.find(kDoubleRelease), std::string::npos) << log;
    EXPECT_EQ(log.find("End of log"), std::string::npos);
    EXPECT_EQ(r.out, "");  // "v" writes only the file
}

TEST(LogLifecycle, SilentWithoutVOrC) {
    auto r = run_child([] {
        vxtest::write_file("debug.log", "old\n");
        start({"prog", "-debug-ts", "-debug-memleak"});
        SYS_Log(1, "nothing\n");
        SYS_LogLevel(2, "nothing\n");
        stop();
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("debug.log"), "old\n");  // neither written nor removed
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.has_file("debug.memleaks"));  // the memory report does not depend on the log
    EXPECT_NE(r.file("debug.memleaks").find("No memory allocated.\n\n\nTotal: 0 bytes\n---\n"),
              std::string::npos);
}

TEST(LogLifecycle, PathsAppendAndModuleLevels) {
    auto r = run_child([] {
        vxtest::write_file("other.log", "old\n");
        start({"prog", "-v", "-debug-log", vxtest::here("other.log"), "-debug-append", "-debug-all"});
        SYS_LogLevel(0, "zero with debug-all\n");
        SYS_LogSetFile("third.log");
        SYS_LogText("to the third\n");
        stop();
        SYS_LogText("after done\n");
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    std::string other = mask(r.file("other.log"));
    EXPECT_EQ(other.rfind("old\n\n\n--- Velmorit", 0), 0u) << other;  // appended behind the old content
    EXPECT_NE(other.find("zero with debug-all\n"), std::string::npos);
    EXPECT_EQ(r.file("third.log"), "to the third\n\n--- End of log.\n\n");
    EXPECT_FALSE(r.has_file("debug.log"));
}

// The program's directory, where a relative log path is taken.
std::string program_dir() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/'));
}

// A relative path (here the default, as "debug-log" has no value) is taken in the program's
// directory at start-up: the file of that name where the program was started stays as it was.
TEST(LogLifecycle, RelativePathIsTakenInTheProgramsDirectory) {
    const std::string log = program_dir() + "/debug.log";
    vxtest::write_file(log, "old\n");
    auto r = run_child([] {
        vxtest::write_file("debug.log", "keep\n");
        start({"prog", "-v", "-debug-log"});
        SYS_LogText("a line\n");
        stop();
        return 0;
    });
    EXPECT_EQ(r.file("debug.log"), "keep\n");
    std::string written = mask(vxtest::read_file(log));
    EXPECT_EQ(written.rfind("\n\n--- Velmorit", 0), 0u) << written;  // emptied first
    EXPECT_NE(written.find("a line\n"), std::string::npos) << written;

    r = run_child([] {
        SYS_LogSetFlags(SYS_LOG_ON);
        SYS_LogInit();  // no arguments at all: an empty program name
        SYS_LogDone();
        return 0;
    });
    EXPECT_NE(vxtest::read_file(log).find("--- application : \n\n"), std::string::npos);
    EXPECT_FALSE(r.has_file("debug.log"));
    unlink(log.c_str());
}

TEST(LogError, CodesAndCallback) {
    static int calls;
    static int32_t seen_code;
    calls = 0;
    SYS_SetError(12);
    EXPECT_EQ(SYS_GetError(), 12);
    EXPECT_EQ(SYS_GetError(), 0);  // read once
    errCallback_t cb = [](int32_t code, const char*) -> int32_t {
        ++calls;
        seen_code = code;
        return 0;
    };
    EXPECT_EQ(SYS_SetErrorCallback(cb), cb);
    SYS_SetErrorPath(11, nullptr);  // no path: only the code
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(SYS_GetError(), 11);
    SYS_SetErrorPath(1, "x.tga");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_code, 1);
    SYS_SetErrorCallback(nullptr);
    SYS_SetErrorPath(2, "x.tga");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(SYS_GetError(), 2);
    EXPECT_EQ(SYS_LogSetFile(nullptr), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

// Two threads allocate and release while a third writes lines; every allocation also writes
// its own line ("debug-memalloc"), which must not wait on the log lock it would hold.
TEST(LogLifecycle, ThreadsAllocateWhileLoggingWithMemalloc) {
    auto r = run_child(
        [] {
            start({"prog", "-v", "-debug-memalloc"});
            int32_t before = sys_mem_live_count();
            auto churn = [] {
                for (int i = 0; i < 1500; ++i) {
                    void* p = SYS_MemGet(16 + i % 64, "churn");
                    SYS_MEM_FREE(p);
                }
            };
            std::thread a(churn), b(churn);
            std::thread logger([] {
                for (int i = 0; i < 500; ++i) SYS_LogLevel(2, "[t] line %d\n", i);
            });
            a.join();
            b.join();
            logger.join();
            int32_t live = sys_mem_live_count();
            stop();
            return live == before ? 0 : 10;
        },
        120);
    EXPECT_EQ(r.exit_code, 0) << "128 + 9 means it timed out";
    std::string log = r.file("debug.log");
    size_t allocated = 0;
    for (size_t at = log.find("allocated: 0x"); at != std::string::npos;
         at = log.find("allocated: 0x", at + 1))
        ++allocated;
    EXPECT_GE(allocated, 3000u);
    EXPECT_NE(log.find("[t] line 499\n"), std::string::npos);
    EXPECT_NE(log.find("'[log_test.cpp:"), std::string::npos);
}

}  // namespace

namespace {

// A log path in a folder that does not exist: one line on standard error names the path and the
// reason, however many lines are asked for, and the run goes on.
TEST(LogLifecycle, UnwritableLogPathIsNamedOnce) {
    auto r = run_child([] {
        if (!std::freopen("stderr.txt", "w", stderr)) return 90;
        start({"prog", "-v", "-debug-log", vxtest::here("missing/x.log")});
        SYS_LogText("a line\n");
        SYS_LogText("another\n");
        stop();
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("stderr.txt"),
              "Log file " + r.dir + "/missing/x.log cannot be opened: No such file or directory.\n");
    EXPECT_FALSE(r.has_file("missing"));
}

}  // namespace

namespace {

// The log's name is a FIFO, a folder, a device or a socket, by default ("debug.log"), named
// with "debug-log" or set by SYS_LogSetFile once the log runs, with and without "debug-append":
// the log is named once on standard error as one that cannot be opened, whatever lies there
// stays, and the run goes on to its end with every line copied to standard output, however many
// lines it writes.
TEST(LogLifecycle, ALogNameThatIsNoRegularFileIsNamedAndTheRunGoesOn) {
    enum Name { kDefault, kSwitch, kSetLater };
    const char* const name_text[] = {"debug.log", "-debug-log", "SYS_LogSetFile"};
    for (vxtest::NotAFile kind : vxtest::kEveryNotAFile)
        for (Name name : {kDefault, kSwitch, kSetLater})
            for (bool append : {false, true}) {
                SCOPED_TRACE(::testing::Message() << vxtest::name_of(kind) << ", " << name_text[name]
                                                  << (append ? ", -debug-append" : ""));
                const bool named = name != kDefault;
                const std::string dir = vxtest::temp_dir();
                const std::string path = named ? dir + "/named.log" : dir + "/debug.log";
                pid_t holder = -1;
                if (!vxtest::make_not_a_file(path, kind, holder)) {
                    std::printf("%s: cannot be made here\n", vxtest::name_of(kind));
                    continue;
                }
                auto r = run_child(
                    [&] {
                        if (chdir(dir.c_str()) != 0 || !std::freopen("stderr.txt", "w", stderr)) return 90;
                        // The default name lies in the program's folder: this child sees the
                        // temporary folder there, in a mount namespace of its own.
                        if (!named &&
                            (unshare(CLONE_NEWNS) != 0 ||
                             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                             mount(dir.c_str(), program_dir().c_str(), nullptr, MS_BIND, nullptr) != 0))
                            return 77;
                        std::vector<std::string> args = {"prog", "-c"};
                        if (name == kSwitch) args.insert(args.end(), {"-debug-log", path});
                        if (name == kSetLater) args.insert(args.end(), {"-debug-log", dir + "/first.log"});
                        if (append) args.push_back("-debug-append");
                        std::vector<char*> argv;
                        for (auto& a : args) argv.push_back(a.data());
                        SYS_CfgAddArgs(static_cast<int32_t>(argv.size()), argv.data());
                        SYS_LogInit();
                        SYS_MemInit();
                        if (name == kSetLater) SYS_LogSetFile(path.c_str());
                        const std::string line(199, 'l');
                        for (int i = 0; i < 1000; ++i) SYS_LogLevel(2, "%d %s\n", i, line.c_str());
                        stop();
                        return 0;
                    },
                    20);
                vxtest::release_holder(holder);
                if (r.exit_code == 77) {
                    std::printf("no mount namespace here: the default name is not tried\n");
                    vxtest::run_command("rm -rf '" + dir + "'");
                    continue;
                }
                EXPECT_EQ(r.exit_code, 0) << "128 + 9 means it waited on the log";
                const char* why = kind == vxtest::NotAFile::kFolder ? "Is a directory" : "not a regular file";
                EXPECT_EQ(vxtest::read_file(dir + "/stderr.txt"),
                          "Log file " + (named ? path : program_dir() + "/debug.log") +
                              " cannot be opened: " + why + ".\n");
                EXPECT_NE(r.out.find("999 " + std::string(199, 'l') + "\n"), std::string::npos);
                EXPECT_NE(r.out.find("--- End of log."), std::string::npos);
                EXPECT_EQ(vxtest::type_at(path), vxtest::type_of(kind));
                vxtest::run_command("rm -rf '" + dir + "'");
            }
}

// The log's writes fail part way through the run: on a full disk and at the file-size limit
// (its signal ignored), with and without "debug-append". The first line that cannot be written
// is named once on standard error, the run goes on to its end, and what reached the file is the
// start of the log. On a full disk every line is copied to standard output as well; at the limit,
// which standard output's file meets too, the log is the only copy.
TEST(LogLifecycle, ALogThatCannotBeWrittenIsNamedOnceAndTheRunGoesOn) {
    struct Case {
        const char* what;
        const char* why;
        bool append;
        bool signal_default = false;  // SIGXFSZ at its default, the program's signals taken
    };
    const Case cases[] = {
        {"full disk", "No space left on device", false},
        {"full disk", "No space left on device", true},
        {"file-size limit", "File too large", false},
        {"file-size limit", "File too large", true},
        {"file-size limit, SIGXFSZ at its default", "File too large", false, true},
        {"file-size limit, SIGXFSZ at its default", "File too large", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << (c.append ? ", -debug-append" : ""));
        const bool full_disk = c.why[0] == 'N';
        auto r = run_child(
            [&c, full_disk] {
                if (!std::freopen("stderr.txt", "w", stderr) || mkdir("full", 0755) != 0) return 90;
                if (full_disk) {
                    if (unshare(CLONE_NEWNS) != 0 ||
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        mount("tiny", "full", "tmpfs", 0, "size=16k") != 0)
                        return 77;
                } else {
                    std::signal(SIGXFSZ, c.signal_default ? SIG_DFL : SIG_IGN);
                    if (c.signal_default) sys_exit_on_signals();
                    rlimit limit{16384, 16384};
                    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
                }
                std::vector<std::string> args = {"prog", full_disk ? "-c" : "-v", "-debug-log",
                                                 vxtest::here("full/x.log")};
                if (c.append) args.push_back("-debug-append");
                start(args);
                const std::string line(199, 'l');
                for (int i = 0; i < 1000; ++i) SYS_LogLevel(2, "%d %s\n", i, line.c_str());
                stop();
                // The tiny file system is this child's own: what reached the file is kept beside it.
                if (full_disk) vxtest::write_file("logged.txt", vxtest::read_file("full/x.log"));
                return 0;
            },
            20);
        if (r.exit_code == 77) {
            std::printf("%s: not usable here\n", c.what);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.file("stderr.txt"),
                  "Log file " + r.dir + "/full/x.log cannot be written: " + c.why + ".\n");
        std::string logged = r.file(full_disk ? "logged.txt" : "full/x.log");
        EXPECT_GT(logged.size(), 0u);
        if (full_disk) {
            EXPECT_NE(r.out.find("999 " + std::string(199, 'l') + "\n"), std::string::npos);
            EXPECT_NE(r.out.find("--- End of log."), std::string::npos);
            EXPECT_EQ(r.out.compare(0, logged.size(), logged), 0);
        } else {
            EXPECT_EQ(logged.size(), 16384u);
            EXPECT_EQ(mask(logged).rfind("\n\n--- Velmorit application framework 0.85\n", 0), 0u);
        }
    }
}

}  // namespace

namespace {

// The file-size limit lands inside a line: the part that fits is written, and that very line is
// named on standard error as one that cannot be written, at once, not the line after it.
TEST(LogLifecycle, ALineCutShortByTheLimitIsNamedAtOnce) {
    auto r = run_child([] {
        if (!std::freopen("stderr.txt", "w", stderr)) return 90;
        std::signal(SIGXFSZ, SIG_IGN);
        start({"prog", "-v", "-debug-log", vxtest::here("x.log")});
        SYS_LogLevel(2, "before\n");
        struct stat st {};
        if (stat("x.log", &st) != 0) return 91;
        rlimit limit{static_cast<rlim_t>(st.st_size) + 50, static_cast<rlim_t>(st.st_size) + 50};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
        SYS_LogLevel(2, "cut %s\n", std::string(199, 'l').c_str());
        std::fflush(stderr);
        std::string told = vxtest::read_file("stderr.txt");
        SYS_LogLevel(2, "after\n");
        stop();
        vxtest::write_file("told.txt", told);
        return 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "no file-size limit here";
    ASSERT_EQ(r.exit_code, 0);
    const std::string line = "Log file " + r.dir + "/x.log cannot be written: File too large.\n";
    EXPECT_EQ(r.file("told.txt"), line);
    EXPECT_EQ(r.file("stderr.txt"), line);
    std::string logged = r.file("x.log");
    EXPECT_EQ(logged.substr(logged.size() - 57), "before\ncut " + std::string(46, 'l'));
}

// A link at the log's name is removed at the start, never followed: the file it leads to keeps
// what it held, no file is made where a dangling one leads, and the log is a file of its own.
TEST(LogLifecycle, ALinkAtTheLogsNameIsRemovedAtTheStart) {
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        auto r = run_child([dangling] {
            if (!std::freopen("stderr.txt", "w", stderr)) return 90;
            if (!dangling) vxtest::write_file("target.txt", "a user's file\n");
            if (symlink(vxtest::here("target.txt").c_str(), "x.log") != 0) return 91;
            start({"prog", "-v", "-debug-log", vxtest::here("x.log")});
            SYS_LogLevel(2, "a line\n");
            stop();
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.file("stderr.txt"), "");
        struct stat st {};
        ASSERT_EQ(lstat((r.dir + "/x.log").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        std::string log = r.file("x.log");
        EXPECT_EQ(mask(log).rfind("\n\n--- Velmorit application framework 0.85\n", 0), 0u) << log;
        EXPECT_NE(log.find("a line\n"), std::string::npos) << log;
        EXPECT_EQ(r.has_file("target.txt"), !dangling);
        if (!dangling) {
            EXPECT_EQ(r.file("target.txt"), "a user's file\n");
        }
    }
}

}  // namespace
