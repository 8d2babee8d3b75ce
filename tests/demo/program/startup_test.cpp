// The whole start: every module's start-up in order, then the registry's start-up routines, as
// the main body runs them.
#include "demo/program/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/modules.h"
#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"
#include "framework/graphics/WM.h"
#include "tests/demo/modules/logging.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// The program's start with logging to debug.log of the child's directory (named by its full
// path: the start-up moves to the program's directory).
[[noreturn]] void start_program(void (*main_body)()) {
    static std::string log_path = std::string(getcwd(nullptr, 0)) + "/debug.log";
    static char a0[] = "prog", a1[] = "-v", a2[] = "-debug-log";
    static char* argv[] = {a0, a1, a2, log_path.data(), nullptr};
    program_start(4, argv, nullptr, modules_init, main_body);
}

// The log from the registry's first line on, masked.
std::string registry_lines(const vxtest::ChildResult& r) {
    std::string log = r.file("debug.log");
    size_t at = log.find("[init] --- subsystems");
    return at == std::string::npos ? log : vxtest::mask(log.substr(at));
}

TEST(Modules, StartUpsRegisterTheFiveSlots) {
    auto r = vxtest::run_child([]() -> int {
        start_program([] {
            const SYS_TExitProcEntry* init = subsystem_init_table();
            const SYS_TExitProcEntry* leave = subsystem_exit_table();
            const char* const init_names[] = {"", "Window manager ...", "GL unit ...", "GLU unit ...",
                                              "Texture loader ..."};
            const char* const exit_names[] = {"Release base lib ...", "Uninit window manager ...",
                                              "Uninit GL unit ...", "Uninit GLU unit ...",
                                              "Uninit texture loader ..."};
            for (int slot = 0; slot < SYS_EXIT_SLOTS; ++slot) {
                bool want_init = slot >= 1 && slot <= 4, want_exit = slot <= 4;
                if ((init[slot].active != 0) != want_init || (leave[slot].active != 0) != want_exit)
                    runtime_halt(1);
                if (want_init && !(init[slot].name == init_names[slot])) runtime_halt(2);
                if (want_exit && !(leave[slot].name == exit_names[slot])) runtime_halt(3);
            }
        });
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Without a display the window manager cannot start: the message, every shut-down routine
// (slot 4 down to 0), the framework's shut-down, exit code 0.
TEST(Modules, NoDisplayEndsTheStartWithTheWindowManagerError) {
    auto r = vxtest::run_child([]() -> int {
        unsetenv("DISPLAY");
        start_program([] {
            subsystems_init();
            std::printf("not reached\n");
        });
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "WM initialization error.\n");
    std::string log = registry_lines(r);
    std::string head =
        "[init] --- subsystems\n[init] -------------------------\n[init] call : Window manager ...\n";
    std::string tail = std::string("WM initialization error.\n") + kExitLines + kEndOfLog;
    ASSERT_GE(log.size(), head.size() + tail.size()) << log;
    EXPECT_EQ(log.substr(0, head.size()), head);
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

using ModulesX11 = vxtest::XvfbTest;

// Under Xvfb with llvmpipe: the registry starts everything, and in the demo window's context the
// extension check reads the renderer and the limits and loads the extension entry points. Giving
// up with the context still live shuts down cleanly: libGL stays loaded under it.
TEST_F(ModulesX11, StartUpAndExtensionCheckInTheDemoWindow) {
    auto r = vxtest::run_child([]() -> int {
        start_program([] {
            subsystems_init();
            wm_window_t* window = wmCreateWindow(0, 0, 320, 200);
            if (!window || wmShowWindow(window) != 0) runtime_halt(10);
            glInitExt();
            std::printf("%d%d%d %d\n", gl_caps.dxt1, gl_caps.dxt3, gl_caps.dxt5,
                        gl_caps.max_texture_size > 0);
            fatal_error("Unable to create window.");
        });
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "111 1\nUnable to create window.\n");
    EXPECT_NE(r.file("debug.log").find("[exit] call : Uninit GL unit ...\n"), std::string::npos);
    EXPECT_NE(r.file("debug.log").find("\n--- End of log.\n"), std::string::npos);
    std::string log = registry_lines(r);
    EXPECT_NE(log.find("[init] call : Texture loader ...\n[init] --- end\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[gl] - renderer: llvmpipe"), std::string::npos) << log;
    EXPECT_NE(log.find("[gl]   - supported DXTC modes ("), std::string::npos) << log;
    EXPECT_NE(log.find(" DXT1 DXT3 DXT5\n"), std::string::npos) << log;
}

}  // namespace
