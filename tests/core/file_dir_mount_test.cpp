// A mounted directory serves each listed name from the very file the listing found (backslashes
// and all), refuses a folder it cannot list with the reason, walks back out of any chain of
// links with a bounded number of descriptors, and fails when a folder leaves the root while it
// is being listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/core/file-dir.h"
#include "framework/core/file-pack.h"
#include "framework/core/file.h"
#include "framework/core/mem.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

using vxtest::expect_in_child;
using vxtest::read_file;
using vxtest::write_file;

namespace {

}  // namespace

// A backslash is a byte of a name on disk: the name listed is the file opened, read or written,
// and the root's own path is taken as it is.
TEST(FileDirMount, NamesWithBackslashesAreServedFromTheirOwnFile) {
    struct Case {
        const char* root;   // the mounted folder
        const char* name;   // the listed name
        const char* decoy;  // a file at the name with its backslashes made slashes, or null
    };
    const Case cases[] = {
        {"r", "a\\b", "a/b"},        // a folder a/ with a file b beside a file named a\b
        {"r", "x\\y", nullptr},      // no folder x/ at all
        {"r", "c/d\\e", "c/d/e"},    // in a folder below the root
        {"r\\s", "f.txt", nullptr},  // the root's own path holds a backslash
        {"r\\s", "g\\h", "g/h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.name);
        expect_in_child([&c] {
            std::string root = c.root, name = c.name;
            ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
            for (std::string path : {name, std::string(c.decoy ? c.decoy : "")}) {
                for (size_t slash = path.find('/'); slash != std::string::npos;
                     slash = path.find('/', slash + 1))
                    mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
            }
            write_file(root + "/" + name, "OWN BYTES OF THE NAME\n");
            if (c.decoy) write_file(root + "/" + c.decoy, "DECOY\n");
            ASSERT_EQ(SYS_FilePackOpen(root.c_str()), 0);
            EXPECT_EQ(SYS_FileExists(name.c_str()), 0);
            EXPECT_EQ(SYS_FileSize(name.c_str()), 22);
            EXPECT_EQ(vxtest::read_served(name), "OWN BYTES OF THE NAME\n");
            // A write through the mount replaces that file, never the decoy.
            SYS_File_p f = SYS_FileOpen(name.c_str(), SYS_FILE_WRITE);
            ASSERT_NE(f, nullptr) << SYS_GetError();
            EXPECT_EQ(SYS_FileWrite(f, "new\n", 4), 0);
            SYS_FileClose(f);
            EXPECT_EQ(read_file(root + "/" + name), "new\n");
            if (c.decoy) {
                EXPECT_EQ(read_file(root + "/" + c.decoy), "DECOY\n");
            }
            char* target = sys_file_write_path(name.c_str(), nullptr);
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(std::string(target), root + "/" + name);
            SYS_MEM_FREE(target);
        });
    }
}

// A folder that is there but cannot be listed is refused with the reason, as an unreadable pack
// file is; one below it that cannot be read, or whose names cannot be looked at, is only left
// out, and the log names it.
TEST(FileDirMount, AFolderThatCannotBeListedIsRefusedWithTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody on a root-owned folder";
    struct Case {
        const char* what;
        const char* unreadable;  // made root's own with this mode
        mode_t mode;
        int32_t mounts;          // SYS_FilePackOpen's result as nobody
        const char* refusal;     // sys_pack_refusal() afterwards
        const char* left_out;    // the log's lines on what was left out
        bool link = false;       // data/ln leads to data/sub
    };
    const Case cases[] = {
        {"the folder mounted", "data", 0700, -1, "Permission denied", ""},
        {"a folder below it", "data/sub", 0700, 0, nullptr, "left out data/sub: Permission denied"},
        {"a folder below it, readable, not searchable", "data/sub", 0744, 0, nullptr,
         "left out data/sub: Permission denied"},
        {"a folder below it, and a link to it", "data/sub", 0744, 0, nullptr,
         "left out data/ln: Permission denied\n[file-dir][F:L:f()] left out data/sub: Permission denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = expect_in_child([&c] {
            ASSERT_EQ(chmod(".", 0733), 0);
            for (const char* d : {"data", "data/sub"}) ASSERT_EQ(mkdir(d, 0755), 0);
            write_file("data/a.txt", "a");
            write_file("data/sub/b.txt", "b");
            if (c.link) {
                ASSERT_EQ(symlink("sub", "data/ln"), 0);
            }
            ASSERT_EQ(chmod(c.unreadable, c.mode), 0);
            ASSERT_EQ(setgid(65534), 0);
            ASSERT_EQ(setuid(65534), 0);
            vxtest::start_log({"demo", "-v", "-debug-file"});
            EXPECT_EQ(SYS_FilePackOpen("data"), c.mounts);
            const char* why = sys_pack_refusal();
            EXPECT_EQ(std::string(why ? why : "(none)"), c.refusal ? c.refusal : "(none)");
            EXPECT_EQ(SYS_FileExists("a.txt"), c.mounts);
            EXPECT_EQ(SYS_FileExists("sub/b.txt"), -1);
            EXPECT_EQ(SYS_DirPackHandler.mount("data"), c.mounts == 0 ? 0 : -1);
            if (c.mounts != 0) {
                EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
            }
            SYS_LogDone();
        });
        std::string said = *c.left_out ? std::string("[file-dir][F:L:f()] ") + c.left_out + "\n" : "";
        EXPECT_EQ(vxtest::tagged_lines(r.file("debug.log"), "left out"), said);
    }
}

// Folders each reached first through a link (data/a -> zz/0, zz/i/a -> ../i+1): the walk goes
// back out of them with the descriptors of a few, far fewer than the chain is long. When the
// descriptors do run out, the refusal names the folder and the reason.
TEST(FileDirMount, AChainOfLinkedFoldersNeedsFewDescriptors) {
    const int chain = 1500;
    struct Case {
        const char* what;
        int open_files;  // the descriptor limit; 0: too few for any walk
        bool whole;
    };
    const Case cases[] = {
        {"a limit far below the chain", 128, true},
        {"a limit too low for any walk", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_in_child([&c, chain] {
            for (const char* d : {"data", "zz"}) ASSERT_EQ(mkdir(d, 0755), 0);
            for (int i = 0; i <= chain; ++i) {
                std::string folder = "zz/" + std::to_string(i);
                ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
                if (i < chain) {
                    ASSERT_EQ(symlink(("../" + std::to_string(i + 1)).c_str(), (folder + "/a").c_str()), 0);
                }
            }
            write_file("zz/" + std::to_string(chain) + "/f", "last");
            ASSERT_EQ(symlink("zz/0", "data/a"), 0);
            ASSERT_EQ(rename("zz", "data/zz"), 0);
            std::string deepest = "a";
            for (int i = 0; i < chain; ++i) deepest += "/a";
            deepest += "/f";
            int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(lowest, 0);
            close(lowest);
            rlim_t limit = c.open_files ? static_cast<rlim_t>(c.open_files) : static_cast<rlim_t>(lowest + 4);
            rlimit files{limit, limit};
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
            if (c.whole) {
                ASSERT_EQ(SYS_FilePackOpen("data"), 0);
                EXPECT_EQ(SYS_FileExists(("zz/" + std::to_string(chain) + "/f").c_str()), 0);
                EXPECT_EQ(SYS_FileExists(deepest.c_str()), 0);
            } else {
                EXPECT_EQ(SYS_FilePackOpen("data"), -1);
                const char* why = sys_pack_refusal();
                std::string said = why ? why : "(none)";
                EXPECT_NE(said.find(std::strerror(EMFILE)), std::string::npos) << said;
                EXPECT_EQ(said.find("not a regular file"), std::string::npos) << said;
            }
        });
    }
}

// A folder moved out of the root while the walk lists it fails the mount (code 1), naming the
// folder the walk found outside, whichever of its names the move comes before: nothing of a
// partial listing is served.
TEST(FileDirMount, AFolderMovedOutWhileListedFailsTheMount) {
    struct Case {
        const char* at;     // the name the walk is about to look at when a/ is moved out
        const char* named;  // the folder the refusal names
    };
    const Case cases[] = {
        {"a/fa", "a"},
        {"a/in", "a"},
        {"a/in/x", "a/in"},
        {"a/zz", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        expect_in_child([&c] {
            for (const char* d : {"data", "data/a", "data/a/in"}) ASSERT_EQ(mkdir(d, 0755), 0);
            for (const char* f : {"data/a/fa", "data/a/in/x", "data/a/zz", "data/b"}) write_file(f, "f");
            static std::string at;
            at = c.at;
            sys_dir_open_hook = [](const char* name, int32_t moment) {
                if (moment != SYS_DIR_HOOK_LOOK || at != name) return;
                at.clear();
                ASSERT_EQ(rename("data/a", "moved-out"), 0);
            };
            EXPECT_EQ(SYS_DirPackHandler.mount("data"), -1);
            EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
            EXPECT_TRUE(at.empty());
            const char* why = sys_dir_refusal();
            EXPECT_EQ(std::string(why ? why : "(none)"),
                      std::string(c.named) + ": moved while the walk was inside it");
            sys_dir_open_hook = nullptr;
            EXPECT_EQ(SYS_FileExists("a/fa"), -1);
            EXPECT_EQ(SYS_FileExists("b"), -1);
            EXPECT_EQ(SYS_FilePackOpen("data"), 0);  // mounted whole once nothing moves
            EXPECT_EQ(SYS_FileExists("b"), 0);
        });
    }
}
