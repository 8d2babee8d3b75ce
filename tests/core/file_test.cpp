/*
 * Tests the file layer only through its public calls, with each test body run by expect_in_child.
 * read_all reads through whatever handler serves a name, while the read_file and write_file
 * helpers and POSIX calls check the disk directly. Mount tests call SYS_FilePackOpen before
 * reading or writing listed names, and later mounts are searched before earlier ones. Several
 * tests install record_error first and then compare heard() with the "code path" lines the
 * callback collected. That shows which failures reach the callback and which only set
 * SYS_GetError.
 */
#include "framework/core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/file-dir.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

using vxtest::expect_in_child;
using vxtest::heard;
using vxtest::read_file;
using vxtest::record_error;
using vxtest::write_file;

namespace {

std::string read_all(const char* path) {
    SYS_File_p f = SYS_FileOpen(path, 0);
    if (!f) return "<none>";
    // The buffer is sized from the record's size field, and the read never asks for more than
    // that.
    std::string text(static_cast<size_t>(f->size), '\0');
    int32_t n = SYS_FileRead(f, text.data(), f->size);
    // Trims to the count actually read, and a negative read result leaves an empty string.
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    SYS_FileClose(f);
    return text;
}

// stat follows links, so a link to a folder also counts as a directory.
bool is_dir(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(File, WriteThenReadWholeByLineAndBySeek) {
    expect_in_child([] {
        int32_t live = sys_mem_live_count();
        SYS_File_p f = SYS_FileOpen("t.txt", SYS_FILE_WRITE | SYS_FILE_TEXT);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->handler->name, std::string("Regular file handler"));
        // The text is "ab\r\n", "\n", then "mid\n" from the %s argument, which checks that the
        // format is applied and not written raw.
        EXPECT_EQ(SYS_FilePrintf(f, "ab\r\n\n%s", "mid\n"), 0);
        EXPECT_EQ(SYS_FileWrite(f, "last", 4), 0);
        SYS_FileClose(f);
        // 13 = 4 ("ab\r\n") + 1 ("\n") + 4 ("mid\n") + 4 ("last"), so text mode writes each
        // newline as one byte and leaves the existing \r alone.
        EXPECT_EQ(SYS_FileSize("t.txt"), 13);

        f = SYS_FileOpen("t.txt", SYS_FILE_TEXT);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->size, 13);
        char line[64];
        std::vector<std::string> lines;
        while (SYS_FileGets(f, line, sizeof line)) lines.push_back(line);
        // A line read drops both "\r\n" and "\n" endings, and the bare "\n" comes back as an empty
        // string, not as a skipped line.
        EXPECT_EQ(lines, (std::vector<std::string>{"ab", "", "mid", "last"}));
        EXPECT_NE(SYS_FileEof(f), 0);
        // Offset 5 skips "ab\r\n\n" (bytes 0 to 4) and lands on 'm'; seeking works in text mode
        // even after EOF was reached.
        EXPECT_EQ(SYS_FileSeek(f, 5), 0);
        EXPECT_EQ(SYS_FileTell(f), 5);
        char bytes[8] = {};
        EXPECT_EQ(SYS_FileRead(f, bytes, 8), 8);
        EXPECT_EQ(std::string(bytes, 8), "mid\nlast");
        // Reading at the end returns 0, not -1.
        EXPECT_EQ(SYS_FileRead(f, bytes, 8), 0);
        SYS_FileClose(f);
        EXPECT_EQ(sys_mem_live_count(), live);  // record and path copy released

        // A null file record is rejected with -1 and ERR_INVALID_ARGUMENT by both seek and printf.
        EXPECT_EQ(SYS_FileSeek(nullptr, 0), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(SYS_FilePrintf(nullptr, "x"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    });
}

TEST(File, OpenModes) {
    expect_in_child([] {
        write_file("m.bin", "0123456789");
        // Append alone keeps the ten existing bytes and writes after them.
        SYS_File_p f = SYS_FileOpen("m.bin", SYS_FILE_APPEND);  // appends
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(SYS_FileWrite(f, "ab", 2), 0);
        SYS_FileClose(f);
        EXPECT_EQ(read_file("m.bin"), "0123456789ab");

        // With both flags the file is truncated first, so the 100 bytes replace the old 12 rather
        // than follow them.
        f = SYS_FileOpen("m.bin", SYS_FILE_WRITE | SYS_FILE_APPEND);  // write wins: emptied
        ASSERT_NE(f, nullptr);
        std::string hundred(100, 'h');
        EXPECT_EQ(SYS_FileWrite(f, hundred.data(), 100), 0);
        SYS_FileClose(f);
        EXPECT_EQ(read_file("m.bin"), hundred);

        f = SYS_FileOpen("long.txt", SYS_FILE_WRITE | SYS_FILE_TEXT);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(SYS_FilePrintf(f, "%s", std::string(3000, 'x').c_str()), 0);
        SYS_FileClose(f);
        // Only 2046 of the 3000 characters reach the file, so formatted output is bounded by that
        // length.
        EXPECT_EQ(read_file("long.txt"), std::string(2046, 'x'));

        // The regular exists takes a path as given; a write open converts backslashes.
        mkdir("sub", 0755);
        write_file("sub/in.txt", "in");
        // The file exists at sub/in.txt, yet the backslash spelling is not found by the regular
        // exists.
        EXPECT_EQ(SYS_FileExists("sub\\in.txt"), -1);
        f = SYS_FileOpen("sub\\out.txt", SYS_FILE_WRITE);
        ASSERT_NE(f, nullptr);
        SYS_FileClose(f);
        EXPECT_EQ(access("sub/out.txt", F_OK), 0);
    });
}

TEST(File, FailedOpensReachTheErrorCallback) {
    expect_in_child([] {
        // From here on every failure the callback sees is appended to heard() as "code path".
        SYS_SetErrorCallback(record_error);
        mkdir("adir", 0755);
        struct Case {
            const char* path;
            int32_t flags;
            int32_t code;
        };
        // Each case fails in a different stage: no handler, a path that is not a regular file, and
        // a create under a missing folder.
        const Case cases[] = {
            {"missing.txt", 0, ERR_NO_HANDLER},               // no handler claims it
            {"adir", 0, ERR_NO_FILE},                         // a directory is not a file
            {"nodir/x.txt", SYS_FILE_WRITE, ERR_WRITE_OPEN},  // cannot be created
        };
        std::string expect;
        for (const Case& c : cases) {
            EXPECT_EQ(SYS_FileOpen(c.path, c.flags), nullptr) << c.path;
            EXPECT_EQ(SYS_GetError(), c.code) << c.path;
            // The expected log is built in the same order as the opens, so one mismatch in code,
            // path or order fails the check.
            expect += std::to_string(c.code) + " " + c.path + "\n";
        }
        EXPECT_EQ(heard(), expect);

        // Existence and size of what nothing claims: code 1, and the callback hears nothing.
        heard().clear();
        EXPECT_EQ(SYS_FileExists("missing.txt"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
        EXPECT_EQ(SYS_FileSize("missing.txt"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
        // The regular exists returns 0 for a directory even though opening that same directory
        // fails with ERR_NO_FILE.
        EXPECT_EQ(SYS_FileExists("adir"), 0);  // the regular exists accepts directories

        // A missing file opened for writing is created on disk.
        SYS_File_p f = SYS_FileOpen("new.txt", SYS_FILE_WRITE);
        ASSERT_NE(f, nullptr);
        SYS_FileClose(f);
        EXPECT_EQ(SYS_FileExists("new.txt"), 0);
        // A successful create, exists and the earlier failed exists and size calls add nothing to
        // the log.
        EXPECT_EQ(heard(), "");
    });
}

TEST(File, MountedDirectoriesInHandlerOrder) {
    expect_in_child([] {
        SYS_SetErrorCallback(record_error);
        for (const char* d : {"data", "data/a", "data/a/b", "data/c", "late"}) mkdir(d, 0755);
        write_file("data/a/b/c.txt", "deep");
        write_file("data/d.txt", "from data");
        write_file("data/.hidden", "h");
        write_file("data/c/both.txt", "data");
        mkdir("late/c", 0755);
        write_file("late/c/both.txt", "late");
        // data/loop points back at data itself, so a walk that followed it would never end.
        symlink(".", "data/loop");      // a loop back to the root
        // From data/c, "../.." is the working directory above the mount root, a second route back
        // into data.
        symlink("../..", "data/c/up");  // a loop through the root's parent

        EXPECT_EQ(SYS_FilePackOpen("data"), 0);
        // A second mount of the same root still returns 0.
        EXPECT_EQ(SYS_FilePackOpen("data"), 0);  // mounted once
        // SYS_FileFind returns an allocated real path to the served file, which the caller frees
        // with SYS_MEM_FREE.
        char* real = SYS_FileFind("d.txt");
        EXPECT_STREQ(real, "data/d.txt");
        SYS_MEM_FREE(real);

        struct Case {
            const char* name;
            int32_t exists;
        };
        // Names match only with exact letter case, dot files are left out of the listing, and
        // nothing is reached through the loop links.
        const Case cases[] = {{"a/b/c.txt", 0}, {"d.txt", 0},       {"a/B/c.txt", -1},
                              {".hidden", -1},  {"loop/d.txt", -1}, {"c/both.txt", 0}};
        for (const Case& c : cases) EXPECT_EQ(SYS_FileExists(c.name), c.exists) << c.name;
        EXPECT_EQ(read_all("a/b/c.txt"), "deep");
        EXPECT_EQ(SYS_FileSize("d.txt"), 9);
        EXPECT_EQ(read_all("c/both.txt"), "data");

        // Both mounts list c/both.txt, and the later mount wins after it is added.
        EXPECT_EQ(SYS_FilePackOpen("late"), 0);  // mounted later, searched first
        EXPECT_EQ(read_all("c/both.txt"), "late");

        write_file("d.txt", "on disk");  // the working directory comes before any mount
        EXPECT_EQ(read_all("d.txt"), "on disk");
        unlink("d.txt");

        // A listed file removed after the mount fails in the regular open.
        unlink("data/a/b/c.txt");
        // The name is still in the mount's list, so the open is claimed and fails as a missing
        // file (code 1 in the log).
        EXPECT_EQ(SYS_FileOpen("a/b/c.txt", 0), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
        EXPECT_EQ(heard(), "1 a/b/c.txt\n");

        // Neither a regular file nor a missing path is a mountable source.
        EXPECT_EQ(SYS_FilePackOpen("data/d.txt"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
        // Failed mounts set ERR_NO_HANDLER but add no line to heard(), as the unchanged log below
        // shows.
        EXPECT_EQ(SYS_FilePackOpen("nothing"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
        EXPECT_EQ(heard(), "1 a/b/c.txt\n");  // mounting never calls it
    });
}

TEST(File, DirectoryListingComparesNamesExactly) {
    expect_in_child([] {
        SYS_SetErrorCallback(record_error);
        // Creates a case-different sibling of data and roots whose names hold glob characters, to
        // show mounting treats root names literally.
        for (const char* d : {"data", "data/sub", "Data", "Data/sub", "set[1]", "set[1]/in", "a*?"})
            mkdir(d, 0755);
        write_file("data/sub/x.txt", "x");
        write_file("Data/only.txt", "sibling");  // a case-different sibling
        write_file("Data/sub/y.txt", "sibling");
        write_file("set[1]/in/b.txt", "bracket");
        write_file("set[1]/1", "one");  // what the bracket would match as a pattern
        write_file("a*?/star.txt", "star");
        // Every root mounts successfully, even with brackets, a star or a question mark in its
        // name.
        for (const char* root : {"data", "set[1]", "a*?"}) EXPECT_EQ(SYS_FilePackOpen(root), 0) << root;
        struct Case {
            const char* name;
            int32_t exists;
        };
        // Mounting "data" serves nothing from "Data", and "set[1]" serves its own in/b.txt and "1"
        // exactly as listed.
        const Case cases[] = {{"sub/x.txt", 0}, {"only.txt", -1}, {"sub/y.txt", -1},
                              {"in/b.txt", 0},  {"1", 0},         {"star.txt", 0}};
        for (const Case& c : cases) EXPECT_EQ(SYS_FileExists(c.name), c.exists) << c.name;
        EXPECT_EQ(read_all("in/b.txt"), "bracket");
        EXPECT_EQ(read_all("1"), "one");
        // No lookup here raises an error through the callback.
        EXPECT_EQ(heard(), "");
    });
}

TEST(File, DirectoryMountServesOnlyWhatLiesBelowItsRoot) {
    expect_in_child(
        [] {
            std::string outside = vxtest::temp_dir();
            write_file(outside + "/secret.txt", "outside");
            for (const char* d : {"data", "data/sub"}) mkdir(d, 0755);
            write_file("data/sub/x.txt", "x");
            // Links out of the root cover a folder, a single file and "/"; links inside cover a
            // folder and a file; one link is dangling.
            symlink(outside.c_str(), "data/out");                           // a folder outside
            symlink((outside + "/secret.txt").c_str(), "data/secret.txt");  // a file outside
            symlink("/", "data/root");                                      // the whole file system
            symlink("sub", "data/alias");                                   // a folder inside
            symlink("sub/x.txt", "data/x-link.txt");                        // a file inside
            symlink("missing", "data/dangling");
            ASSERT_EQ(SYS_FilePackOpen("data"), 0);
            struct Case {
                const char* name;
                int32_t exists;
            };
            // Only names whose real target lies below data exist; outside, whole-system and
            // dangling targets all report -1.
            const Case cases[] = {{"sub/x.txt", 0},   {"alias/x.txt", 0},     {"x-link.txt", 0},
                                  {"secret.txt", -1}, {"out/secret.txt", -1}, {"root/etc/passwd", -1},
                                  {"dangling", -1}};
            for (const Case& c : cases) EXPECT_EQ(SYS_FileExists(c.name), c.exists) << c.name;
            EXPECT_EQ(read_all("x-link.txt"), "x");

            // A listed name that becomes a link out of the root after the mount is not served.
            unlink("data/sub/x.txt");
            // The listed name now leads outside the root, so open, size and write open are all
            // refused.
            symlink((outside + "/secret.txt").c_str(), "data/sub/x.txt");
            EXPECT_EQ(SYS_FileOpen("sub/x.txt", 0), nullptr);
            EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
            EXPECT_EQ(SYS_FileSize("sub/x.txt"), -1);
            EXPECT_EQ(SYS_FileOpen("sub/x.txt", SYS_FILE_WRITE), nullptr);
            // The refused write open leaves the outside file untouched.
            EXPECT_EQ(read_file(outside + "/secret.txt"), "outside");
        },
        20);  // walking the whole file system through the link to / would take far longer
}

// Every route that writes a listed name of a mounted directory (a write open, an append open,
// a configuration save) reaches only a file below the root, on what is opened at that moment:
// a listed file or folder swapped for a link after the mount leads nowhere outside, be the
// link's target an existing file, a missing name, a folder or an empty folder (where only the
// check of the folder opened stops a new file). A link inside the root still works, and a
// listed file removed after the mount is made again where it was.
TEST(File, WritesThroughAMountStayBelowItsRoot) {
    // Route picks how the listed name is written, and Swap picks what replaces the listed file or
    // folder after the mount.
    enum Route { kWrite, kAppend, kSave };
    enum Swap {
        kFileToOutsideFile,
        kFileToMissingOutside,
        kFolderToOutsideFolder,
        kFolderToEmptyOutsideFolder,
        kFileToInsideFile,
        kRemoved
    };
    struct Case {
        Route route;
        Swap swap;
    };
    // Builds all 18 route and swap pairs, each run in its own child so files from one case never
    // affect the next.
    std::vector<Case> cases;
    for (Route route : {kWrite, kAppend, kSave})
        for (Swap swap : {kFileToOutsideFile, kFileToMissingOutside, kFolderToOutsideFolder,
                          kFolderToEmptyOutsideFolder, kFileToInsideFile, kRemoved})
            cases.push_back({route, swap});
    for (const Case& c : cases) {
        // Prints the numeric enum values so a failing case can be identified.
        SCOPED_TRACE(::testing::Message() << "route " << c.route << " swap " << c.swap);
        expect_in_child([&c] {
            for (const char* d : {"data", "data/sub", "outside", "empty"}) mkdir(d, 0755);
            write_file("data/sub/x.cfg", "listed\n");
            write_file("data/other.cfg", "other\n");
            write_file("outside/x.cfg", "outside\n");
            // The mount records sub/x.cfg while it exists; it is removed only afterwards, so each
            // swap acts on a name already listed.
            ASSERT_EQ(SYS_FilePackOpen("data"), 0);
            ASSERT_EQ(unlink("data/sub/x.cfg"), 0);
            // Only a link inside the root or a plain removal should accept the write.
            bool inside = c.swap == kFileToInsideFile || c.swap == kRemoved;
            switch (c.swap) {
                case kFileToOutsideFile:
                    ASSERT_EQ(symlink("../../outside/x.cfg", "data/sub/x.cfg"), 0);
                    break;
                case kFileToMissingOutside:
                    ASSERT_EQ(symlink("../../outside/new.cfg", "data/sub/x.cfg"), 0);
                    break;
                case kFolderToOutsideFolder:
                    ASSERT_EQ(rmdir("data/sub"), 0);
                    // The whole listed folder becomes a link to a folder outside the root that
                    // holds a file of the same name.
                    ASSERT_EQ(symlink("../outside", "data/sub"), 0);
                    break;
                case kFolderToEmptyOutsideFolder:
                    ASSERT_EQ(rmdir("data/sub"), 0);
                    // The target folder is empty, so no existing file blocks the write and only
                    // the check on the opened folder does.
                    ASSERT_EQ(symlink("../empty", "data/sub"), 0);
                    break;
                case kFileToInsideFile:
                    ASSERT_EQ(symlink("../other.cfg", "data/sub/x.cfg"), 0);
                    break;
                case kRemoved:
                    break;
            }
            int32_t on = 1;
            const SYS_CFG_t rows[] = {{"on", &on, SYS_CFG_TYPE_BOOL, nullptr},
                                      {nullptr, nullptr, 0, nullptr}};
            // Starts at -1 so a write or append open that returns null counts as a failure.
            int32_t result = -1;
            if (c.route == kSave) {
                result = SYS_CfgSave("sub/x.cfg", rows);
            } else if (SYS_File_p f =
                           SYS_FileOpen("sub/x.cfg", c.route == kWrite ? SYS_FILE_WRITE : SYS_FILE_APPEND)) {
                // 12 is the length of on = "true" plus its newline, the same text the save route
                // writes.
                result = SYS_FileWrite(f, "on = \"true\"\n", 12);
                SYS_FileClose(f);
            }
            // Refused cases must report ERR_WRITE_OPEN no matter which route was taken.
            EXPECT_EQ(result, inside ? 0 : -1);
            if (!inside) {
                EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN);
            }
            // No route may change, add to or create anything in outside or empty.
            EXPECT_EQ(read_file("outside/x.cfg"), "outside\n");
            EXPECT_NE(access("outside/new.cfg", F_OK), 0);
            EXPECT_EQ(vxtest::names_in("outside"), std::vector<std::string>{"x.cfg"});
            EXPECT_EQ(vxtest::names_in("empty"), std::vector<std::string>{});
            // Only an append through the inside link keeps other.cfg's old line; write and save
            // both replace the content.
            std::string written = c.route == kAppend && c.swap == kFileToInsideFile ? "other\non = \"true\"\n"
                                                                                    : "on = \"true\"\n";
            if (c.swap == kFileToInsideFile) {
                EXPECT_EQ(read_file("data/other.cfg"), written);
            } else if (c.swap == kRemoved) {
                // After a removal the file is recreated at its old place below the root.
                EXPECT_EQ(read_file("data/sub/x.cfg"), written);
            }
        });
    }
}

TEST(File, WritesGoWhereTheNameIsServed) {
    expect_in_child([] {
        for (const char* d : {"data", "data/sub"}) mkdir(d, 0755);
        write_file("data/sub/m.txt", "mounted");
        write_file("data/both.txt", "mounted");
        write_file("both.txt", "disk");
        // One item named p.txt with its 6 bytes of content.
        SYS_PackItem_t items[] = {{"p.txt", "packed", 6}};
        ASSERT_EQ(SYS_PackWrite("p.dat", items, 1), 0);
        ASSERT_EQ(SYS_FilePackOpen("data"), 0);
        ASSERT_EQ(SYS_FilePackOpen("p.dat"), 0);

        struct Case {
            const char* name;
            int32_t flags;
            const char* handler;
            const char* disk;    // where the bytes land
            const char* expect;  // its content afterwards
        };
        // Writes follow the handler that serves the name: a name only mounted goes into the mount,
        // while disk names, pack names and new names go to the working directory.
        const Case cases[] = {
            {"sub/m.txt", SYS_FILE_WRITE, "Dir pack handler", "data/sub/m.txt", "new"},
            {"sub/m.txt", SYS_FILE_APPEND, "Dir pack handler", "data/sub/m.txt", "newnew"},
            {"both.txt", SYS_FILE_APPEND, "Regular file handler", "both.txt", "disknew"},  // disk first
            {"p.txt", SYS_FILE_WRITE, "Regular file handler", "p.txt", "new"},             // never a pack
            {"fresh.txt", SYS_FILE_APPEND, "Regular file handler", "fresh.txt", "new"},
        };
        for (const Case& c : cases) {
            SYS_File_p f = SYS_FileOpen(c.name, c.flags);
            ASSERT_NE(f, nullptr) << c.name;
            EXPECT_EQ(f->handler->name, std::string(c.handler)) << c.name;
            // The record keeps the name as requested, not the resolved disk path.
            EXPECT_STREQ(f->path, c.name);
            EXPECT_EQ(SYS_FileWrite(f, "new", 3), 0);
            SYS_FileClose(f);
            EXPECT_EQ(read_file(c.disk), c.expect) << c.name;
        }
        // The mounted copy of both.txt is untouched because the disk copy was served first.
        EXPECT_EQ(read_file("data/both.txt"), "mounted");
        EXPECT_NE(access("sub", F_OK), 0);  // nothing written beside the program
        unlink("p.txt");
        // Once the disk copy is deleted, the pack again serves its original bytes.
        EXPECT_EQ(read_all("p.txt"), "packed");
    });
}

TEST(File, StandardPaths) {
    expect_in_child([] {
        setenv("HOME", "/home/u", 1);
        unsetenv("XDG_DESKTOP_DIR");
        char exe[4096] = {};
        // readlink writes no terminator, so the buffer starts zeroed and one byte is kept free.
        ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
        // The program directory is everything before the last slash of the executable's path.
        std::string program_dir(exe, std::string(exe).rfind('/'));

        struct Case {
            int32_t kind;
            const char* name;
            std::string expect;
        };
        // An empty name keeps the trailing slash. Config sits under HOME in the app folder,
        // Desktop falls back to HOME/Desktop without XDG_DESKTOP_DIR, and temporary paths go under
        // /tmp.
        const Case cases[] = {
            {SYS_PATH_SYSTEM, "x", program_dir + "/x"},
            {SYS_PATH_SYSTEM, "", program_dir + "/"},
            {SYS_PATH_HOME, "", "/home/u/"},
            {SYS_PATH_CONFIG, "x", "/home/u/.velm/config/x"},
            {SYS_PATH_DESKTOP, "x", "/home/u/Desktop/x"},
            {SYS_PATH_TMP, "x", "/tmp/x"},
        };
        int32_t live = sys_mem_live_count();
        for (const Case& c : cases) {
            char* path = SYS_PathGet(c.kind, c.name);
            ASSERT_NE(path, nullptr) << c.kind;
            EXPECT_EQ(path, c.expect) << c.kind;
            SYS_MEM_FREE(path);
        }
        // Each returned path is allocated and must be freed by the caller, so the live count
        // returns to its starting value.
        EXPECT_EQ(sys_mem_live_count(), live);
        // SYS_PATH_NONE yields null without setting an error, while an unknown kind sets
        // ERR_INVALID_ARGUMENT.
        EXPECT_EQ(SYS_PathGet(SYS_PATH_NONE, "x"), nullptr);
        EXPECT_EQ(SYS_GetError(), 0);
        EXPECT_EQ(SYS_PathGet(6, "x"), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);

        // The app folder name replaces the default in later config paths.
        SYS_SetAppDir(".other");
        setenv("XDG_DESKTOP_DIR", "/desk", 1);
        unsetenv("HOME");  // the program's directory stands in for HOME
        char* config = SYS_PathGet(SYS_PATH_CONFIG, "x");
        char* desktop = SYS_PathGet(SYS_PATH_DESKTOP, "x");
        // With HOME unset, the config path is built under the program directory with the new app
        // folder.
        EXPECT_STREQ(config, (program_dir + "/.other/config/x").c_str());
        EXPECT_STREQ(desktop, "/desk/x");
        SYS_MEM_FREE(config);
        SYS_MEM_FREE(desktop);
    });
}

TEST(File, MkDirChains) {
    expect_in_child([] {
        mkdir("a", 0755);
        write_file("plain", "");
        struct Case {
            const char* path;
            int32_t result;
            const char* made;  // a directory that exists afterwards, or null
        };
        // SYS_MkDir returns 0 when it made the directory and 1 when it did not, whether the
        // directory existed, a parent is a file or the path is empty.
        const Case cases[] = {
            {"a/b/c", 0, "a/b/c"},    // missing parents are made first
            {"a/b/c", 1, nullptr},    // exists already
            {"p/q/", 0, "p/q"},       // trailing slash
            {"plain/x", 1, nullptr},  // a parent that is a file
            {"", 1, nullptr},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(SYS_MkDir(c.path), c.result) << c.path;
            if (c.made) {
                EXPECT_TRUE(is_dir(c.made)) << c.made;
            }
        }
        EXPECT_EQ(SYS_MkDir("fresh"), 0);
        // Without a slash there is no parent to make: a missing working directory fails once.
        mkdir("gone", 0755);
        // Removing the directory after entering it leaves the working directory gone.
        ASSERT_EQ(chdir("gone"), 0);
        rmdir("../gone");
        // A single name has no parent to create first, so the one mkdir attempt fails and returns
        // 1.
        EXPECT_EQ(SYS_MkDir("x"), 1);
    });
}

TEST(File, GlobIgnoresLetterCase) {
    expect_in_child([] {
        mkdir("data", 0755);
        for (const char* f : {"data/x.tga", "data/B.TGA", "data/a.tga", "data/.h.tga", "data/y.png"})
            write_file(f, "");
        SYS_Glob_p g = nullptr;
        // The pattern's case is ignored for both folder and file name, yet the results carry the
        // case found on disk.
        ASSERT_EQ(SYS_Glob("Data/*.TGA", &g), 0);
        ASSERT_NE(g, nullptr);
        std::vector<std::string> found(g->paths, g->paths + g->count);
        // Results are sorted by byte order, so "B.TGA" comes before "a.tga", and the dot file and
        // the .png are left out.
        EXPECT_EQ(found, (std::vector<std::string>{"data/B.TGA", "data/a.tga", "data/x.tga"}));
        // Freeing resets the caller's pointer to null.
        EXPECT_EQ(SYS_GlobFree(&g), 0);
        EXPECT_EQ(g, nullptr);

        ASSERT_EQ(SYS_Glob("DATA\\Y.*", &g), 0);  // backslashes are slashes
        ASSERT_EQ(g->count, 1);
        EXPECT_STREQ(g->paths[0], "data/y.png");
        SYS_GlobFree(&g);

        // A folder that does not exist is an empty result, not an error: count 0 and null paths.
        ASSERT_EQ(SYS_Glob("none/*", &g), 0);
        EXPECT_EQ(g->count, 0);
        EXPECT_EQ(g->paths, nullptr);
        SYS_GlobFree(&g);

        // Puts a non-null value in g to show that a rejected pattern resets it to null.
        g = reinterpret_cast<SYS_Glob_p>(&g);
        EXPECT_EQ(SYS_Glob("", &g), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(SYS_Glob(nullptr, &g), -1);
        // A second free on the now-null pointer is rejected with ERR_INVALID_ARGUMENT.
        EXPECT_EQ(SYS_GlobFree(&g), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    });
}

}  // namespace
