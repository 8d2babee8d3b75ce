// A mounted folder is judged by its identity: once it has moved away, whatever stands at its old
// path is not it, on any route that reaches a file; and judging a tree's folders climbs through
// each of them a bounded number of times, however many links lead deep into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/file-dir.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file-replace.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

using vxtest::expect_in_child;
using vxtest::read_file;
using vxtest::write_file;

namespace {

const char kSecret[] = "SECRET-OUTSIDE";  // longer than "INSIDE", so a size tells them apart
constexpr int kDeep = 2100;               // "d/" this many times passes PATH_MAX

// The folder open at level levels of the "d" folders below root, or -1.
int open_deep(const std::string& root, int levels) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < levels; ++level) {
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

// Writes text to the file at level levels of the tree of "d" folders below root.
bool write_deep(const std::string& root, int levels, const std::string& name, const std::string& text) {
    int fd = open_deep(root, levels);
    int file = fd >= 0 ? openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    bool ok = file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (file >= 0) close(file);
    if (fd >= 0) close(fd);
    return ok;
}

// The names a mounted folder serves: a plain name, a name through a link to a folder inside, a
// link to a file inside, and a name below t/ deeper than the system opens by path. Made in folder with
// content (the mounted folder's "INSIDE", the other folder's kSecret).
void make_served(const std::string& folder, const std::string& content) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/d").c_str(), 0755), 0);
    write_file(folder + "/d/d.txt", content);
    ASSERT_EQ(symlink("d", (folder + "/l").c_str()), 0);
    ASSERT_EQ(symlink("d/d.txt", (folder + "/f.lnk").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/t").c_str(), 0755), 0);
    ASSERT_TRUE(vxtest::make_deep_tree(folder + "/t", kDeep, {}));
    ASSERT_TRUE(write_deep(folder + "/t", kDeep, "deep.txt", content));
}

enum Route { kRead, kSize, kExists, kPresent, kWrite, kCfgSave };

// vessix.dat is mounted, then moved away; another folder that holds every name it served, with
// the outside bytes, is put at its path, or nothing is. No route serves those bytes or writes
// there: each refuses, as for a name that is not there.
TEST(FileDirRoot, AMountedFolderMovedAwayIsNotReplacedByWhatStandsAtItsPath) {
    const std::string deep = vxtest::deep_name(kDeep);
    const std::string deep_file = "t/" + deep.substr(0, deep.rfind('/') + 1) + "deep.txt";
    struct Case {
        Route route;
        std::string name;
        std::string result;  // what was read, the size, exists' or present's answer, the write's code
    };
    const Case cases[] = {
        {kRead, "d/d.txt", "<none 1>"},
        {kRead, "l/d.txt", "<none 1>"},
        {kRead, "f.lnk", "<none 1>"},
        {kRead, deep_file, "<none 1>"},
        {kSize, "d/d.txt", "-1"},
        {kSize, "l/d.txt", "-1"},
        {kSize, "f.lnk", "-1"},
        {kSize, deep_file, "-1"},
        {kExists, "d/d.txt", "0"},        // the listing made at the mount: no bytes of anything
        {kPresent, "d/new.txt", "0"},     // a name the other folder alone holds
        {kWrite, "d/d.txt", "9"},
        {kWrite, "l/d.txt", "9"},
        {kCfgSave, "d/d.txt", "-1"},
        {kCfgSave, "f.lnk", "-1"},
    };
    // Every route is refused, so none changes what the next one finds: one mount serves them all.
    for (bool other : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "other folder " << other);
        expect_in_child(
            [&cases, other] {
                make_served("vessix.dat", "INSIDE");
                ASSERT_EQ(SYS_FilePackOpen("vessix.dat"), 0);
                ASSERT_EQ(vxtest::read_served("d/d.txt"), "INSIDE");
                ASSERT_EQ(rename("vessix.dat", "moved"), 0);
                if (other) {
                    make_served("vessix.dat", kSecret);
                    write_file("vessix.dat/d/new.txt", kSecret);
                }
                for (const Case& c : cases) {
                    SCOPED_TRACE(::testing::Message() << "route " << c.route << " " << c.name.substr(0, 40));
                    std::string result;
                    if (c.route == kRead) {
                        result = vxtest::read_served(c.name);
                    } else if (c.route == kSize) {
                        result = std::to_string(SYS_FileSize(c.name.c_str()));
                    } else if (c.route == kExists) {
                        result = std::to_string(SYS_FileExists(c.name.c_str()));
                    } else if (c.route == kPresent) {
                        result = std::to_string(sys_dir_present(c.name.c_str()));
                    } else if (c.route == kWrite) {
                        SYS_File_p f = SYS_FileOpen(c.name.c_str(), SYS_FILE_WRITE);
                        result = f ? "ok" : std::to_string(SYS_GetError());
                        if (f) SYS_FileClose(f);
                    } else {
                        int32_t on = 1;
                        const SYS_CFG_t rows[] = {{"on", &on, SYS_CFG_TYPE_BOOL, nullptr},
                                                  {nullptr, nullptr, 0, nullptr}};
                        result = std::to_string(SYS_CfgSave(c.name.c_str(), rows));
                    }
                    EXPECT_EQ(result, c.result);
                    EXPECT_EQ(read_file("moved/d/d.txt"), "INSIDE");
                    if (other) {
                        EXPECT_EQ(read_file("vessix.dat/d/d.txt"), kSecret);
                        EXPECT_EQ(vxtest::names_in("vessix.dat/d"),
                                  (std::vector<std::string>{"d.txt", "new.txt"}));
                    }
                }
            },
            60);
    }
}

// vmpk build's walk, its folder moved away while it runs and another put at its path: a link
// that led into the folder by its path now leads to the other one, and is left out as a link out
// of the folder, never packed with the other folder's bytes.
TEST(FileDirRoot, APackedFolderMovedAwayDuringTheWalkPacksNothingOfWhatStandsAtItsPath) {
    expect_in_child([] {
        make_served("vessix.dat", "INSIDE");
        ASSERT_EQ(unlink("vessix.dat/f.lnk"), 0);
        ASSERT_EQ(symlink(vxtest::here("vessix.dat/d/d.txt").c_str(), "vessix.dat/f.lnk"), 0);
        static bool moved = false;
        sys_pack_walk_set_hook(
            [](void*, const char* name, int32_t moment) {
                if (moved || moment != SYS_PACK_WALK_OPEN || std::string(name) != "f.lnk") return;
                moved = rename("vessix.dat", "moved") == 0;
                make_served("vessix.dat", kSecret);
            },
            nullptr);
        static std::string skipped;
        char reason[256] = "";
        int32_t rc = SYS_PackWriteDir(
            "vessix.dat", "p.dat", reason, sizeof reason,
            [](void*, const char* name, const char* why) { skipped += std::string(name) + ": " + why + "\n"; },
            nullptr);
        sys_pack_walk_set_hook(nullptr, nullptr);
        EXPECT_TRUE(moved);
        EXPECT_EQ(rc, 0) << reason;
        EXPECT_EQ(skipped, "f.lnk: link out of the folder\nl: link to a folder, not followed\n");
        ASSERT_EQ(SYS_FilePackOpen("p.dat"), 0);
        EXPECT_EQ(vxtest::read_served("d/d.txt"), "INSIDE");
        EXPECT_EQ(SYS_FileExists("f.lnk"), -1);
    });
}

// Two links in one folder lead into the folder "d" below it: "a.lnk" to its x.txt, "b.lnk" to its
// y.txt. As the walk comes to the second link, that folder, or the first folder of the tree
// above it, is moved out (as deep as it was) with a link to it left at its name, and its y.txt
// gets outside bytes. Shallow, a link's file is judged by its path; past PATH_MAX, by the folders
// a climb passed, which the first link's climb had already found below. No route packs the
// outside bytes: the second link is left out, or the pack is refused as its folder moved.
TEST(FileDirRoot, APackedFolderMovedOutBetweenTwoLinksIntoItPacksNothingFromOutside) {
    struct Case {
        const char* what;
        int levels;     // of the links' folder below src
        bool ancestor;  // src/d moves, not the links' target folder
        const char* outcome;
    };
    const char kRefused[] = "refused: a folder on its way was moved or removed while it was packed";
    const Case cases[] = {
        {"shallow, the folder itself", 2, false, "packed a.lnk; left out: b.lnk: link out of the folder, d: link to a folder, not followed"},
        {"shallow, a folder above it", 2, true, kRefused},
        {"past PATH_MAX, the folder itself", kDeep, false, kRefused},
        {"past PATH_MAX, a folder above it", kDeep, true, kRefused},
    };
    for (const Case& c : cases) {
        expect_in_child([&] {
            ASSERT_EQ(mkdir("src", 0755), 0);
            ASSERT_TRUE(vxtest::make_deep_tree("src", c.levels + 1, {}));
            int links = open_deep("src", c.levels);
            ASSERT_GE(links, 0);
            for (const char* name : {"x.txt", "y.txt"}) ASSERT_TRUE(write_deep("src", c.levels + 1, name, "INSIDE"));
            ASSERT_EQ(symlinkat("d/x.txt", links, "a.lnk"), 0);
            ASSERT_EQ(symlinkat("d/y.txt", links, "b.lnk"), 0);
            // Where the folder goes: "out" as deep as the links' folder, reached from here by
            // links of at most 1000 levels each ("h0", then "h" in out's every 1000th level).
            ASSERT_EQ(mkdir("out", 0755), 0);
            ASSERT_TRUE(vxtest::make_deep_tree("out", c.levels, {}));
            std::string to = vxtest::here("h0");
            for (int level = 0; level < c.levels; level += 1000) {
                int from = open_deep("out", level);
                std::string hop;
                for (int i = level; i < std::min(level + 1000, c.levels); ++i) hop += hop.empty() ? "d" : "/d";
                ASSERT_EQ(symlinkat(((level ? "" : "out/") + hop).c_str(), level ? from : AT_FDCWD,
                                    level ? "h" : "h0"), 0);
                close(from);
                if (level) to += "/h";
            }
            static int out;
            out = open_deep("out", c.levels);
            ASSERT_GE(out, 0);
            static const Case* now;
            static int folder;
            static std::string target;
            now = &c, folder = links, target = to + "/moved";
            static bool moved;
            moved = false;
            sys_pack_walk_set_hook(
                [](void*, const char* name, int32_t moment) {
                    if (moved || moment != SYS_PACK_WALK_OPEN || !std::string(name).ends_with("b.lnk")) return;
                    if (now->ancestor) {
                        // The whole tree below src/d, its depth kept: out's deepest folder is
                        // as deep as src's links' folder, and the tree goes below it.
                        int top = open("src", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                        moved = renameat(top, "d", out, "moved") == 0 && symlink(target.c_str(), "src/d") == 0;
                        close(top);
                        int at = openat(out, "moved", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                        for (int level = 1; at >= 0 && level <= now->levels; ++level) {
                            int next = openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                            close(at);
                            at = next;
                        }
                        int file = at >= 0 ? openat(at, "y.txt", O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
                        moved = moved && file >= 0 && write(file, kSecret, sizeof kSecret - 1) > 0;
                        if (file >= 0) close(file);
                        if (at >= 0) close(at);
                    } else {
                        moved = renameat(folder, "d", out, "moved") == 0 && symlinkat(target.c_str(), folder, "d") == 0;
                        int file = openat(out, "moved/y.txt", O_WRONLY | O_TRUNC | O_CLOEXEC);
                        moved = moved && file >= 0 && write(file, kSecret, sizeof kSecret - 1) > 0;
                        if (file >= 0) close(file);
                    }
                },
                nullptr);
            static std::string left_out;
            left_out.clear();
            char reason[2048] = "";
            int32_t rc = SYS_PackWriteDir(
                "src", "p.dat", reason, sizeof reason,
                [](void*, const char* name, const char* why) {
                    std::string entry(name);
                    entry = entry.substr(entry.rfind('/') + 1);
                    left_out += std::string(left_out.empty() ? "" : ", ") + entry + ": " + why;
                },
                nullptr);
            sys_pack_walk_set_hook(nullptr, nullptr);
            close(links);
            close(out);
            EXPECT_TRUE(moved) << c.what;
            std::string outcome;
            if (rc == 0) {
                std::string prefix;
                for (int i = 0; i < c.levels; ++i) prefix += "d/";
                EXPECT_EQ(SYS_FilePackOpen("p.dat"), 0);
                outcome = "packed";
                for (const char* name : {"a.lnk", "b.lnk", "d/x.txt", "d/y.txt"}) {
                    std::string served = vxtest::read_served(prefix + name);
                    EXPECT_EQ(served.find(kSecret), std::string::npos) << c.what << ": " << name;
                    if (served == "INSIDE") outcome += std::string(" ") + name;
                }
                outcome += "; left out: " + left_out;
            } else {
                std::string why(reason);
                outcome = "refused: " + why.substr(why.find(": ") + 2);
                EXPECT_NE(access("p.dat", F_OK), 0) << c.what;
            }
            EXPECT_EQ(outcome, c.outcome) << c.what;
        });
    }
}

// A tree of levels one-byte folders "0" below z, "f.txt" in each of the deepest `links` folders,
// a link "h" in z and at every 1500th level leading 1500 levels down, and at the root, for each
// N below links, "aNNNNN" to the folder at level levels - N and "bNNNNN" to its file, each through
// the text "z/h/h/.../0/0/...", so that a00000 and b00000 reach the deepest first.
void make_linked_deep_tree(const std::string& root, int levels, int links) {
    constexpr int kHop = 1500;
    std::string hop;
    for (int i = 0; i < kHop; ++i) hop += i ? "/0" : "0";
    ASSERT_EQ(mkdir((root + "/z").c_str(), 0755), 0);
    int fd = open((root + "/z").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0; ++level) {
        if (level >= levels - links) {
            int file = openat(fd, "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(write(file, "f", 1), 1);
            close(file);
        }
        if (level % kHop == 0 && level + kHop <= levels) {
            ASSERT_EQ(symlinkat(hop.c_str(), fd, "h"), 0);
        }
        if (level == levels) break;
        int next = mkdirat(fd, "0", 0755) == 0 ? openat(fd, "0", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    close(fd);
    for (int i = 0; i < links; ++i) {
        std::string text = "z";
        int at = 0;
        for (; at + kHop <= levels - i; at += kHop) text += "/h";
        for (; at < levels - i; ++at) text += "/0";
        char name[16];
        std::snprintf(name, sizeof name, "a%05d", i);
        ASSERT_EQ(symlink(text.c_str(), (root + "/" + name).c_str()), 0);
        name[0] = 'b';
        ASSERT_EQ(symlink((text + "/f.txt").c_str(), (root + "/" + name).c_str()), 0);
    }
}

// Every link leads deeper than the system names a path, into folders not yet walked, inside the
// folder or in a tree beside it: the climbs that judge them, for the mount and for vmpk build,
// pass each folder a bounded number of times, those found outside as those found below, so they
// take a few steps per folder, not one per folder for every link.
TEST(FileDirRoot, ClimbsPassEachFolderOfALinkedDeepTreeAFewTimes) {
    constexpr int kLevels = 5000, kLinks = 100;
    std::string dir = vxtest::deep_tree_dir();
    const std::string data = dir + "/data", out = dir + "/out";
    for (const std::string& d : {data, out}) {
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        make_linked_deep_tree(d, kLevels, kLinks);
    }
    // "oNNNNN" and "pNNNNN" lead through out's links to its folders and files.
    for (int i = 0; i < kLinks; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%05d", i);
        ASSERT_EQ(symlink(("../out/" + std::string(name)).c_str(), (data + "/o" + (name + 1)).c_str()), 0);
        name[0] = 'b';
        ASSERT_EQ(symlink(("../out/" + std::string(name)).c_str(), (data + "/p" + (name + 1)).c_str()), 0);
    }
    const uint64_t most = 3 * 2 * (kLevels + 2 * kLinks);
    expect_in_child(
        [&] {
            uint64_t before = sys_climb_steps();
            ASSERT_EQ(SYS_FilePackOpen(data.c_str()), 0);
            EXPECT_LE(sys_climb_steps() - before, most);
            EXPECT_EQ(vxtest::read_served("a00000/f.txt"), "f");
            EXPECT_EQ(vxtest::read_served("b00099"), "f");
            EXPECT_EQ(SYS_FileExists("o00000/f.txt"), -1);
            EXPECT_EQ(SYS_FileExists("p00000"), -1);
            before = sys_climb_steps();
            char reason[256] = "";
            EXPECT_EQ(SYS_PackWriteDir(data.c_str(), (dir + "/p.dat").c_str(), reason, sizeof reason), 0)
                << reason;
            EXPECT_LE(sys_climb_steps() - before, most);
        },
        120);
    EXPECT_TRUE(vxtest::remove_tree(dir));
}

}  // namespace
