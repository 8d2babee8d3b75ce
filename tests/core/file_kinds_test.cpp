// What lies at a file's name need not be a regular file: a FIFO or a folder named like a loose file
// of the show (beside the program, or in a mounted folder after the mount) makes every reader of
// the file layer fail at once with its code, never wait for a writer that does not come.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file-pack.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/xml.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"
#include "tests/support/not_a_file.h"

using vxtest::expect_in_child;
using vxtest::heard;
using vxtest::record_error;

namespace {

// The loose files the show reads from its start to its first frame, as the program names them:
// the dialogs and their font, the layer sets, every mesh's four files, the textures and the music.
std::vector<std::string> loose_names() {
    std::vector<std::string> names = {
        "cfg.xml",    "msgbox.xml",    "DejaVuSans.ttf", "loading.ife",        "v_blur.ife", "h_blur.ife",
        "flash.ife",  "blackfade.ife", "vr.ife",         "robotok.ife",        "title.ife",  "credits.ife",
        "greets.ife", "rover01.tga",   "rover02.tga",    "desert-texture.tga", "t1.tga",     "t1b.tga",
        "sky.tga",    "greets.tga",    "demo.ogg"};
    const char* const stems[] = {"0000_test",        "0001_lanctalp",   "0002_kerek_01", "0003_kerek_02",
                                 "0004_kerek_03",    "0005_kerek_04",   "0000_rover",    "0000_t1",
                                 "xx00_crawler K-7", "xx01_lanctalp",   "xx02_kerek_01", "xx03_kerek_02",
                                 "xx04_kerek_03",    "xx05_kerek_04",   "xx06_kerek_05", "xx07_kerek_06",
                                 "xx08_kerek_07",    "xx09_kerek_08",   "xx10_kerek_09", "xx11_kerek_10",
                                 "xx12_kerek_11",    "0000_GeoSphere01"};
    for (const char* stem : stems)
        for (const char* extension : {".face", ".vertex", ".vertexnormal", ".uvw"})
            names.push_back(std::string(stem) + extension);
    return names;
}

enum Kind { kFifo, kFolder, kFifoInMount, kFolderInMount };
enum Route { kExists, kSize, kRead, kReadText, kWrite, kAppend, kCfgLoad, kCfgSave, kXml };

const char* kind_name(Kind k) {
    const char* names[] = {"FIFO", "folder", "FIFO in a mounted folder", "folder in a mounted folder"};
    return names[k];
}

// The result a route gives, and the code it leaves, for one name.
struct Outcome {
    int32_t result;  // 0 success, -1 failure
    int32_t code;
};

Outcome run_route(Route route, const char* name) {
    int32_t on = 0;
    const SYS_CFG_t rows[] = {{"on", &on, SYS_CFG_TYPE_BOOL, nullptr}, {nullptr, nullptr, 0, nullptr}};
    int32_t result = -1;
    switch (route) {
        case kExists:
            result = SYS_FileExists(name);
            break;
        case kSize:
            result = SYS_FileSize(name) < 0 ? -1 : 0;
            break;
        case kRead:
        case kReadText:
        case kWrite:
        case kAppend: {
            const int32_t flags[] = {0, SYS_FILE_TEXT, SYS_FILE_WRITE, SYS_FILE_APPEND};
            SYS_File_p f = SYS_FileOpen(name, flags[route - kRead]);
            int32_t code = SYS_GetError();
            if (f) SYS_FileClose(f);
            return {f ? 0 : -1, code};
        }
        case kCfgLoad:
            result = SYS_CfgLoad(name, rows);
            break;
        case kCfgSave:
            result = SYS_CfgSave(name, rows);
            break;
        case kXml: {
            SYS_XML_t* xml = SYS_XMLOpen(SYS_XML_FILE, name);
            int32_t code = SYS_GetError();
            if (xml) SYS_XMLClose(xml);
            return {xml ? 0 : -1, code};
        }
    }
    return {result, SYS_GetError()};
}

// Each route in a child of its own with a short time limit: a reader that waits fails its case
// without holding up the others.
TEST(FileKinds, EveryReaderFailsAtOnceOnAFifoOrAFolder) {
    struct Case {
        Route route;
        Outcome expect;
        bool callback;  // the error callback hears of each name
    };
    // Something is there, so the regular handler claims the name; nothing of it can be read.
    const Case cases[] = {
        {kExists, {0, 0}, false},
        {kSize, {-1, ERR_NO_FILE}, false},
        {kRead, {-1, ERR_NO_FILE}, true},
        {kReadText, {-1, ERR_NO_FILE}, true},
        {kWrite, {-1, ERR_WRITE_OPEN}, true},
        {kAppend, {-1, ERR_WRITE_OPEN}, true},
        {kCfgLoad, {-1, ERR_NO_FILE}, true},
        {kCfgSave, {-1, ERR_WRITE_OPEN}, true},
        {kXml, {-1, ERR_NO_FILE}, true},
    };
    for (Kind kind : {kFifo, kFolder, kFifoInMount, kFolderInMount})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << kind_name(kind) << ", route " << c.route);
            expect_in_child(
                [&] {
                    SYS_SetErrorCallback(record_error);
                    const std::vector<std::string> names = loose_names();
                    const bool in_mount = kind == kFifoInMount || kind == kFolderInMount;
                    const bool folder = kind == kFolder || kind == kFolderInMount;
                    if (in_mount) {
                        ASSERT_EQ(mkdir("data", 0755), 0);
                        for (const std::string& name : names) vxtest::write_file("data/" + name, "x");
                        ASSERT_EQ(SYS_FilePackOpen("data"), 0);
                    }
                    for (const std::string& name : names) {
                        std::string at = in_mount ? "data/" + name : name;
                        if (in_mount) {
                            ASSERT_EQ(unlink(at.c_str()), 0);
                        }
                        ASSERT_EQ(folder ? mkdir(at.c_str(), 0755) : mkfifo(at.c_str(), 0644), 0);
                    }
                    std::string expect_heard;
                    for (const std::string& name : names) {
                        Outcome got = run_route(c.route, name.c_str());
                        EXPECT_EQ(got.result, c.expect.result) << name;
                        EXPECT_EQ(got.code, c.expect.code) << name;
                        if (c.callback) expect_heard += std::to_string(c.expect.code) + " " + name + "\n";
                        // What lies there is left as it was.
                        struct stat st {};
                        std::string at = in_mount ? "data/" + name : name;
                        ASSERT_EQ(lstat(at.c_str(), &st), 0) << name;
                        EXPECT_TRUE(folder ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode)) << name;
                    }
                    EXPECT_EQ(heard(), expect_heard);
                },
                10);
        }
}

// The refusal names its reason in the file layer's lines.
TEST(FileKinds, TheRefusalIsLoggedWithItsReason) {
    auto r = expect_in_child([] {
        vxtest::start_log({"demo", "-v", "-debug-file"});
        ASSERT_EQ(mkfifo("cfg.xml", 0644), 0);
        ASSERT_EQ(mkdir("msgbox.xml", 0755), 0);
        EXPECT_EQ(SYS_FileOpen("cfg.xml", SYS_FILE_TEXT), nullptr);
        EXPECT_EQ(SYS_FileOpen("msgbox.xml", SYS_FILE_TEXT), nullptr);
        EXPECT_EQ(SYS_FileOpen("cfg.xml", SYS_FILE_WRITE), nullptr);
        SYS_LogDone();
    });
    EXPECT_EQ(vxtest::tagged_lines(r.file("debug.log"), "file open error"),
              "[file-regularfile][F:L:f()] file open error: cfg.xml (rt) -> not a regular file (0)\n"
              "[file-regularfile][F:L:f()] file open error: msgbox.xml (rt) -> Is a directory (21)\n"
              "[file-regularfile][F:L:f()] file open error: cfg.xml (wb+) -> not a regular file (0)\n");
}

// A size past what 32 bits hold is refused with code 6 wherever the file layer gives a file's
// size (on disk, in a mounted folder), unknown (-1) in an open file's record, and refuses a pack
// by its reason; never wrapped to another size. The largest that fits is given as it is.
TEST(FileKinds, SizesPast32BitsAreRefusedNeverWrapped) {
    for (int64_t size : vxtest::kLargeSizes) {
        SCOPED_TRACE(size);
        const bool fits = size <= INT32_MAX;
        expect_in_child(
            [&] {
                ASSERT_EQ(mkdir("data", 0755), 0);
                if (!vxtest::make_sparse("big", size) || !vxtest::make_sparse("data/big_in", size)) {
                    std::printf("sparse files cannot be made here\n");
                    return;
                }
                ASSERT_EQ(SYS_FilePackOpen("data"), 0);
                for (const char* name : {"big", "big_in"}) {
                    SCOPED_TRACE(name);
                    EXPECT_EQ(SYS_FileSize(name), fits ? static_cast<int32_t>(size) : -1);
                    EXPECT_EQ(SYS_GetError(), fits ? 0 : ERR_RANGE);
                    SYS_File_p f = SYS_FileOpen(name, 0);
                    ASSERT_NE(f, nullptr);
                    EXPECT_EQ(f->size, fits ? static_cast<int32_t>(size) : -1);
                    SYS_FileClose(f);
                }
                EXPECT_NE(SYS_FilePackOpen("big"), 0);
                EXPECT_STREQ(sys_pack_refusal(), fits ? "no VMPK header" : "larger than 2 GiB");
            },
            60);
    }
}

// Whether anything but a folder lies at a name, where a handler looks for it: on disk, below a
// mounted folder's root (listed by the mount or not) and as a pack entry. Nothing is opened.
TEST(FileKinds, PresenceIsTheNamesOwn) {
    struct Case {
        std::string what;
        std::function<bool(const std::string&)> make;
        bool present;
    };
    std::vector<Case> cases = {
        {"nothing", [](const std::string&) { return true; }, false},
        {"regular file",
         [](const std::string& p) {
             vxtest::write_file(p, "x");
             return true;
         },
         true},
        {"sparse file past 32 bits",
         [](const std::string& p) { return vxtest::make_sparse(p, 3000000000LL); }, true},
    };
    for (vxtest::NotAFile k : vxtest::kEveryNotAFile)
        cases.push_back({vxtest::name_of(k),
                         [k](const std::string& p) {
                             pid_t holder = -1;  // a FIFO without its holder is a FIFO all the same
                             bool made = vxtest::make_not_a_file(p, k, holder);
                             vxtest::release_holder(holder);
                             return made;
                         },
                         k != vxtest::NotAFile::kFolder});
    for (vxtest::NotAFile k : vxtest::kEveryLink)
        cases.push_back({vxtest::name_of(k),
                         [k](const std::string& p) {
                             pid_t holder = -1;
                             return vxtest::make_not_a_file(p, k, holder);
                         },
                         true});
    cases.push_back({"link to a folder",
                     [](const std::string& p) {
                         return mkdir((p + ".d").c_str(), 0755) == 0 &&
                                symlink((p + ".d").c_str(), p.c_str()) == 0;
                     },
                     false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_in_child(
            [&] {
                ASSERT_EQ(mkdir("data", 0755), 0);
                ASSERT_EQ(mkdir("late", 0755), 0);
                // At the mount, and made in a mounted folder after its mount.
                if (!c.make(vxtest::here("n")) || !c.make(vxtest::here("data/n"))) return;
                ASSERT_EQ(SYS_FilePackOpen("data"), 0);
                ASSERT_EQ(SYS_FilePackOpen("late"), 0);
                if (!c.make(vxtest::here("late/m"))) return;
                SYS_SetError(ERR_NOT_FOUND);
                EXPECT_EQ(sys_file_present(vxtest::here("n").c_str()), c.present) << "on disk";
                EXPECT_EQ(sys_file_present("n"), c.present) << "on disk, relative";
                if (unlink("n") != 0) rmdir("n");
                EXPECT_EQ(sys_file_present("n"), c.present) << "in a mounted folder";
                EXPECT_EQ(sys_file_present("m"), c.present) << "in a folder mounted before it was made";
                EXPECT_EQ(SYS_GetError(), ERR_NOT_FOUND) << "the last error is left alone";
            },
            60);
    }
    expect_in_child([] {
        std::string data = "entry";
        SYS_PackItem_t items[] = {{"p/e", data.data(), static_cast<int32_t>(data.size())}};
        ASSERT_EQ(SYS_PackWrite("x.dat", items, 1), 0);
        ASSERT_EQ(SYS_FilePackOpen("x.dat"), 0);
        EXPECT_TRUE(sys_file_present("p/e"));
        EXPECT_FALSE(sys_file_present("p/f"));
        EXPECT_FALSE(sys_file_present("p"));
    });
}

}  // namespace
