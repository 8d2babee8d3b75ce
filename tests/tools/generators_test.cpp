// What the generators say when they cannot start: the folder and the reason, their own name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/child.h"

namespace {

// Runs the command; standard error joins standard output.
vxtest::CommandResult run(const std::string& command) { return vxtest::run_command(command + " 2>&1"); }

TEST(Generators, MissingDataFolderIsNamedWithTheReason) {
    std::string dir = vxtest::temp_dir();
    vxtest::CommandResult r =
        run(std::string(ASSETKIT_PATH) + " '" + dir + "/out' '" + dir + "/nodata' '" + VX_FONT_DIR + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "assetkit: cannot read the data folder " + dir + "/nodata: No such file or directory\n");
}

TEST(Generators, MusicUsageUsesItsOwnName) {
    vxtest::CommandResult r = run(VX_MUSIC_PATH);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "usage: vx_music OUTPUT.ogg\n");
}

}  // namespace
