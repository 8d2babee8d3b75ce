// A 32-bit bitmap saved as JPEG is a colour file and a grey "_a" companion: the two are replaced
// together, so a save that fails on a full disk leaves the old pair whole and no temporary file.
// A save without alpha removes an old companion together with replacing the colour file.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/core/file-dir.h"
#include "framework/core/file-replace.h"
#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "tests/core/core_helpers.h"
#include "tests/graphics/tx_support.h"

namespace {

constexpr int kSide = 128;
constexpr int64_t kPage = 4096;

// Noise in every channel, so that both files take several pages; kind as txCreateDummy takes it.
txBitmap* noisy(int kind = 2) {
    txBitmap* b = txCreateDummy(kind, kSide, kSide);
    if (!b) return nullptr;
    b->type = 1;
    std::mt19937 gen(11);
    for (int64_t i = 0; i < int64_t{kSide} * kSide * b->bits / 8; ++i)
        b->data[0][i] = static_cast<uint8_t>(gen());
    return b;
}
txBitmap* noisy_rgba() { return noisy(2); }

int64_t pages_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_size + kPage - 1) / kPage : -1;
}

// The folder "disk" as a tmpfs of its own in a mount namespace of the child; false where the
// system does not allow it.
bool mount_disk() {
    return mkdir("disk", 0755) == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("pair", "disk", "tmpfs", 0, "size=1m") == 0;
}

// Fills the disk with "disk/filler" until exactly `pages` pages are left; false when that
// cannot be arranged.
bool leave_free_pages(int64_t pages) {
    FILE* f = std::fopen("disk/filler", "wb");
    if (!f) return false;
    std::string block(kPage, 'f');
    int64_t written = 0;
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0)
        written += kPage;
    std::fclose(f);
    struct statvfs fs {};
    if (truncate("disk/filler", written) != 0 || statvfs("disk", &fs) != 0 || fs.f_bsize != kPage)
        return false;
    int64_t more = pages - static_cast<int64_t>(fs.f_bfree);
    if (more < 0 || more * kPage > written || truncate("disk/filler", written - more * kPage) != 0)
        return false;
    return statvfs("disk", &fs) == 0 && static_cast<int64_t>(fs.f_bfree) == pages;
}

TEST(JpegPair, AFailedSaveLeavesTheOldPairWhole) {
    auto r = vxtest::run_child([] {
        if (!mount_disk()) return 77;
        txtest::reset_loader();
        txBitmap* b = noisy_rgba();
        if (!b) return 10;
        // The sizes of the two files, from a save where there is room.
        if (txSave(TX_FORMAT_JPEG, "scratch.jpg", b) != 0) return 11;
        const std::string colour = vxtest::read_file("scratch.jpg"),
                          alpha = vxtest::read_file("scratch_a.jpg");
        const int64_t colour_pages = pages_of("scratch.jpg");
        if (colour.empty() || alpha.empty()) return 12;
        // Each file's whole pages go out as it is written; its last part page only when the file
        // is finished, so only a save that finishes both files before any rename sees this disk
        // full.
        const int64_t whole_pages = static_cast<int64_t>(colour.size() / kPage + alpha.size() / kPage);
        if (colour.size() % kPage == 0 || alpha.size() % kPage == 0) return 14;
        struct Case {
            const char* what;
            int64_t free_pages;
        } cases[] = {
            {"the companion does not fit", colour_pages},
            {"the colour file does not fit", colour_pages - 1},
            {"only the files' last part pages do not fit", whole_pages},
        };
        for (const auto& c : cases) {
            vxtest::write_file("disk/pic.jpg", "old colour");
            vxtest::write_file("disk/pic_a.jpg", "old alpha");
            if (!leave_free_pages(c.free_pages)) return 13;
            EXPECT_EQ(txSave(TX_FORMAT_JPEG, "disk/pic.jpg", b), -1) << c.what;
            EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN) << c.what;
            // Compared as truth values: a replaced file would print its whole binary content.
            EXPECT_TRUE(vxtest::read_file("disk/pic.jpg") == "old colour") << c.what;
            EXPECT_TRUE(vxtest::read_file("disk/pic_a.jpg") == "old alpha") << c.what;
            EXPECT_EQ(vxtest::names_in("disk"), (std::vector<std::string>{"filler", "pic.jpg", "pic_a.jpg"}))
                << c.what;
            unlink("disk/filler");
        }
        // With room, both are replaced.
        EXPECT_EQ(txSave(TX_FORMAT_JPEG, "disk/pic.jpg", b), 0);
        EXPECT_TRUE(vxtest::read_file("disk/pic.jpg") == colour);
        EXPECT_TRUE(vxtest::read_file("disk/pic_a.jpg") == alpha);
        EXPECT_EQ(vxtest::names_in("disk"), (std::vector<std::string>{"pic.jpg", "pic_a.jpg"}));
        txFree(&b);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(JpegPair, ASaveWithoutAlphaRemovesTheOldCompanionTogether) {
    auto r = vxtest::run_child([] {
        if (!mount_disk()) return 77;
        txtest::reset_loader();
        txBitmap* rgba = noisy(2);
        if (!rgba || txSave(TX_FORMAT_JPEG, "old.jpg", rgba) != 0) return 10;
        const std::string old_colour = vxtest::read_file("old.jpg"),
                          old_alpha = vxtest::read_file("old_a.jpg");
        vxtest::write_file("outside", "not the companion");
        enum Companion { kOldAlpha, kFolder, kLink };
        struct Case {
            const char* what;
            int kind;  // of the bitmap saved, as txCreateDummy takes it
            Companion companion;
            int64_t free_pages;  // -1: room for everything
            bool saved;
            std::vector<std::string> names;  // in the folder afterwards
        } cases[] = {
            {"24-bit over a pair", 0, kOldAlpha, -1, true, {"pic.jpg"}},
            {"8-bit over a pair", 3, kOldAlpha, -1, true, {"pic.jpg"}},
            {"24-bit over a pair, no room", 0, kOldAlpha, 1, false, {"filler", "pic.jpg", "pic_a.jpg"}},
            {"24-bit, a folder at the companion's name", 0, kFolder, -1, true, {"pic.jpg", "pic_a.jpg"}},
            {"32-bit, a folder at the companion's name", 2, kFolder, -1, false, {"pic.jpg", "pic_a.jpg"}},
            {"24-bit, a link at the companion's name", 0, kLink, -1, true, {"pic.jpg"}},
        };
        for (const auto& c : cases) {
            txBitmap* b = noisy(c.kind);
            if (!b || txSave(TX_FORMAT_JPEG, "new.jpg", b) != 0) return 11;
            const std::string new_colour = vxtest::read_file("new.jpg");
            unlink("new_a.jpg");
            vxtest::write_file("disk/pic.jpg", old_colour);
            if (c.companion == kOldAlpha) vxtest::write_file("disk/pic_a.jpg", old_alpha);
            if (c.companion == kFolder && mkdir("disk/pic_a.jpg", 0755) != 0) return 12;
            if (c.companion == kLink && symlink("../outside", "disk/pic_a.jpg") != 0) return 13;
            if (c.free_pages >= 0 && !leave_free_pages(c.free_pages)) return 14;
            EXPECT_EQ(txSave(TX_FORMAT_JPEG, "disk/pic.jpg", b), c.saved ? 0 : -1) << c.what;
            if (!c.saved) {
                EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN) << c.what;
            }
            // Compared as truth values: a replaced file would print its whole binary content.
            EXPECT_TRUE(vxtest::read_file("disk/pic.jpg") == (c.saved ? new_colour : old_colour)) << c.what;
            if (c.companion == kOldAlpha && !c.saved) {
                EXPECT_TRUE(vxtest::read_file("disk/pic_a.jpg") == old_alpha) << c.what;
            }
            struct stat st {};
            if (c.companion == kFolder) {
                EXPECT_TRUE(stat("disk/pic_a.jpg", &st) == 0 && S_ISDIR(st.st_mode)) << c.what;
            }
            EXPECT_EQ(vxtest::read_file("outside"), "not the companion") << c.what;
            EXPECT_EQ(vxtest::names_in("disk"), c.names) << c.what;
            if (c.saved) {
                txBitmap* loaded = txLoad("disk/pic.jpg");
                EXPECT_TRUE(loaded && loaded->bits == b->bits) << c.what;
                txFree(&loaded);
            }
            unlink("disk/filler");
            unlink("disk/pic_a.jpg");
            rmdir("disk/pic_a.jpg");
            txFree(&b);
        }
        txFree(&rgba);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The pair's two names, or a name and the companion a save without alpha removes, leading to one
// file: the save is refused before anything is replaced, with code 9 and the reason in the log,
// and the old files kept; where each name is replaced on its own (a hard link, a link swapped in
// once the names were checked), the pair comes out whole.
// Each entry of a folder: a link as its target, a file as its inode and bytes.
std::map<std::string, std::string> entries_of(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const std::string& name : vxtest::names_in(dir)) {
        std::string path = dir + "/" + name;
        struct stat st {};
        char target[256] = {};
        if (lstat(path.c_str(), &st) != 0) continue;
        entries[name] = S_ISLNK(st.st_mode) && readlink(path.c_str(), target, sizeof target - 1) > 0
                            ? std::string("-> ") + target
                            : std::to_string(st.st_ino) + " " + vxtest::read_file(path);
    }
    return entries;
}

TEST(JpegPair, NamesThatLeadToOneFileNeverLoseThePicture) {
    auto r = vxtest::run_child([] {
        txtest::reset_loader();
        const std::string log = vxtest::here("pair.log");
        if (SYS_LogSetFile(log.c_str()) != 0) return 9;
        SYS_LogSetFlags(SYS_LOG_ON);
        txBitmap* old_pair = noisy(2);
        if (!old_pair || txSave(TX_FORMAT_JPEG, "old.jpg", old_pair) != 0) return 10;
        txFree(&old_pair);
        const std::string old_colour = vxtest::read_file("old.jpg"),
                          old_alpha = vxtest::read_file("old_a.jpg");
        enum Layout { kAlphaToColour, kColourToAlpha, kChain, kHardLink, kAlphaSwapped, kColourSwapped };
        struct Case {
            int kind;  // of the bitmap saved: 2 with alpha, 0 without
            Layout layout;
            const char* refusal;  // in the log line; null: saved
        } cases[] = {
            {2, kAlphaToColour, "c0/pic.jpg not written: c0/pic_a.jpg: the same file as c0/pic.jpg"},
            {2, kColourToAlpha, "c1/pic.jpg not written: c1/pic_a.jpg: the same file as c1/pic.jpg"},
            {2, kChain, "c2/pic.jpg not written: c2/pic_a.jpg: the same file as c2/pic.jpg"},
            {2, kHardLink, nullptr},
            {2, kAlphaSwapped, nullptr},
            {2, kColourSwapped, nullptr},
            {0, kAlphaToColour, nullptr},
            {0, kColourToAlpha, "c7/pic.jpg not written: c7/pic_a.jpg: the same file as c7/pic.jpg"},
            {0, kChain, "c8/pic.jpg not written: c8/pic_a.jpg: a link that c8/pic.jpg is reached through"},
            {0, kHardLink, nullptr},
            {0, kAlphaSwapped, nullptr},
            {0, kColourSwapped, nullptr},
        };
        // Where a row swaps a link in: after the checks, before the first rename.
        static std::string swap_name, swap_to;
        sys_replace_set_hook(
            [](void*, int done) {
                if (done == 0 && !swap_name.empty()) {
                    unlink(swap_name.c_str());
                    if (symlink(swap_to.c_str(), swap_name.c_str()) != 0) std::abort();
                }
            },
            nullptr);
        int row = 0;
        for (const auto& c : cases) {
            const std::string dir = "c" + std::to_string(row++),
                              what = dir + " kind " + std::to_string(c.kind);
            const std::string colour = dir + "/pic.jpg", alpha = dir + "/pic_a.jpg";
            if (mkdir(dir.c_str(), 0755) != 0) return 11;
            txBitmap* b = noisy(c.kind);
            if (!b || txSave(TX_FORMAT_JPEG, (dir + "/new.jpg").c_str(), b) != 0) return 12;
            const std::string new_colour = vxtest::read_file(dir + "/new.jpg"),
                              new_alpha = c.kind == 2 ? vxtest::read_file(dir + "/new_a.jpg") : "";
            unlink((dir + "/new.jpg").c_str());
            unlink((dir + "/new_a.jpg").c_str());
            bool made = true;
            switch (c.layout) {
                case kAlphaToColour:
                    vxtest::write_file(colour, old_colour);
                    made = symlink("pic.jpg", alpha.c_str()) == 0;
                    break;
                case kColourToAlpha:
                    vxtest::write_file(alpha, old_alpha);
                    made = symlink("pic_a.jpg", colour.c_str()) == 0;
                    break;
                case kChain:
                    vxtest::write_file(dir + "/store.jpg", old_colour);
                    made =
                        symlink("store.jpg", alpha.c_str()) == 0 && symlink("pic_a.jpg", colour.c_str()) == 0;
                    break;
                case kHardLink:
                    vxtest::write_file(colour, old_colour);
                    made = link(colour.c_str(), alpha.c_str()) == 0;
                    break;
                case kAlphaSwapped:
                case kColourSwapped:
                    vxtest::write_file(colour, old_colour);
                    vxtest::write_file(alpha, old_alpha);
                    swap_name = c.layout == kAlphaSwapped ? alpha : colour;
                    swap_to = c.layout == kAlphaSwapped ? "pic.jpg" : "pic_a.jpg";
                    break;
            }
            if (!made) return 13;
            const auto before = entries_of(dir);
            EXPECT_EQ(txSave(TX_FORMAT_JPEG, colour.c_str(), b), c.refusal ? -1 : 0) << what;
            EXPECT_EQ(SYS_GetError(), c.refusal ? ERR_WRITE_OPEN : 0) << what;
            // The reason reaches the log.
            if (c.refusal) {
                EXPECT_NE(vxtest::read_file(log).find(c.refusal), std::string::npos) << what;
            }
            swap_name.clear();
            if (c.refusal) {
                EXPECT_TRUE(entries_of(dir) == before) << what << ": the old files changed";
            } else {
                // Both names are files of their own now, with the new picture.
                struct stat st {};
                EXPECT_TRUE(lstat(colour.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
                    << what;
                EXPECT_TRUE(vxtest::read_file(colour) == new_colour) << what;
                EXPECT_EQ(lstat(alpha.c_str(), &st) == 0, c.kind == 2) << what;
                if (c.kind == 2) {
                    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << what;
                    EXPECT_TRUE(vxtest::read_file(alpha) == new_alpha) << what;
                }
            }
            txFree(&b);
        }
        sys_replace_set_hook(nullptr, nullptr);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 4000);
}

// Each entry of a folder by its kind and inode, and a regular file's bytes: nothing is opened
// but regular files, so a FIFO is never waited on.
std::map<std::string, std::string> kinds_of(const std::string& dir) {
    std::map<std::string, std::string> kinds;
    for (const std::string& name : vxtest::names_in(dir)) {
        struct stat st {};
        if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
        kinds[name] = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_ino) +
                      (S_ISREG(st.st_mode) ? " " + vxtest::read_file(dir + "/" + name) : "");
    }
    return kinds;
}

// The results the running test holds so far, and whether one of those since `parts` failed: a
// child forked after a failed row inherits that row's failure, so it judges its own.
int parts_now() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}
bool failed_since(int parts) {
    const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = parts; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).failed()) return true;
    return false;
}

// The bytes of a loaded image, "" when none loads; bits in front so that a picture that lost or
// gained its alpha never matches.
std::string pixels_of(const char* path) {
    txBitmap* b = txLoad(path);
    if (!b) return "";
    std::string bytes = std::to_string(b->bits) + ":" +
                        std::string(reinterpret_cast<const char*>(b->data[0]),
                                    static_cast<size_t>(b->width) * b->height * b->bits / 8);
    txFree(&b);
    return bytes;
}

// The pair saved through a name that a mounted folder serves lands in that folder, both files or
// the colour file and the removal of the old companion; a companion name that something else
// would serve (a stray file of the working folder beside a pair in the mounted folder, a pair in
// the mounted folder beside a stray colour file) refuses the save before anything is written,
// with code 9 and the reason in the log. Where the pair was saved, the folder mounted afresh
// loads the new picture: the new colours with the new alpha, or no alpha after a 24-bit save.
TEST(JpegPair, ThePairLandsInTheFolderItsColourFileIsServedFrom) {
    enum Layout { kBothMounted, kColourMounted, kStrayAlpha, kStrayColour, kNoMount };
    const char* layout_names[] = {"mounted folder holds both", "mounted folder holds the colour file",
                                  "a stray companion in the working folder",
                                  "a stray colour file in the working folder", "no mount"};
    struct Case {
        int kind;  // 2: 32 bits, 0: 24 bits over an old companion
        Layout layout;
        const char* refusal;  // the log line's end; null: saved
    } cases[] = {
        {2, kBothMounted, nullptr},
        {2, kColourMounted, nullptr},
        {2, kStrayAlpha,
         "x.jpg not written: x_a.jpg: in the working folder, not beside the set in its mounted folder"},
        {2, kStrayColour, "x.jpg not written: x_a.jpg: served by a mounted folder, not beside the set"},
        {2, kNoMount, nullptr},
        {0, kBothMounted, nullptr},
        {0, kColourMounted, nullptr},
        {0, kStrayAlpha,
         "x.jpg not written: x_a.jpg: in the working folder, not beside the set in its mounted folder"},
        {0, kStrayColour, "x.jpg not written: x_a.jpg: served by a mounted folder, not beside the set"},
        {0, kNoMount, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind == 2 ? "32-bit, " : "24-bit, ") + layout_names[c.layout]);
        const int parts = parts_now();
        auto r = vxtest::run_child([&] {
            txtest::reset_loader();
            if (mkdir("logs", 0755) != 0 || SYS_LogSetFile(vxtest::here("logs/pair.log").c_str()) != 0)
                return 9;
            SYS_LogSetFlags(SYS_LOG_ON);
            txBitmap* old_pair = noisy(2);
            txBitmap* b = noisy(c.kind);
            if (!old_pair || !b || mkdir("ref", 0755) != 0 || mkdir("M", 0755) != 0) return 10;
            b->data[0][0] ^= 0xFF;
            if (txSave(TX_FORMAT_JPEG, "ref/old.jpg", old_pair) != 0 ||
                txSave(TX_FORMAT_JPEG, "ref/x.jpg", b) != 0)
                return 11;
            const std::string old_colour = vxtest::read_file("ref/old.jpg"),
                              old_alpha = vxtest::read_file("ref/old_a.jpg");
            const std::string pair = c.layout == kNoMount ? "." : "M";
            vxtest::write_file(pair + "/x.jpg", old_colour);
            if (c.layout != kColourMounted) vxtest::write_file(pair + "/x_a.jpg", old_alpha);
            if (c.layout == kStrayAlpha) vxtest::write_file("x_a.jpg", old_alpha);
            if (c.layout == kStrayColour) vxtest::write_file("x.jpg", old_colour);
            const std::string m = vxtest::here("M");
            if (c.layout != kNoMount && SYS_DirPackHandler.mount(m.c_str()) != 0) return 12;
            const auto before = kinds_of("."), before_m = kinds_of("M");
            EXPECT_EQ(txSave(TX_FORMAT_JPEG, "x.jpg", b), c.refusal ? -1 : 0);
            EXPECT_EQ(SYS_GetError(), c.refusal ? ERR_WRITE_OPEN : 0);
            std::string log = vxtest::mask(vxtest::read_file("logs/pair.log"));
            if (c.refusal) {
                EXPECT_NE(log.find(std::string("[TL][F:L:f()] ") + c.refusal + "\n"), std::string::npos)
                    << log;
                EXPECT_TRUE(kinds_of(".") == before && kinds_of("M") == before_m) << "the old files changed";
                return failed_since(parts) ? 1 : 0;
            }
            EXPECT_EQ(log.find("not written"), std::string::npos) << log;
            // Both files in the pair's folder, and nothing of the pair anywhere else.
            std::vector<std::string> names = {"x.jpg"};
            if (c.kind == 2) names.push_back("x_a.jpg");
            if (c.layout != kNoMount) {
                EXPECT_EQ(vxtest::names_in("M"), names);
            }
            for (const auto& name : {"x.jpg", "x_a.jpg"}) {
                struct stat st {};
                bool in_pair = lstat((pair + "/" + name).c_str(), &st) == 0;
                EXPECT_EQ(in_pair, std::string(name) == "x.jpg" || c.kind == 2) << name;
                if (c.layout != kNoMount) {
                    EXPECT_NE(lstat(name, &st), 0) << name << " written to the working folder";
                }
            }
            txFree(&old_pair);
            txFree(&b);
            return failed_since(parts) ? 1 : 0;
        });
        EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 4000);
        if (c.refusal) continue;
        // A program started elsewhere with the folder mounted loads the new picture.
        auto load = vxtest::run_child([&] {
            txtest::reset_loader();
            const std::string pair = c.layout == kNoMount ? r.dir : r.dir + "/M";
            if (c.layout != kNoMount && SYS_DirPackHandler.mount(pair.c_str()) != 0) return 20;
            const std::string picture = pixels_of(c.layout == kNoMount ? (pair + "/x.jpg").c_str() : "x.jpg");
            return picture.empty() ? 21 : picture == pixels_of((r.dir + "/ref/x.jpg").c_str()) ? 0 : 22;
        });
        EXPECT_EQ(load.exit_code, 0) << "20: no mount, 21: no picture, 22: not the new picture";
    }
}

// The pair save refused as it opens its files, for each kind of entry it cannot replace: code 9,
// the old files as they were, and the name and the reason in the log.
TEST(JpegPair, ARefusalAtTheOpenLogsItsReason) {
    enum Kind { kFifo, kFolder, kDevice, kDangling, kColourFolder };
    const char* kind_names[] = {"a FIFO companion", "a folder companion", "a device companion",
                                "a dangling link companion", "a folder colour path"};
    struct Case {
        int bits;  // 2: 32 bits, 0: 24 bits over the companion
        Kind kind;
        const char* line;
    } cases[] = {
        {2, kFifo, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {2, kFolder, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {2, kDevice, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {2, kDangling, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {2, kColourFolder, "pic.jpg not written: pic.jpg: not a regular file"},
        {0, kFifo, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {0, kDevice, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {0, kColourFolder, "pic.jpg not written: pic.jpg: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bits == 2 ? "32-bit, " : "24-bit, ") + kind_names[c.kind]);
        const int parts = parts_now();
        auto r = vxtest::run_child([&] {
            txtest::reset_loader();
            if (mkdir("logs", 0755) != 0 || SYS_LogSetFile(vxtest::here("logs/pair.log").c_str()) != 0)
                return 9;
            SYS_LogSetFlags(SYS_LOG_ON);
            txBitmap* b = noisy(c.bits);
            if (!b) return 10;
            bool made = true;
            if (c.kind == kColourFolder)
                made = mkdir("pic.jpg", 0755) == 0;
            else
                vxtest::write_file("pic.jpg", "old colour");
            if (c.kind == kFifo) made = mkfifo("pic_a.jpg", 0644) == 0;
            if (c.kind == kFolder) made = mkdir("pic_a.jpg", 0755) == 0;
            // A device node (the null device's numbers), where the system allows making one.
            if (c.kind == kDevice && mknod("pic_a.jpg", S_IFCHR | 0644, makedev(1, 3)) != 0) return 77;
            if (c.kind == kDangling) made = symlink("nowhere.jpg", "pic_a.jpg") == 0;
            if (!made) return 11;
            const auto before = kinds_of(".");
            EXPECT_EQ(txSave(TX_FORMAT_JPEG, "pic.jpg", b), -1);
            EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN);
            std::string log = vxtest::mask(vxtest::read_file("logs/pair.log"));
            EXPECT_NE(log.find(std::string("[TL][F:L:f()] ") + c.line + "\n"), std::string::npos) << log;
            EXPECT_TRUE(kinds_of(".") == before) << "the old files changed";
            txFree(&b);
            return failed_since(parts) ? 1 : 0;
        });
        if (r.exit_code == 77) continue;  // no device node can be made here
        EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 4000);
    }
}

// Each kind of entry at the companion's name, under a save with alpha and one without: nothing,
// or a folder, leaves the texture opaque, so a save without alpha leaves a folder alone; a file
// or a link of the folder is what a save with alpha replaces (the file a link names) and a save
// without alpha removes (a link itself); what no save can replace or remove (a FIFO; a folder,
// or a link to nothing, for the alpha file) refuses the save with code 9. Names that are links
// into another folder: a save with alpha replaces both files there, where the links lead; one
// without alpha is refused, as removing the companion's link would leave the old companion beside
// the new picture there, and removing its file would leave a link to nothing here. Whatever was
// refused is left as it was.
TEST(JpegPair, TheTwoSavesAgreeOnEveryKindOfCompanion) {
    enum Companion { kNone, kFile, kFolder, kFifo, kDangling, kSameFolderLink, kBothLinkedAway };
    const char* names[] = {"none",
                           "a file",
                           "a folder",
                           "a FIFO",
                           "a dangling link",
                           "a link into the same folder",
                           "both names linked into another folder"};
    struct Case {
        int bits;  // 2: 32 bits, 0: 24 bits
        Companion companion;
        const char* refusal;  // in the log; null: saved
    } cases[] = {
        {2, kNone, nullptr},
        {0, kNone, nullptr},
        {2, kFile, nullptr},
        {0, kFile, nullptr},
        {2, kFolder, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {0, kFolder, nullptr},
        {2, kFifo, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {0, kFifo, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {2, kDangling, "pic.jpg not written: pic_a.jpg: not a regular file"},
        {0, kDangling, nullptr},
        {2, kSameFolderLink, nullptr},
        {0, kSameFolderLink, nullptr},
        {2, kBothLinkedAway, nullptr},
        {0, kBothLinkedAway, "pic.jpg not written: pic.jpg: a link to a file of another folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bits == 2 ? "32-bit, " : "24-bit, ") + names[c.companion]);
        const int parts = parts_now();
        auto r = vxtest::run_child([&] {
            txtest::reset_loader();
            if (mkdir("logs", 0755) != 0 || SYS_LogSetFile(vxtest::here("logs/pair.log").c_str()) != 0)
                return 9;
            SYS_LogSetFlags(SYS_LOG_ON);
            txBitmap* old_pair = noisy(2);
            txBitmap* b = noisy(c.bits);
            if (!old_pair || !b || mkdir("away", 0755) != 0 || mkdir("made", 0755) != 0) return 10;
            b->data[0][0] ^= 0xFF;                   // not the old picture
            if (c.bits == 2) b->data[0][3] ^= 0xFF;  // nor the old companion
            if (txSave(TX_FORMAT_JPEG, "made/old.jpg", old_pair) != 0 ||
                txSave(TX_FORMAT_JPEG, "made/new.jpg", b) != 0)
                return 11;
            const std::string old_colour = vxtest::read_file("made/old.jpg"),
                              old_alpha = vxtest::read_file("made/old_a.jpg"),
                              new_pixels = pixels_of("made/new.jpg");
            bool made = true;
            if (c.companion == kBothLinkedAway) {
                vxtest::write_file("away/pic.jpg", old_colour);
                vxtest::write_file("away/pic_a.jpg", old_alpha);
                made = symlink("away/pic.jpg", "pic.jpg") == 0 && symlink("away/pic_a.jpg", "pic_a.jpg") == 0;
            } else {
                vxtest::write_file("pic.jpg", old_colour);
            }
            if (c.companion == kFile) vxtest::write_file("pic_a.jpg", old_alpha);
            if (c.companion == kFolder) made = mkdir("pic_a.jpg", 0755) == 0;
            if (c.companion == kFifo) made = mkfifo("pic_a.jpg", 0644) == 0;
            if (c.companion == kDangling) made = symlink("nowhere.jpg", "pic_a.jpg") == 0;
            if (c.companion == kSameFolderLink) {
                vxtest::write_file("store_a.jpg", old_alpha);
                made = symlink("store_a.jpg", "pic_a.jpg") == 0;
            }
            if (!made) return 12;
            const auto before = kinds_of("."), away_before = kinds_of("away");
            EXPECT_EQ(txSave(TX_FORMAT_JPEG, "pic.jpg", b), c.refusal ? -1 : 0);
            EXPECT_EQ(SYS_GetError(), c.refusal ? ERR_WRITE_OPEN : 0);
            if (c.refusal) {
                std::string log = vxtest::mask(vxtest::read_file("logs/pair.log"));
                EXPECT_NE(log.find(std::string("[TL][F:L:f()] ") + c.refusal + "\n"), std::string::npos)
                    << log;
                EXPECT_TRUE(kinds_of(".") == before) << "the old files changed";
                EXPECT_TRUE(kinds_of("away") == away_before) << "the old files changed";
            } else {
                // The picture loads as saved: with its new alpha, or opaque.
                EXPECT_TRUE(pixels_of("pic.jpg") == new_pixels);
                struct stat st {};
                if (c.companion == kFolder) {
                    EXPECT_TRUE(lstat("pic_a.jpg", &st) == 0 && S_ISDIR(st.st_mode));
                }
                if (c.companion == kSameFolderLink) {
                    EXPECT_EQ(lstat("pic_a.jpg", &st) == 0 && S_ISLNK(st.st_mode), c.bits == 2);
                    EXPECT_EQ(vxtest::read_file("store_a.jpg") == old_alpha, c.bits == 0);
                }
                if (c.companion == kBothLinkedAway) {
                    for (const char* name : {"pic.jpg", "pic_a.jpg"})
                        EXPECT_TRUE(lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) << name;
                    EXPECT_TRUE(pixels_of("away/pic.jpg") == new_pixels);
                    EXPECT_NE(vxtest::read_file("away/pic_a.jpg"), old_alpha);
                    for (const std::string& name : vxtest::names_in("away"))
                        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
                }
                for (const std::string& name : vxtest::names_in("."))
                    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
            }
            txFree(&old_pair);
            txFree(&b);
            return failed_since(parts) ? 1 : 0;
        });
        EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 4000);
    }
}

// An old file's second name that cannot be removed once the pair is in place (a folder put at
// that name as the last rename comes) leaves the save done: it gives 0, the new pair loads, and
// the log names what is left and why.
TEST(JpegPair, ASecondNameThatCannotBeRemovedIsLogged) {
    for (int bits : {2, 0}) {
        SCOPED_TRACE(bits == 2 ? "32-bit" : "24-bit");
        const int parts = parts_now();
        auto r = vxtest::run_child([&] {
            txtest::reset_loader();
            if (mkdir("logs", 0755) != 0 || SYS_LogSetFile(vxtest::here("logs/pair.log").c_str()) != 0)
                return 9;
            SYS_LogSetFlags(SYS_LOG_ON);
            txBitmap* old_pair = noisy(2);
            txBitmap* b = noisy(bits);
            if (!old_pair || !b || mkdir("made", 0755) != 0) return 10;
            b->data[0][0] ^= 0xFF;
            if (txSave(TX_FORMAT_JPEG, "pic.jpg", old_pair) != 0 ||
                txSave(TX_FORMAT_JPEG, "made/new.jpg", b) != 0)
                return 11;
            // Before the last rename: the colour file's second name becomes a folder.
            sys_replace_set_hook(
                [](void*, int done) {
                    if (done != 1) return;
                    for (const std::string& name : vxtest::names_in("."))
                        if (name.rfind("pic.jpg.tmp-", 0) == 0 &&
                            (unlink(name.c_str()) != 0 || mkdir(name.c_str(), 0755) != 0))
                            std::abort();
                },
                nullptr);
            EXPECT_EQ(txSave(TX_FORMAT_JPEG, "pic.jpg", b), 0);
            sys_replace_set_hook(nullptr, nullptr);
            EXPECT_EQ(SYS_GetError(), 0);
            EXPECT_TRUE(pixels_of("pic.jpg") == pixels_of("made/new.jpg"));
            std::vector<std::string> left;
            for (const std::string& name : vxtest::names_in("."))
                if (name.find(".tmp-") != std::string::npos) left.push_back(name);
            EXPECT_EQ(left.size(), 1u);
            std::string log = vxtest::mask(vxtest::read_file("logs/pair.log"));
            if (!left.empty()) {
                EXPECT_NE(log.find("[TL][F:L:f()] pic.jpg written; " + left[0] +
                                   ": cannot remove: " + std::strerror(EISDIR) + "\n"),
                          std::string::npos)
                    << log;
            }
            txFree(&old_pair);
            txFree(&b);
            return failed_since(parts) ? 1 : 0;
        });
        EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 4000);
    }
}

// The stop handler of a program that saves images: the temporary files and second names under
// way removed, then out with 128 + the signal.
void stop_handler(int signal) {
    sys_replace_remove_temps();
    _exit(128 + signal);
}

int stop_signal = 0;

// Each signal that ends the program (a stop signal, a broken pipe, a timer, a user signal) sent
// between the pair's two renames (or the colour file's rename and the old companion's removal)
// ends the save only once the pair is whole: both old or both new, and nothing else left in the
// folder, whether a stop handler cleans up or the signal ends the program at its default.
TEST(JpegPair, AStopBetweenTheRenamesLeavesBothOldOrBothNew) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                       SIGVTALRM, SIGPROF}) {
        for (int kind : {2, 0, -2}) {  // with alpha, without over an old companion; -2: no handler
            SCOPED_TRACE(std::string(strsignal(signal)) + (kind == 0 ? ", without alpha" : ", with alpha") +
                         (kind < 0 ? ", at its default" : ""));
            const bool handled = kind >= 0;
            if (kind < 0) kind = 2;
            stop_signal = signal;
            auto r = vxtest::run_child([&] {
                txtest::reset_loader();
                txBitmap* old_pair = noisy(2);
                txBitmap* b = noisy(kind);
                if (!old_pair || !b) return 10;
                b->data[0][0] ^= 0xFF;                 // not the old picture
                if (kind == 2) b->data[0][3] ^= 0xFF;  // nor the old companion
                if (txSave(TX_FORMAT_JPEG, "old.jpg", old_pair) != 0 ||
                    txSave(TX_FORMAT_JPEG, "new.jpg", b) != 0)
                    return 11;
                vxtest::write_file("pic.jpg", vxtest::read_file("old.jpg"));
                vxtest::write_file("pic_a.jpg", vxtest::read_file("old_a.jpg"));
                txFree(&old_pair);
                struct sigaction action {};
                action.sa_handler = handled ? stop_handler : SIG_DFL;
                sigemptyset(&action.sa_mask);
                sigaction(signal, &action, nullptr);
                sys_replace_set_hook(
                    [](void*, int done) {
                        if (done == 1) raise(stop_signal);
                    },
                    nullptr);
                return txSave(TX_FORMAT_JPEG, "pic.jpg", b) == 0 ? 12 : 13;
            });
            ASSERT_NE(r.exit_code, 10);
            ASSERT_NE(r.exit_code, 11);
            EXPECT_EQ(r.exit_code, 128 + signal) << r.out;  // 12, 13: the signal never came
            // Compared as truth values: a file would print its whole binary content.
            const std::string colour = r.file("pic.jpg"), alpha = r.file("pic_a.jpg");
            bool has_alpha = r.has_file("pic_a.jpg");
            bool both_old = colour == r.file("old.jpg") && has_alpha && alpha == r.file("old_a.jpg");
            bool both_new = colour == r.file("new.jpg") &&
                            (kind == 2 ? has_alpha && alpha == r.file("new_a.jpg") : !has_alpha);
            EXPECT_TRUE(both_old || both_new);
            std::vector<std::string> names = {"new.jpg", "old.jpg", "old_a.jpg", "pic.jpg"};
            if (kind == 2) names.insert(names.begin() + 1, "new_a.jpg");
            if (has_alpha) names.push_back("pic_a.jpg");
            EXPECT_EQ(vxtest::names_in(r.dir), names);
        }
    }
}

}  // namespace
