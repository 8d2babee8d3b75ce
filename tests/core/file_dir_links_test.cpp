// A mounted directory whose folders are reached through many links: each folder is listed once,
// under the first name the walk meets it by, and each of its other names is an entry that leads
// there; so a small folder gives a small listing whatever its links, and every name that leads to
// a file below the root through them is still served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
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
                    // One entry per file, per folder and per link; each folder listed once.
                    const bool below = shape == LinkTree::kBelow;
                    EXPECT_EQ(pack.count, levels + 1);
                    EXPECT_EQ(pack.folder_count, below ? levels + 1 : levels + 2);
                    EXPECT_EQ(pack.entry_count,
                              (levels + 1) + (below ? levels : levels + 1) + levels * links);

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
                            EXPECT_EQ(vxtest::read_served(n.name), std::to_string(n.level)) << n.name;
                        }
                    }
                },
                120);
        }
}

}  // namespace

namespace {

// One thing a shape makes below "data": a file with its text, a link to its target, or, with
// neither, a folder.
struct Made {
    const char* path;
    const char* text;
    const char* link;
};

bool make(const std::string& root, const std::vector<Made>& made) {
    for (const Made& m : made) {
        std::string path = root + "/" + m.path;
        bool ok = m.text   ? (vxtest::write_file(path, m.text), access(path.c_str(), F_OK) == 0)
                  : m.link ? symlink(m.link, path.c_str()) == 0
                           : mkdir(path.c_str(), 0755) == 0;
        if (!ok) return false;
    }
    return true;
}

// Names through links to folders below the root, where the folder a link leads to is listed
// under another name, first met through a link, or met again from inside itself: every name that
// leads on disk to a file below the root without passing a folder twice is served with that file,
// each folder listed once.
TEST(FileDirLinks, NamesThroughLinksToFoldersListedUnderOtherNamesAreServed) {
    struct Shape {
        const char* what;
        std::vector<Made> made;
        int folders;                                             // the root included
        std::vector<std::pair<const char*, const char*>> names;  // and the text served, null: none
    };
    const Shape shapes[] = {
        {"two folders linking each other, the link met first",
         {{"a", 0, 0},
          {"a/x.txt", "ax", 0},
          {"a/k", 0, "../b"},
          {"b", 0, 0},
          {"b/y.txt", "by", 0},
          {"b/up", 0, "../a"}},
         3,
         {{"a/x.txt", "ax"},
          {"b/y.txt", "by"},
          {"b/up/x.txt", "ax"},
          {"a/k/y.txt", "by"},
          {"a/k/up/x.txt", nullptr},  // a loop: a twice
          {"b/up/k/y.txt", nullptr},
          {"a/k/x.txt", nullptr},
          {"b/up/y.txt", nullptr},
          {"b/up/k", nullptr}}},
        {"two folders linking each other, the folder met first",
         {{"c", 0, 0},
          {"c/x.txt", "cx", 0},
          {"c/k", 0, "../b"},
          {"b", 0, 0},
          {"b/y.txt", "by", 0},
          {"b/up", 0, "../c"}},
         3,
         {{"c/k/y.txt", "by"}, {"b/up/x.txt", "cx"}, {"c/k/up/x.txt", nullptr}, {"b/up/k/y.txt", nullptr}}},
        {"a folder first met through a link and again from inside itself",
         {{"a", 0, "l01/n2"},
          {"l01", 0, 0},
          {"l01/g.txt", "g", 0},
          {"l01/n2", 0, 0},
          {"l01/n2/f.txt", "f", 0},
          {"l01/n2/up", 0, ".."}},
         3,
         {{"l01/n2/f.txt", "f"},
          {"l01/g.txt", "g"},
          {"a/f.txt", "f"},
          {"a/up/g.txt", "g"},
          {"l01/n2/up/g.txt", nullptr},
          {"a/up/n2/f.txt", nullptr},
          {"a/g.txt", nullptr}}},
        {"a link to an ancestor, its folder met again through another name",
         {{"p", 0, 0},
          {"p/q", 0, 0},
          {"p/q/y.txt", "y", 0},
          {"p/q/r", 0, 0},
          {"p/q/r/x.txt", "x", 0},
          {"p/q/r/toq", 0, ".."},
          {"p/q/r/top", 0, "../../.."},
          {"s", 0, "p/q/r"}},
         4,
         {{"p/q/r/x.txt", "x"},
          {"s/x.txt", "x"},
          {"s/toq/y.txt", "y"},
          {"p/q/r/toq/y.txt", nullptr},
          {"s/toq/r/x.txt", nullptr},
          {"s/top/p/q/y.txt", nullptr},
          {"s/toq", nullptr}}},
        {"a folder of mixed links: to itself, its parent, a folder, a file, out, nowhere",
         {{"a", 0, 0},
          {"a/x.txt", "ax", 0},
          {"a/back", 0, "../m"},
          {"m", 0, 0},
          {"m/g.txt", "g", 0},
          {"m/s", 0, "."},
          {"m/p", 0, ".."},
          {"m/f", 0, "../a"},
          {"m/h", 0, "g.txt"},
          {"m/ax", 0, "../a/x.txt"},
          {"m/out", 0, "../.."},
          {"m/gone", 0, "nothing"},
          {"m/o.txt", 0, "../../outside.txt"}},
         3,
         {{"m/g.txt", "g"},
          {"m/h", "g"},
          {"m/f/x.txt", "ax"},
          {"m/ax", "ax"},
          {"a/back/g.txt", "g"},
          {"a/back/h", "g"},
          {"a/back/ax", "ax"},
          {"m/f/back/g.txt", nullptr},
          {"m/s/g.txt", nullptr},
          {"m/p/a/x.txt", nullptr},
          {"m/out/outside.txt", nullptr},
          {"m/out/data/m/g.txt", nullptr},
          {"m/o.txt", nullptr},
          {"m/gone", nullptr},
          {"m/gone/x.txt", nullptr}}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        expect_in_child([&] {
            vxtest::write_file("outside.txt", "outside");
            ASSERT_EQ(mkdir("data", 0755), 0);
            ASSERT_TRUE(make("data", shape.made));
            SYS_DirPack_t pack{};
            ASSERT_EQ(SYS_FileMapDir("data", "data", &pack), 0);
            EXPECT_EQ(pack.folder_count, shape.folders);
            ASSERT_EQ(SYS_FilePackOpen("data"), 0);
            for (const auto& [name, text] : shape.names) {
                EXPECT_EQ(SYS_FileExists(name), text ? 0 : -1) << name;
                EXPECT_EQ(vxtest::read_served(name), text ? text : "<none 11>") << name;
            }
        });
    }
}

// Random trees of folders, files and links (to folders, files, the root, outside, nowhere): every
// name that leads on disk, up to six parts, to a regular file below the root is served with that
// file, every other is not, and each folder is listed once.
TEST(FileDirLinks, RandomTreesServeWhatTheDiskHolds) {
    for (unsigned seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        expect_in_child([seed] {
            std::mt19937 rng(seed);
            auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
            vxtest::write_file("outside.txt", "outside");
            ASSERT_EQ(mkdir("data", 0755), 0);
            std::vector<std::string> folders{""}, all;
            auto depth = [](const std::string& p) {
                return p.empty() ? 0 : 1 + std::count(p.begin(), p.end(), '/');
            };
            auto up = [&](const std::string& folder) {
                std::string s;
                for (long i = depth(folder); i > 0; --i) s += "../";
                return s;
            };
            for (int i = 0; i < 16; ++i) {
                const std::string& in = folders[pick(folders.size())];
                std::string path =
                    (in.empty() ? "" : in + "/") + std::string(1, static_cast<char>('a' + pick(5)));
                std::string disk = "data/" + path;
                struct stat there {};
                if (lstat(disk.c_str(), &there) == 0) continue;
                size_t kind = pick(10);
                if (kind < 3 && depth(path) < 4) {
                    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
                    folders.push_back(path);
                } else if (kind < 6) {
                    vxtest::write_file(disk, path);
                } else {
                    const char* odd[] = {"..", ".", "../../outside.txt", "nothing", "/"};
                    std::string target =
                        kind == 9 ? odd[pick(5)]
                                  : up(in) + (all.empty() ? std::string(".") : all[pick(all.size())]);
                    ASSERT_EQ(symlink(target.c_str(), disk.c_str()), 0);
                }
                all.push_back(path);
            }
            char* real = realpath("data", nullptr);
            ASSERT_NE(real, nullptr);
            const std::string root = std::string(real) + "/";
            std::free(real);
            SYS_DirPack_t pack{};
            ASSERT_EQ(SYS_FileMapDir("data", "data", &pack), 0);
            EXPECT_EQ(pack.folder_count, static_cast<int32_t>(folders.size()));
            ASSERT_EQ(SYS_FilePackOpen("data"), 0);
            // Every name up to six parts, as the disk resolves it, with the folders its way passed;
            // below a folder passed twice (a loop) nothing is served.
            struct Way {
                std::string name;
                std::vector<std::pair<dev_t, ino_t>> passed;
                bool looped;
            };
            struct stat top {};
            ASSERT_EQ(stat("data", &top), 0);
            std::vector<Way> level{{"", {{top.st_dev, top.st_ino}}, false}};
            int checked = 0;
            for (int parts = 1; parts <= 6 && !level.empty(); ++parts) {
                std::vector<Way> next;
                for (const Way& way : level) {
                    for (char c = 'a'; c < 'a' + 5; ++c) {
                        std::string name = (way.name.empty() ? "" : way.name + "/") + std::string(1, c);
                        std::string disk = "data/" + name;
                        struct stat st {};
                        if (lstat(disk.c_str(), &st) != 0) continue;
                        char* at = realpath(disk.c_str(), nullptr);
                        bool below = at && (std::string(at) + "/").rfind(root, 0) == 0;
                        std::free(at);
                        bool resolves = below && stat(disk.c_str(), &st) == 0;
                        bool is_file = resolves && S_ISREG(st.st_mode) && !way.looped;
                        if (resolves && S_ISDIR(st.st_mode) && !way.looped && next.size() < 2000) {
                            Way deeper{name, way.passed, false};
                            std::pair<dev_t, ino_t> folder{st.st_dev, st.st_ino};
                            deeper.looped =
                                std::find(way.passed.begin(), way.passed.end(), folder) != way.passed.end();
                            deeper.passed.push_back(folder);
                            next.push_back(std::move(deeper));
                        }
                        ++checked;
                        EXPECT_EQ(SYS_FileExists(name.c_str()), is_file ? 0 : -1) << name;
                        if (is_file) {
                            EXPECT_EQ(vxtest::read_served(name), vxtest::read_file(disk)) << name;
                        }
                    }
                }
                level = std::move(next);
            }
            EXPECT_GT(checked, 0);
        });
    }
}

}  // namespace
