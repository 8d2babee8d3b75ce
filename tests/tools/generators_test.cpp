// What the generators say when they cannot start: the folder and the reason, their own name.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/child.h"

namespace {

struct Outcome {
    int code;
    std::string out;
};

// Runs the command; standard error joins standard output.
Outcome run(const std::string& command) {
    Outcome r{-1, ""};
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Generators, MissingDataFolderIsNamedWithTheReason) {
    std::string dir = vxtest::temp_dir();
    Outcome r =
        run(std::string(ASSETKIT_PATH) + " '" + dir + "/out' '" + dir + "/nodata' '" + VX_FONT_DIR + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "assetkit: cannot read the data folder " + dir + "/nodata: No such file or directory\n");
}

TEST(Generators, MusicUsageUsesItsOwnName) {
    Outcome r = run(VX_MUSIC_PATH);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "usage: vx_music OUTPUT.ogg\n");
}

}  // namespace
