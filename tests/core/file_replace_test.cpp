// Several files replaced as one: a rename that fails part-way puts back the files already
// replaced, so the set is all old or all new.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/core/file-replace.h"
#include "tests/core/core_helpers.h"

namespace {

TEST(ReplaceTogether, AllOldOrAllNew) {
    struct Case {
        const char* what;
        bool first_exists;
        bool second_becomes_folder;  // after the temporary files are made: its rename fails
    } cases[] = {
        {"both replaced", true, false},
        {"a new first file", false, false},
        {"second rename fails", true, true},
        {"second rename fails, first file new", false, true},
    };
    for (const auto& c : cases) {
        std::string dir = vxtest::temp_dir();
        std::string a = dir + "/a.txt", b = dir + "/b.txt";
        if (c.first_exists) vxtest::write_file(a, "old a");
        vxtest::write_file(b, "old b");
        SysReplacement first, second;
        ASSERT_EQ(first.open(a.c_str()), 0) << c.what;
        ASSERT_EQ(second.open(b.c_str()), 0) << c.what;
        ASSERT_EQ(first.write("new a", 5), 0) << c.what;
        ASSERT_EQ(second.write("new b", 5), 0) << c.what;
        if (c.second_becomes_folder) {
            ASSERT_EQ(unlink(b.c_str()), 0);
            ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
            vxtest::write_file(b + "/inside", "x");
        }
        SysReplacement* set[] = {&first, &second};
        std::string reason;
        int rc = sys_replace_together(set, 2, &reason);
        std::vector<std::string> names = {"a.txt", "b.txt"};
        if (c.second_becomes_folder) {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_NE(reason.find("b.txt: cannot rename over the file"), std::string::npos)
                << c.what << ": " << reason;
            EXPECT_EQ(vxtest::read_file(a), c.first_exists ? "old a" : "") << c.what;
            if (!c.first_exists) names.erase(names.begin());
        } else {
            EXPECT_EQ(rc, 0) << c.what << ": " << reason;
            EXPECT_EQ(vxtest::read_file(a), "new a") << c.what;
            EXPECT_EQ(vxtest::read_file(b), "new b") << c.what;
        }
        EXPECT_EQ(vxtest::names_in(dir), names) << c.what;  // no temporary file, no second name
    }
}

}  // namespace
