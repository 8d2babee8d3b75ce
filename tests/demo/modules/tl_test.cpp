/*
 * Runs in a child process: it passes "-debug-tl" as program arguments, registers the texture
 * loader unit, and checks that slot 4 of the init and exit tables carries its names. It then
 * expects TX_VERBOSE to turn on only after the init proc runs, and a 6x4 dummy bitmap to survive a
 * TGA save and reload.
 */
#include "demo/modules/tl.h"

#include <gtest/gtest.h>

#include "demo/modules/subsystems.h"
#include "framework/core/cfg.h"
#include "tests/support/child.h"

namespace {

TEST(TextureLoaderBinding, RegistersSlotFourStartsTheLoaderAndLoadsAndSaves) {
    auto r = vxtest::run_child([] {
        static char a0[] = "prog", a1[] = "-debug-tl";
        static char* argv[] = {a0, a1};
        SYS_CfgAddArgs(2, argv);
        tl_unit_init();
        const SYS_TExitProcEntry& init = subsystem_init_table()[4];
        const SYS_TExitProcEntry& leave = subsystem_exit_table()[4];
        if (!(init.name == "Texture loader ...") || !(leave.name == "Uninit texture loader ...")) return 1;
        // Verbose must still be 0 here, so registration alone must not read the switches.
        if (tx_option(TX_VERBOSE) != 0) return 2;
        init.proc();  // txInit read the switches
        if (tx_option(TX_VERBOSE) != 1) return 3;

        txBitmap* image = txCreateDummy(0, 6, 4);
        if (!image || tl_save(image, "saved.tga", TX_FORMAT_TGA) != 0) return 4;
        txFree(&image);
        txBitmap* back = tl_load("saved.tga");
        if (!back || back->width != 6 || back->height != 4) return 5;
        txFree(&back);
        // Each failing check returns its own code; loading a file that does not exist must give
        // null.
        return tl_load("missing.tga") == nullptr ? 0 : 6;
    });
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
