/*
 * Tests of the framework's base start-up and shut-down. Each test runs its body in a child process
 * through expect_in_child and builds the argument list with Args. Most tests point the log at a
 * file, call SYS_BaseInit and then SYS_BaseDone, and afterwards inspect the child's log file or
 * output. Logs are passed through mask, so the expected text carries DATE and F:L:f() in place of
 * the start time and source positions.
 */
#include "framework/core/main.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/dl.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/core/thread.h"
#include "framework/core/time.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

using vxtest::expect_in_child;
using vxtest::mask;

namespace {

// Owns the argument strings so that the char pointers in argv stay valid for as long as the object
// lives; text must not grow after construction, or those pointers would dangle.
struct Args {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> list) : text(std::move(list)) {
        for (auto& a : text) argv.push_back(a.data());
    }
    int32_t argc() const { return static_cast<int32_t>(argv.size()); }
};

std::string program_dir() {
    // The buffer is zeroed and readlink may fill at most its size minus one, because readlink does
    // not add a terminator.
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return "";
    std::string path = exe;
    // Drops the last slash and the file name, e.g. "/opt/t/main_test" gives "/opt/t".
    return path.substr(0, path.rfind('/'));
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The -debug-base switch makes start-up log HOME and the program directory, each with a trailing
// slash added, as the last lines before the end marker.
TEST(Base, StartAndStopWithThePathLines) {
    auto r = expect_in_child([] {
        setenv("HOME", "/home/u", 1);
        Args args({"prog", "-v", "-debug-base"});
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_PCPU_t cpu = nullptr;
        EXPECT_EQ(SYS_BaseInit(nullptr, args.argc(), args.argv.data(), &cpu), 0);
        EXPECT_EQ(cpu, SYS_GetCPU());
        EXPECT_EQ(SYS_CfgGet("debug-base", SYS_CFG_FLAG), 1);
        EXPECT_EQ(SYS_BaseDone(), 0);
        EXPECT_EQ(sys_mem_live_count(), 0);
    });
    std::string log = mask(r.file("debug.log"));
    // rfind starting at 0 can only match at 0, so this checks that the log begins with the header.
    EXPECT_EQ(log.rfind("\n\n--- Velmorit application framework 0.85\n--- started : DATE\n"
                        "--- application : prog\n\n",
                        0),
              0u)
        << log;
    EXPECT_TRUE(ends_with(log,
                          "[base][F:L:f()] HOME: '/home/u/'\n"
                          "[base][F:L:f()] SYSTEM DIR: '" +
                              program_dir() +
                              "/'\n"
                              "\n--- End of log.\n\n"))
        << log;
}

// With -v but without -debug-base, no [base] line is written.
TEST(Base, PathLinesNeedTheirSwitch) {
    auto r = expect_in_child([] {
        Args args({"prog", "-v"});
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_BaseInit(nullptr, args.argc(), args.argv.data(), nullptr);
        SYS_BaseDone();
    });
    EXPECT_EQ(r.file("debug.log").find("[base]"), std::string::npos);
}

// With no arguments, no configuration entry is made and no log or output appears, yet a CPU handle
// is still set up.
TEST(Base, WithoutArgumentsNothingIsLogged) {
    auto r = expect_in_child([] {
        EXPECT_EQ(SYS_BaseInit(nullptr, 0, nullptr, nullptr), 0);
        EXPECT_EQ(sys_cfg_count(), 0);
        EXPECT_EQ(SYS_CfgGet("v", SYS_CFG_FLAG), 0);
        EXPECT_NE(SYS_GetCPU(), nullptr);
        SYS_BaseDone();
    });
    EXPECT_FALSE(r.has_file("debug.log"));
    EXPECT_EQ(r.out, "");
}

// The handle given to SYS_BaseInit is registered under "Base" as the only entry of the library
// list.
TEST(Base, ProgramHandleIsTheLibraryBase) {
    expect_in_child([] {
        void* self = dlopen(nullptr, RTLD_LAZY);
        ASSERT_NE(self, nullptr);
        Args args({"prog"});
        SYS_BaseInit(self, args.argc(), args.argv.data(), nullptr);
        EXPECT_EQ(SYS_DlOpen("Base"), self);
        ASSERT_NE(SYS_DlGetList(), nullptr);
        EXPECT_STREQ(SYS_DlGetList()->name, "Base");
        EXPECT_EQ(SYS_DlGetList()->next, nullptr);  // nothing was loaded
        SYS_BaseDone();
    });
}

// Works on tracked memory and the log until asked to stop, like the music player.
void player(void*) {
    SYS_Thread_p self = SYS_ThreadSelf();
    // Every pass frees what it got, so when the loop stops, the live count depends only on the
    // final string.
    while (!SYS_ThreadExit(self)) {
        void* block = SYS_MemGet(64, "player block");
        SYS_LogLevel(2, "[vss][%s:%d:%s()] tick\n", SYS_HERE);
        SYS_MEM_FREE(block);
    }
    char* text = SYS_StrDup("stop");
    SYS_LogLevel(2, "[vss][%s:%d:%s()] %s playing...\n", SYS_HERE, text);
    SYS_MEM_FREE(text);
    SYS_ThreadExit(nullptr);
}

// SYS_BaseDone must report the unterminated thread and let it write its last line before the log
// ends and the memory counts are checked.
TEST(Base, DoneStopsAPlayingThreadBeforeReleasingState) {
    auto r = expect_in_child([] {
        Args args({"prog", "-v"});
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_BaseInit(nullptr, args.argc(), args.argv.data(), nullptr);
        ASSERT_NE(SYS_ThreadCreate(player, nullptr, SYS_THREAD_PRIORITY_MAX, "VSS Music Player"), nullptr);
        // Gives the player time to run some ticks before shut-down.
        SYS_Sleep(60);
        SYS_BaseDone();
        EXPECT_EQ(sys_mem_live_count(), 0);
    });
    std::string log = mask(r.file("debug.log"));
    size_t unterminated = log.find("[thread][F:L:f()] !!! Unterminated thread: \"VSS Music Player\"\n");
    size_t stopped = log.find("[vss][F:L:f()] stop playing...\n");
    size_t end = log.find("\n--- End of log.\n\n");
    ASSERT_NE(unterminated, std::string::npos) << log;
    EXPECT_LT(unterminated, stopped) << log;
    EXPECT_LT(stopped, end) << log;
    EXPECT_TRUE(ends_with(log, "\n--- End of log.\n\n")) << log;  // nothing after the end
}

}  // namespace
