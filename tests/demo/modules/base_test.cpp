/*
 * Runs each check in a child process so that logging, global buffers and the changed working
 * directory stay out of other tests; each failed check returns its own nonzero code. The bridge
 * tests cover the shared text buffer, the cutting of log lines, tagged tracked blocks, and what
 * fatal_error prints before exiting. The base module test checks the program and home paths, the
 * working directory, and the first slots of the exit and init tables after base_unit_init.
 */
#include "demo/modules/base.h"
#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/demo/modules/logging.h"
#include "tests/support/child.h"

namespace {

TEST(Bridge, ConversionBufferGrowsOnlyWhenNeeded) {
    auto r = vxtest::run_child([] {
        const char* empty = unit_cstr("");
        // The tracked sizes here run 5, 15 and 25 for 0, 10 and 20 characters, so each buffer is
        // five bytes larger than its text.
        if (!empty || *empty || SYS_MemSize(empty) != 5) return 1;
        const char* ten = unit_cstr("0123456789");
        if (std::string(ten) != "0123456789") return 2;
        // The empty text made a buffer of capacity 0; ten characters need a new one.
        if (SYS_MemSize(ten) != 15) return 3;
        const char* twenty = unit_cstr("01234567890123456789");
        if (SYS_MemSize(twenty) != 25 || std::string(twenty) != "01234567890123456789") return 4;
        const char* five = unit_cstr("abcde");
        // Shorter text reuses the same buffer, and the final single live block shows that the
        // outgrown buffers were freed.
        if (five != twenty || std::string(five) != "abcde") return 5;
        return sys_mem_live_count() == 1 ? 0 : 6;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Bridge, LogLinesAreCutAt255WithTheirLineEnd) {
    auto r = vxtest::run_child([] {
        start_logging();
        unit_log(std::string(255, 'a').c_str());
        unit_log(std::string(254, 'b').c_str());
        unit_log_text("piece ");
        unit_log_text("by piece");
        unit_log("");
        return 0;
    });
    // The 255-character line has no room left for its line end, but the 254-character one does;
    // pieces from unit_log_text join without line ends until unit_log("") adds one.
    EXPECT_EQ(r.file("debug.log"), std::string(255, 'a') + std::string(254, 'b') + "\npiece by piece\n");
}

TEST(Bridge, TrackedBlocksCarryTheModulesTag) {
    auto r = vxtest::run_child([] {
        start_logging();
        int32_t live = sys_mem_live_count();
        char* block = static_cast<char*>(unit_mem_get(16, "Interface layers"));
        // A 16-byte request gives exactly 16 zeroed bytes, and a request for 0 gives null.
        if (!block || SYS_MemSize(block) != 16 || block[15] != 0) return 1;
        if (unit_mem_get(0, "nothing") != nullptr) return 2;
        // The tracking header sits directly before the returned block, which is where its label is
        // read.
        auto* header = reinterpret_cast<SYS_MemHeader_t*>(block - sizeof(SYS_MemHeader_t));
        std::printf("%s", header->label);
        unit_mem_free(block);
        // unit_mem_free is expected to clear the caller's pointer and release the block.
        return block == nullptr && sys_mem_live_count() == live ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[units:0] Interface layers");
}

TEST(Bridge, FatalErrorPrintsLogsAndShutsDown) {
    auto r = vxtest::run_child([]() -> int {
        start_logging();
        // fatal_error does not return, so the lambda has no return statement; the child's exit
        // code comes from the shutdown.
        fatal_error("WM initialization error.");
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "WM initialization error.\n");
    EXPECT_EQ(r.file("debug.log"),
              "WM initialization error.\n[exit] --- subsystems\n[exit]\n\n--- End of log.\n\n");
}

}  // namespace

namespace {

TEST(BaseModule, StartsTheFrameworkAndMovesToTheProgramDirectory) {
    auto r = vxtest::run_child([] {
        static char a0[] = "prog";
        static char* argv[] = {a0, nullptr};
        runtime_set_args(1, argv, nullptr);
        base_unit_init();
        char exe[4096] = {}, cwd[4096] = {};
        // readlink does not add a terminator, so the buffer is zeroed and one byte is kept free.
        if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0 || !getcwd(cwd, sizeof cwd)) return 1;
        std::string program_dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
        if (program_path.view() != program_dir + "/" || std::string(cwd) != program_dir) return 2;
        const char* home = std::getenv("HOME");
        if (home && home_path.view() != std::string(home) + "/") return 3;
        const SYS_TExitProcEntry& slot0 = subsystem_exit_table()[0];
        // After start, exit slot 0 must be active with its release name, and init slot 0 must be
        // inactive.
        if (!slot0.active || !(slot0.name == "Release base lib ...") || subsystem_init_table()[0].active) return 4;
        return cpu_info ? 0 : 5;
    });
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
