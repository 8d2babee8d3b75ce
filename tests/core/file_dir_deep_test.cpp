// Mounted directories of any depth: the mount's walk keeps a stack of its own and a bounded
// number of descriptors, so a tree far deeper than the call stack allows is listed whole with a
// high and with the usual limit of open files; when the walk cannot go on, the mount fails with
// its code and a log line naming the folder, and serves nothing of the tree.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/file-dir.h"
#include "framework/core/file-walk.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

using vxtest::expect_in_child;

namespace {

// The lowest descriptor number free now: a limit of open files a few above it leaves the walk
// only those few.
int lowest_free_descriptor() {
    int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}

// The walk runs with a stack of 1 MiB, far less than a frame per level of these trees would need.
TEST(FileDirDeep, TreesOfAnyDepthAreListedWholeOrTheMountFails) {
    rlimit open_files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &open_files), 0);
    struct Case {
        const char* what;
        int levels;
        int open_files;  // the limit; 0: eight above the descriptors open at the mount
        bool whole;
    };
    const Case cases[] = {
        {"a limit as high as the depth", 20000, 20000, true},
        {"the usual limit", 20000, 1024, true},
        {"a limit too low for any walk", 200, 0, false},
    };
    // A row whose limit is above the hard limit is left out: only a privileged process may raise it.
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (open_files.rlim_max < static_cast<rlim_t>(c.open_files)) {
            skipped = true;
            continue;
        }
        std::string dir = vxtest::deep_tree_dir();
        std::string data = dir + "/data";
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        const std::vector<int> levels = {0, 1, c.levels / 2, c.levels};
        ASSERT_TRUE(vxtest::make_deep_tree(data, c.levels, levels));
        auto r = expect_in_child(
            [&] {
                vxtest::start_log({"demo", "-v", "-debug-file"});
                rlimit stack{1 << 20, 1 << 20};
                ASSERT_EQ(setrlimit(RLIMIT_STACK, &stack), 0);
                rlim_t limit = c.open_files ? static_cast<rlim_t>(c.open_files)
                                            : static_cast<rlim_t>(lowest_free_descriptor() + 8);
                rlimit files{limit, limit};
                ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
                if (c.whole) {
                    ASSERT_EQ(SYS_FilePackOpen(data.c_str()), 0);
                    // Every listed file is served, those whose path is longer than the system
                    // opens by name too.
                    for (int level : levels) {
                        std::string name = vxtest::deep_name(level), text = std::to_string(level);
                        EXPECT_EQ(SYS_FileExists(name.c_str()), 0) << level;
                        EXPECT_EQ(SYS_FileSize(name.c_str()), static_cast<int32_t>(text.size())) << level;
                        EXPECT_EQ(vxtest::read_served(name), text) << level;
                    }
                    EXPECT_EQ(SYS_FileExists("d/f0.txt"), -1);
                } else {
                    EXPECT_EQ(SYS_FilePackOpen(data.c_str()), -1);
                    EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
                    EXPECT_EQ(SYS_DirPackHandler.mount(data.c_str()), -1);
                    EXPECT_EQ(SYS_GetError(), ERR_NO_MEMORY);
                    for (int level : levels)  // nothing of the tree is served
                        EXPECT_EQ(SYS_FileExists(vxtest::deep_name(level).c_str()), -1) << level;
                }
                SYS_LogDone();
                // The test's own removal works with the same limits.
                EXPECT_TRUE(vxtest::remove_tree(dir));
            },
            240);
        std::string lines = vxtest::tagged_lines(r.file("debug.log"), "cannot list");
        if (c.whole) {
            EXPECT_EQ(lines, "");
        } else {
            // Each of the two mounts names the folder where the descriptors ran out.
            std::string start = "[file-dir][F:L:f()] cannot list " + data + "/d/d/";
            std::string end = std::string(": ") + std::strerror(EMFILE) + "\n";
            ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
            EXPECT_EQ(lines.rfind(start, 0), 0u) << lines;
            EXPECT_EQ(lines.substr(lines.size() - end.size()), end) << lines;
        }
        EXPECT_NE(access(dir.c_str(), F_OK), 0);
        if (access(dir.c_str(), F_OK) == 0) vxtest::remove_tree(dir);  // after a child that failed
    }
    if (skipped) GTEST_SKIP() << "a row needs a hard limit of open files of 20000";
}

// Past the folders whose descriptors the walk keeps open, it goes back to an outer folder by
// "..". A folder entered through a link has another folder above it, so the one the link lies in
// stays open and the walk goes on after it; a folder moved away while the walk is deeper down
// cannot be come back to, and the mount fails with code 1, naming the folder.
TEST(FileDirDeep, LinksAndMovesPastTheFoldersKeptOpen) {
    const int levels = static_cast<int>(SysFolderWalk::kOpenFolders) + 8;
    struct Case {
        const char* what;
        std::function<void(const std::string& data)> make;
        std::string moves;  // the folder, relative to data, moved away when the deepest file is looked at
        int32_t mounted;    // the directory handler's mount: 0, or the code of its failure
        std::vector<std::string> served, not_served;
    };
    const std::string deep = vxtest::deep_name(levels);
    const Case cases[] = {
        {"a link to a deep folder beside it",
         [&](const std::string& data) {
             for (const char* sub : {"/a", "/side"}) ASSERT_EQ(mkdir((data + sub).c_str(), 0755), 0);
             ASSERT_TRUE(vxtest::make_deep_tree(data + "/side", levels, {levels}));
             ASSERT_EQ(symlink("../side", (data + "/a/link").c_str()), 0);
             vxtest::write_file(data + "/a/z.txt", "z");
         },
         "",
         0,
         {"a/link/" + deep, "a/z.txt", "side/" + deep},
         {}},
        {"a folder moved away below the folders kept open",
         [&](const std::string& data) {
             ASSERT_TRUE(vxtest::make_deep_tree(data, levels, {0, levels}));
         },
         "d/d",
         ERR_NO_FILE,
         {},
         {"f0.txt", deep}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = vxtest::deep_tree_dir();
        std::string data = dir + "/data";
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        c.make(data);
        static std::function<void(const char*, int32_t)> on_hook;
        on_hook = [&](const char* name, int32_t moment) {
            if (c.moves.empty() || moment != SYS_DIR_HOOK_LOOK || deep != name) return;
            ASSERT_EQ(std::rename((data + "/" + c.moves).c_str(), (dir + "/moved").c_str()), 0);
        };
        auto r = expect_in_child(
            [&] {
                vxtest::start_log({"demo", "-v", "-debug-file"});
                sys_dir_open_hook = [](const char* name, int32_t moment) { on_hook(name, moment); };
                int32_t result = SYS_DirPackHandler.mount(data.c_str());
                EXPECT_EQ(result == 0 ? 0 : SYS_GetError(), c.mounted);
                sys_dir_open_hook = nullptr;
                for (const std::string& name : c.served) EXPECT_EQ(SYS_FileExists(name.c_str()), 0) << name;
                for (const std::string& name : c.not_served)
                    EXPECT_EQ(SYS_FileExists(name.c_str()), -1) << name;
                SYS_LogDone();
            },
            60);
        std::string said = c.mounted ? "[file-dir][F:L:f()] cannot list " + data + "/" +
                                           c.moves.substr(0, 1) + ": moved while the walk was inside it\n"
                                     : "";
        EXPECT_EQ(vxtest::tagged_lines(r.file("debug.log"), "cannot list"), said);
        EXPECT_TRUE(vxtest::remove_tree(dir));
    }
}

}  // namespace

namespace {

// A file deeper than the system opens by path, read through the mount after a folder on its way
// was swapped for a link out of the root: the root itself, or a folder below it, now leads to a
// copy of the tree outside. The swap is made between the mount and the read; the read goes part by
// part from the root, and refuses the folder that lies outside.
TEST(FileDirDeep, ALongPathThroughAFolderSwappedForALinkOutIsNotRead) {
    const int levels = PATH_MAX / 2 + 64;  // "d/" per level: past PATH_MAX
    for (const char* swapped : {"data", "data/d"}) {
        SCOPED_TRACE(swapped);
        std::string dir = vxtest::deep_tree_dir();
        std::string data = dir + "/data", outside = dir + "/outside";
        for (const std::string& d : {data, outside}) {
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
            ASSERT_TRUE(vxtest::make_deep_tree(d, levels, {levels}));
        }
        const std::string name = vxtest::deep_name(levels);
        ASSERT_GT(name.size(), static_cast<size_t>(PATH_MAX));
        const std::string place = dir + "/" + swapped;
        const std::string target = outside + std::string(swapped).substr(4);
        expect_in_child(
            [&] {
                ASSERT_EQ(SYS_FilePackOpen(data.c_str()), 0);
                EXPECT_EQ(vxtest::read_served(name), std::to_string(levels));
                ASSERT_EQ(std::rename(place.c_str(), (dir + "/kept").c_str()), 0);
                ASSERT_EQ(symlink(target.c_str(), place.c_str()), 0);
                EXPECT_EQ(vxtest::read_served(name), "<none " + std::to_string(ERR_NO_FILE) + ">");
                EXPECT_EQ(SYS_FileSize(name.c_str()), -1);
            },
            120);
        EXPECT_TRUE(vxtest::remove_tree(dir));
    }
}

// Descriptors that run out just before the walk looks at an entry, or opens a subfolder to list
// it (the test's hook uses up every free one there and gives them back at the next moment): the
// mount fails with code 5 and serves nothing, rather than succeed without the files it missed.
std::vector<int> held;

void use_up_descriptors() {
    for (int fd = dup(0); fd >= 0; fd = dup(0)) held.push_back(fd);
}

void give_back_descriptors() {
    for (int fd : held) close(fd);
    held.clear();
}

TEST(FileDirDeep, DescriptorsRunningOutInTheWalkFailTheMount) {
    struct Case {
        const char* at;
        int32_t moment;
    };
    static const Case* now = nullptr;
    const Case cases[] = {
        {"sub", SYS_DIR_HOOK_LOOK},
        {"sub/x.txt", SYS_DIR_HOOK_LOOK},
        {"sub", SYS_DIR_HOOK_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.at << " moment " << c.moment);
        now = &c;
        expect_in_child([] {
            for (const char* d : {"data", "data/sub"}) ASSERT_EQ(mkdir(d, 0755), 0);
            for (const char* f : {"data/a.txt", "data/sub/x.txt", "data/z.txt"}) vxtest::write_file(f, f);
            rlimit files{static_cast<rlim_t>(lowest_free_descriptor() + 32),
                         static_cast<rlim_t>(lowest_free_descriptor() + 32)};
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
            sys_dir_open_hook = [](const char* name, int32_t moment) {
                give_back_descriptors();
                if (moment == now->moment && std::string(name) == now->at) use_up_descriptors();
            };
            EXPECT_EQ(SYS_DirPackHandler.mount("data"), -1);
            EXPECT_EQ(SYS_GetError(), ERR_NO_MEMORY);
            sys_dir_open_hook = nullptr;
            give_back_descriptors();
            for (const char* name : {"a.txt", "sub/x.txt", "z.txt"})
                EXPECT_EQ(SYS_FileExists(name), -1) << name;
        });
    }
}

}  // namespace
