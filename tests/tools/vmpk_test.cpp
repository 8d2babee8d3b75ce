#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"

namespace {

using ToolRun = vxtest::CommandResult;

// Runs vmpk with the given arguments; standard error joins standard output unless it is dropped.
ToolRun vmpk(const std::string& args, bool with_errors = true) {
    return vxtest::run_command(std::string(VMPK_PATH) + " " + args + (with_errors ? " 2>&1" : " 2>/dev/null"));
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
              "      5000 " +
                  z_stored + " z   sub/z.bin\n");
}

TEST(Vmpk, FailuresAndUsage) {
    std::string dir = vxtest::temp_dir();
    vxtest::write_file(dir + "/plain.txt", "not a pack at all");
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    vxtest::write_file(dir + "/data/a.txt", "a");
    struct Case {
        std::string args;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {"", 2, "usage: vmpk build"},
        {"list", 2, "usage:"},
        {"pack a b", 2, "usage:"},
        {"extract '" + dir + "/plain.txt'", 2, "vmpk extract <pack> <dir>"},
        {"list '" + dir + "/plain.txt'", 1, "no VMPK header"},
        {"list '" + dir + "/missing.dat'", 1, dir + "/missing.dat: cannot read: No such file or directory"},
        {"extract '" + dir + "/missing.dat' x", 1,
         dir + "/missing.dat: cannot read: No such file or directory"},
        {"build '" + dir + "/missing' '" + dir + "/o.dat'", 1,
         dir + "/missing: cannot read the folder: No such file or directory"},
        {"build '" + dir + "/empty' '" + dir + "/o.dat'", 1, dir + "/empty: no files to pack"},
        // An output that cannot be written names the system's reason.
        {"build '" + dir + "/data' '" + dir + "/no/o.dat'", 1, ": No such file or directory"},
    };
    for (const auto& c : cases) {
        ToolRun r = vmpk(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
    EXPECT_FALSE(vxtest::read_file(dir + "/o.dat").size());
}

TEST(Vmpk, HelpGoesToStandardOutput) {
    for (const char* args : {"--help", "-h"}) {
        ToolRun r = vmpk(args, false);
        EXPECT_EQ(r.code, 0) << args;
        EXPECT_EQ(r.out.rfind("usage: vmpk build <dir> <out.dat>", 0), 0u) << args << ": " << r.out;
        EXPECT_NE(r.out.find("vmpk extract <pack> <dir>"), std::string::npos);
    }
}

// Extract, change nothing, build again: the same entries, byte for byte (the writer is
// deterministic, so the whole pack is the same), and the files are the originals.
TEST(Vmpk, ExtractThenBuildGivesTheSamePack) {
    std::string dir = vxtest::temp_dir();
    const std::pair<std::string, std::string> files[] = {
        {"cfg.xml", "<window/>\n"},
        {"empty", ""},
        {"sub/deeper/z.bin", std::string(5000, '\0')},
        {"sub/noise.raw", vxtest::noise(3000)},
    };
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/sub/deeper").c_str(), 0755), 0);
    for (const auto& [name, data] : files) vxtest::write_file(dir + "/data/" + name, data);
    ASSERT_EQ(vmpk("build '" + dir + "/data' '" + dir + "/one.dat'").code, 0);
    ToolRun extracted = vmpk("extract '" + dir + "/one.dat' '" + dir + "/out'");
    ASSERT_EQ(extracted.code, 0) << extracted.out;
    EXPECT_EQ(extracted.out, "");
    for (const auto& [name, data] : files) EXPECT_EQ(vxtest::read_file(dir + "/out/" + name), data) << name;
    ASSERT_EQ(vmpk("build '" + dir + "/out' '" + dir + "/two.dat'").code, 0);
    EXPECT_EQ(vmpk("list '" + dir + "/two.dat'").out, vmpk("list '" + dir + "/one.dat'").out);
    EXPECT_EQ(vxtest::read_file(dir + "/two.dat"), vxtest::read_file(dir + "/one.dat"));

    // A second extraction replaces the files in place.
    vxtest::write_file(dir + "/out/cfg.xml", "changed");
    ASSERT_EQ(vmpk("extract '" + dir + "/one.dat' '" + dir + "/out'").code, 0);
    EXPECT_EQ(vxtest::read_file(dir + "/out/cfg.xml"), "<window/>\n");
}

// A pack of the given entries, each stored raw.
std::string pack_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string data, catalog;
    for (const auto& [name, bytes] : entries) {
        catalog += vxtest::pack_record(static_cast<uint32_t>(bytes.size()),
                                       static_cast<uint32_t>(12 + data.size()), 0, name);
        data += bytes;
    }
    return "VMPK" + vxtest::u32(static_cast<uint32_t>(entries.size())) +
           vxtest::u32(static_cast<uint32_t>(12 + data.size())) + data + vxtest::z_block(catalog);
}

// Names that would lead out of the folder are refused before anything is written, and a link
// inside the folder is not followed.
TEST(Vmpk, ExtractRefusesNamesThatLeaveTheFolder) {
    std::string dir = vxtest::temp_dir();
    struct Case {
        std::string name;
        const char* says;
    };
    const Case cases[] = {
        {"../evil.txt", "refused: a name with a \"..\" part"},
        {"sub/../../evil.txt", "refused: a name with a \"..\" part"},
        {dir + "/evil.txt", "refused: an absolute name"},
        {"sub//evil.txt", "refused: a name with an empty or \".\" part"},
    };
    for (const auto& c : cases) {
        vxtest::write_file(dir + "/bad.dat", pack_of({{"fine.txt", "fine"}, {c.name, "evil"}}));
        ToolRun r = vmpk("extract '" + dir + "/bad.dat' '" + dir + "/out'");
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.out.find("\"" + c.name + "\" " + c.says), std::string::npos) << c.name << ": " << r.out;
        EXPECT_FALSE(vxtest::read_file(dir + "/evil.txt").size()) << c.name;
        EXPECT_FALSE(vxtest::read_file(dir + "/out/fine.txt").size()) << c.name;  // nothing written
    }

    std::string elsewhere = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/linked").c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/linked/sub").c_str()), 0);
    vxtest::write_file(dir + "/link.dat", pack_of({{"sub/evil.txt", "evil"}}));
    ToolRun r = vmpk("extract '" + dir + "/link.dat' '" + dir + "/linked'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(dir + "/linked/sub: a link, which extract does not follow"), std::string::npos)
        << r.out;
    EXPECT_FALSE(vxtest::read_file(elsewhere + "/evil.txt").size());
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
