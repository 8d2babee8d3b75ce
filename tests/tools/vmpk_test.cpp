#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/child.h"

namespace {

struct ToolRun {
    int code;
    std::string out;
};

// Runs vmpk with the given arguments; standard error joins standard output.
ToolRun vmpk(const std::string& args) {
    ToolRun r{-1, ""};
    FILE* p = popen((std::string(VMPK_PATH) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Vmpk, BuildThenList) {
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/sub").c_str(), 0755), 0);
    vxtest::write_file(dir + "/data/a.txt", "hello\n");
    vxtest::write_file(dir + "/data/sub/z.bin", std::string(5000, '\0'));
    vxtest::write_file(dir + "/data/empty", "");
    ToolRun built = vmpk("build '" + dir + "/data' '" + dir + "/out.dat'");
    ASSERT_EQ(built.code, 0) << built.out;
    ToolRun listed = vmpk("list '" + dir + "/out.dat'");
    ASSERT_EQ(listed.code, 0) << listed.out;
    std::string z_stored = listed.out.substr(listed.out.rfind('\n', listed.out.size() - 2) + 12, 10);
    EXPECT_EQ(listed.out,
              "         6          6 raw a.txt\n"
              "         0          0 raw empty\n"
              "      5000 " + z_stored + " z   sub/z.bin\n");
}

TEST(Vmpk, FailuresAndUsage) {
    std::string dir = vxtest::temp_dir();
    vxtest::write_file(dir + "/plain.txt", "not a pack at all");
    struct Case {
        std::string args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"", 2, "usage: vmpk build"},
        {"list", 2, "usage:"},
        {"pack a b", 2, "usage:"},
        {"list '" + dir + "/plain.txt'", 1, "no VMPK header"},
        {"list '" + dir + "/missing.dat'", 1, "cannot read"},
        {"build '" + dir + "/missing' '" + dir + "/o.dat'", 1, "cannot read the directory"},
    };
    for (const auto& c : cases) {
        ToolRun r = vmpk(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST(Vmpk, BuildSaysWhichFilesItSkipped) {
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    vxtest::write_file(dir + "/data/a.txt", "hello\n");
    vxtest::write_file(dir + "/secret.txt", "outside\n");
    ASSERT_EQ(symlink("../secret.txt", (dir + "/data/out.txt").c_str()), 0);
    ToolRun built = vmpk("build '" + dir + "/data' '" + dir + "/out.dat'");
    EXPECT_EQ(built.code, 0);
    EXPECT_EQ(built.out, "vmpk: skipped out.txt: link out of the folder\n");
    ToolRun listed = vmpk("list '" + dir + "/out.dat'");
    EXPECT_EQ(listed.out, "         6          6 raw a.txt\n");
}

}  // namespace
