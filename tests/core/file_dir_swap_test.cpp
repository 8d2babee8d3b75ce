// A mounted directory serves only what lies below its root, judged on what the handler opened:
// a file or folder swapped for something else between the moment the handler looked at a name
// and the moment it opens it (the test's hook makes the swap there) leads nowhere outside, in
// the mount's walk and in every later call on a listed name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/file-dir.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

using vxtest::expect_in_child;
using vxtest::read_file;
using vxtest::write_file;

namespace {

const char kOutsideX[] = "outside x, longer";

// data/ is mounted; outside/ and empty/ lie beside it, outside the root.
void make_fixture() {
    for (const char* d : {"data", "data/sub", "data/other", "outside", "empty"}) mkdir(d, 0755);
    write_file("data/a.txt", "inside a");
    write_file("data/sub/x.txt", "inside x");
    write_file("data/other/x.txt", "other x!!");
    write_file("outside/x.txt", kOutsideX);
    write_file("outside/extra.txt", "extra");
}

void expect_outside_untouched() {
    EXPECT_EQ(vxtest::names_in("outside"), (std::vector<std::string>{"extra.txt", "x.txt"}));
    EXPECT_EQ(read_file("outside/x.txt"), kOutsideX);
    EXPECT_EQ(read_file("outside/extra.txt"), "extra");
    EXPECT_EQ(vxtest::names_in("empty"), std::vector<std::string>{});
}

enum Swap {
    kFolderToOutside,  // the folder becomes a link to a folder outside the root
    kFolderToInside,   // ... to a folder inside it
    kFileToOutside,    // the file becomes a link to a file outside the root
    kFileToInside,     // ... to a file inside it
    kFileToFifo,
    kFolderMovedOut,  // the folder is moved out of the root, nothing put in its place
};

// The swap the hook makes once, at the moment given for the name "at".
struct PendingSwap {
    std::string at;      // the name as the hook hears it
    int32_t moment;      // SYS_DIR_HOOK_LOOK or SYS_DIR_HOOK_OPEN
    std::string place;   // what is swapped, relative to the working directory
    std::string target;  // the link's target
    Swap swap;
    bool done = false;
};
PendingSwap pending;

void swap_now(const char* name, int32_t moment) {
    if (pending.done || pending.at != name || pending.moment != moment) return;
    pending.done = true;
    std::string place = pending.place;
    if (pending.swap == kFolderMovedOut) {
        ASSERT_EQ(rename(place.c_str(), "moved-out"), 0) << place;
        return;
    }
    // The old entry is kept under a hidden name, which the walk does not list.
    std::string kept = place.substr(0, place.rfind('/') + 1) + ".kept-" + place.substr(place.rfind('/') + 1);
    ASSERT_EQ(rename(place.c_str(), kept.c_str()), 0) << place;
    if (pending.swap == kFileToFifo) {
        ASSERT_EQ(mkfifo(place.c_str(), 0644), 0);
    } else {
        ASSERT_EQ(symlink(pending.target.c_str(), place.c_str()), 0);
    }
}

void arm(const std::string& at, Swap swap, int32_t moment = SYS_DIR_HOOK_LOOK) {
    bool folder = swap == kFolderToOutside || swap == kFolderToInside || swap == kFolderMovedOut;
    std::string place = folder ? "data/sub" : "data/sub/x.txt";
    std::string target = swap == kFolderToOutside  ? vxtest::here("outside")
                         : swap == kFolderToInside ? "other"
                         : swap == kFileToOutside  ? vxtest::here("outside/x.txt")
                         : swap == kFileToInside   ? "../other/x.txt"
                                                   : "";
    pending = {at, moment, place, target, swap};
    sys_dir_open_hook = swap_now;
}

std::string read_all(const char* name) {
    SYS_File_p f = SYS_FileOpen(name, 0);
    if (!f) return "<none " + std::to_string(SYS_GetError()) + ">";
    std::string text(256, '\0');
    int32_t n = SYS_FileRead(f, text.data(), 256);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    SYS_FileClose(f);
    return text;
}

// The swap is made in the mount's walk, after the folder's names were read and before the
// swapped name is looked at, or after a folder was looked at and judged and before it is opened
// to be listed: the listing, and so exists, size and read, hold only what lies below the root
// and was a regular file when opened. A folder judged is listed through the descriptor that was
// judged, wherever it has gone, never by its name.
TEST(FileDirSwap, TheMountsWalkListsOnlyWhatItOpenedBelowTheRoot) {
    struct Case {
        const char* at;  // the name the walk is about to look at or open
        int32_t moment;
        Swap swap;
        int32_t exists;       // of sub/x.txt afterwards
        const char* content;  // what a read of sub/x.txt gives
        int32_t size;
    };
    const Case cases[] = {
        {"sub", SYS_DIR_HOOK_LOOK, kFolderToOutside, -1, "<none 11>", -1},
        {"sub", SYS_DIR_HOOK_LOOK, kFolderToInside, 0, "other x!!", 9},
        {"sub/x.txt", SYS_DIR_HOOK_LOOK, kFileToOutside, -1, "<none 11>", -1},
        {"sub/x.txt", SYS_DIR_HOOK_LOOK, kFileToInside, 0, "other x!!", 9},
        {"sub/x.txt", SYS_DIR_HOOK_LOOK, kFileToFifo, -1, "<none 11>", -1},
        // The old folder is listed; later calls go by the name, which now leads outside.
        {"sub", SYS_DIR_HOOK_OPEN, kFolderToOutside, 0, "<none 1>", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.at << " moment " << c.moment << " swap " << c.swap);
        expect_in_child(
            [&c] {
                make_fixture();
                arm(c.at, c.swap, c.moment);
                ASSERT_EQ(SYS_FilePackOpen("data"), 0);
                EXPECT_TRUE(pending.done);
                sys_dir_open_hook = nullptr;
                EXPECT_EQ(SYS_FileExists("sub/x.txt"), c.exists);
                EXPECT_EQ(SYS_FileExists("sub/extra.txt"), -1);  // only outside/ has it
                EXPECT_EQ(SYS_FileSize("sub/x.txt"), c.size);
                EXPECT_EQ(read_all("sub/x.txt"), c.content);
                EXPECT_EQ(read_all("a.txt"), "inside a");  // the rest is listed as it was
                EXPECT_EQ(read_all("other/x.txt"), "other x!!");
                expect_outside_untouched();
            },
            20);
    }
}

// The swap is made after the mount, when a call on the listed name sub/x.txt has opened the
// folder and is about to open the file: size, read, write and append decide on what they open.
TEST(FileDirSwap, EveryCallOnAListedNameDecidesOnWhatItOpened) {
    enum Route { kSize, kRead, kWrite, kAppend };
    struct Case {
        Route route;
        Swap swap;
        std::string result;  // the size, what was read, or "ok" / the failure's code for writes
        const char* lands;   // where a write's bytes land, or null
        std::string landed;  // that file's content afterwards
    };
    const std::string none = "<none 1>";
    const Case cases[] = {
        {kSize, kFileToOutside, "-1", nullptr, ""},
        {kSize, kFileToFifo, "-1", nullptr, ""},
        {kSize, kFileToInside, "9", nullptr, ""},
        {kSize, kFolderToOutside, "8", nullptr, ""},  // the folder already open is the one used
        {kRead, kFileToOutside, none, nullptr, ""},
        {kRead, kFileToFifo, none, nullptr, ""},
        {kRead, kFileToInside, "other x!!", nullptr, ""},
        {kRead, kFolderToOutside, "inside x", nullptr, ""},
        {kWrite, kFileToOutside, "9", nullptr, ""},
        {kWrite, kFileToFifo, "9", nullptr, ""},
        {kWrite, kFileToInside, "ok", "data/other/x.txt", "new"},
        {kWrite, kFolderToOutside, "ok", "data/.kept-sub/x.txt", "new"},
        {kAppend, kFileToOutside, "9", nullptr, ""},
        {kAppend, kFileToFifo, "9", nullptr, ""},
        {kAppend, kFileToInside, "ok", "data/other/x.txt", "other x!!new"},
        {kAppend, kFolderToOutside, "ok", "data/.kept-sub/x.txt", "inside xnew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "route " << c.route << " swap " << c.swap);
        expect_in_child(
            [&c] {
                make_fixture();
                ASSERT_EQ(SYS_FilePackOpen("data"), 0);
                arm("data/sub/x.txt", c.swap, SYS_DIR_HOOK_LOOK);
                std::string result;
                if (c.route == kSize) {
                    result = std::to_string(SYS_FileSize("sub/x.txt"));
                } else if (c.route == kRead) {
                    result = read_all("sub/x.txt");
                } else {
                    SYS_File_p f =
                        SYS_FileOpen("sub/x.txt", c.route == kWrite ? SYS_FILE_WRITE : SYS_FILE_APPEND);
                    result = f ? "ok" : std::to_string(SYS_GetError());
                    if (f) {
                        EXPECT_EQ(SYS_FileWrite(f, "new", 3), 0);
                        SYS_FileClose(f);
                    }
                }
                EXPECT_TRUE(pending.done);
                EXPECT_EQ(result, c.result);
                if (c.lands) {
                    EXPECT_EQ(read_file(c.lands), c.landed);
                }
                expect_outside_untouched();
            },
            20);
    }
}

}  // namespace
