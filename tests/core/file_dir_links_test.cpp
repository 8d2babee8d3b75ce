// A mounted directory whose folders are reached through many links: each folder is listed once,
// under the first name the walk meets it by, and its other names are aliases of that one; so a
// small folder gives a small listing whatever its links, and every name that leads below the root
// through them is still served.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framework/core/file-dir.h"
#include "framework/core/file.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

using vxtest::expect_in_child;
using vxtest::LinkTree;

namespace {

std::string read_all(const std::string& name) {
    SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
    if (!f) return "<none " + std::to_string(SYS_GetError()) + ">";
    std::string text(64, '\0');
    int32_t n = SYS_FileRead(f, text.data(), 64);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    SYS_FileClose(f);
    return text;
}

// "<part>/" level times, then "x.txt".
std::string through(const std::vector<std::string>& parts) {
    std::string name;
    for (const std::string& part : parts) name += part + "/";
    return name + "x.txt";
}

// Folders of 4 to 7 levels of 10 links each (before, 6 levels took minutes and 7 did not end):
// the listing holds one name per file and one alias per link, and names through the links, the
// real ones and mixes of both are served with the file they lead to.
TEST(FileDirLinks, AFolderOfLinksIsListedOnceAndServedByEveryName) {
    const int links = 10;
    for (LinkTree shape : {LinkTree::kBelow, LinkTree::kBeside})
        for (int levels = 4; levels <= 7; ++levels) {
            SCOPED_TRACE(::testing::Message()
                         << (shape == LinkTree::kBelow ? "below" : "beside") << ", " << levels << " levels");
            expect_in_child(
                [&] {
                    ASSERT_EQ(mkdir("data", 0755), 0);
                    ASSERT_TRUE(vxtest::make_link_tree("data", levels, links, shape));
                    SYS_DirPack_t pack{};
                    ASSERT_EQ(SYS_FileMapDir("data", "data", &pack), 0);
                    EXPECT_EQ(pack.count, levels + 1);
                    EXPECT_EQ(pack.alias_count, levels * links);

                    ASSERT_EQ(SYS_FilePackOpen("data"), 0);
                    struct Name {
                        std::string name;
                        int level;  // of the file it leads to; -1 when it leads nowhere
                    };
                    std::vector<Name> names;
                    std::vector<std::string> first(levels, "l0"), last(levels, "l9"), mixed;
                    for (int level = 0; level < levels; ++level)
                        mixed.push_back(level % 2 ? "l" + std::to_string(level) : "n");
                    if (shape == LinkTree::kBelow) {
                        names = {{"x.txt", 0},
                                 {through(first), levels},
                                 {through(last), levels},
                                 {through(std::vector<std::string>(levels, "n")), levels},
                                 {through(mixed), levels},
                                 {"n/l5/x.txt", 2},
                                 {"l3/nothing.txt", -1},
                                 {"l3/l10/x.txt", -1},
                                 {"n/N/x.txt", -1}};
                    } else {
                        last.insert(last.begin(), "f0");
                        names = {{"f0/x.txt", 0},
                                 {through(last), levels},
                                 {"f" + std::to_string(levels) + "/x.txt", levels},
                                 {"f2/l7/x.txt", 3},
                                 {"f1/l0/l1/l2/x.txt", 4},
                                 {"f0/l0/nothing.txt", -1},
                                 {"x.txt", -1}};
                    }
                    for (const Name& n : names) {
                        EXPECT_EQ(SYS_FileExists(n.name.c_str()), n.level < 0 ? -1 : 0) << n.name;
                        if (n.level >= 0) {
                            EXPECT_EQ(read_all(n.name), std::to_string(n.level)) << n.name;
                        }
                    }
                },
                120);
        }
}

}  // namespace
