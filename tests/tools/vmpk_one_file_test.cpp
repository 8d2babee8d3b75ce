// vmpk extract into a folder whose names lead to one file: links (replaced themselves, never
// followed), hard links and a link swapped in once the names were looked at give every entry a
// file of its own; two entries that are one file (a folder mounted a second time) refuse the
// extraction before anything is replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/core/core_helpers.h"
#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"
#include "tests/tools/vmpk_extract.h"

namespace {

// A pack of the named entries, each stored raw.
std::string pack_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string data, catalog;
    for (const auto& [name, bytes] : entries) {
        catalog += vxtest::pack_record(static_cast<uint32_t>(bytes.size()),
                                       12 + static_cast<uint32_t>(data.size()), 0, name);
        data += bytes;
    }
    return "VMPK" + vxtest::u32(static_cast<uint32_t>(entries.size())) +
           vxtest::u32(12 + static_cast<uint32_t>(data.size())) + data + vxtest::z_block(catalog);
}

// The entries named: a link as its target, a file as its inode, its number of links and bytes.
std::map<std::string, std::string> entries_of(const std::string& dir, const std::vector<std::string>& names) {
    std::map<std::string, std::string> entries;
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        struct stat st {};
        char target[256] = {};
        if (lstat(path.c_str(), &st) != 0) continue;
        entries[name] = S_ISLNK(st.st_mode) && readlink(path.c_str(), target, sizeof target - 1) > 0
                            ? std::string("-> ") + target
                        : S_ISDIR(st.st_mode)
                            ? "/"
                            : std::to_string(st.st_ino) + " " + std::to_string(st.st_nlink) + " " +
                                  vxtest::read_file(path);
    }
    return entries;
}

enum class Setting { kPlain, kSwap, kMount };

// vmpk extract of pack into out. kSwap: a preloaded library makes out/y.bin a link to x.bin just
// before the first rename; kMount: out/a is mounted again on out/b in a mount namespace of the
// run's own (code 77 where that is not allowed).
vxtest::ExtractRun extract(const std::string& pack, const std::string& out, const std::string& errors,
                           Setting setting) {
    vxtest::ExtractSetting s;
    if (setting == Setting::kSwap) {
        s.preload = SWAP_AT_RENAME_PATH;
        s.values = {{"VX_SWAP_NAME", out + "/y.bin"}, {"VX_SWAP_TO", "x.bin"}};
    }
    if (setting == Setting::kMount)
        s.before = [&] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount((out + "/a").c_str(), (out + "/b").c_str(), nullptr, MS_BIND, nullptr) == 0;
        };
    return vxtest::vmpk_extract(pack, out, errors, s);
}

TEST(VmpkOneFile, NamesThatLeadToOneFile) {
    enum Layout { kXToY, kYToX, kHardLink, kSwapped, kMountedTwice };
    struct Case {
        const char* what;
        Layout layout;
        const char* refusal;  // null: extracted
    } cases[] = {
        {"x.bin a link to y.bin", kXToY, nullptr},
        {"y.bin a link to x.bin", kYToX, nullptr},
        {"x.bin and y.bin one file by a hard link", kHardLink, nullptr},
        {"y.bin made a link to x.bin before the first rename", kSwapped, nullptr},
        {"folder a mounted again as b", kMountedTwice, "/b/x.bin: cannot write: the same file as a/x.bin"},
    };
    const std::string base = vxtest::temp_dir();
    const std::string pack = base + "/new.dat", errors = base + "/errors.txt";
    vxtest::write_file(
        pack, pack_of({{"x.bin", "new x"}, {"y.bin", "new y"}, {"a/x.bin", "new a"}, {"b/x.bin", "new b"}}));
    const std::vector<std::string> names = {"x.bin", "y.bin", "a", "a/x.bin", "b", "b/x.bin"};
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = base + "/out" + std::to_string(row++);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/a").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((out + "/b").c_str(), 0755), 0);
        vxtest::write_file(out + "/a/x.bin", "old a");
        switch (c.layout) {
            case kXToY:
                vxtest::write_file(out + "/y.bin", "old y");
                ASSERT_EQ(symlink("y.bin", (out + "/x.bin").c_str()), 0);
                break;
            case kYToX:
                vxtest::write_file(out + "/x.bin", "old x");
                ASSERT_EQ(symlink("x.bin", (out + "/y.bin").c_str()), 0);
                break;
            case kHardLink:
                vxtest::write_file(out + "/x.bin", "old x");
                ASSERT_EQ(link((out + "/x.bin").c_str(), (out + "/y.bin").c_str()), 0);
                break;
            case kSwapped:
            case kMountedTwice:
                vxtest::write_file(out + "/x.bin", "old x");
                vxtest::write_file(out + "/y.bin", "old y");
                break;
        }
        const auto before = entries_of(out, names);
        vxtest::ExtractRun r = extract(pack, out, errors,
                                       c.layout == kSwapped        ? Setting::kSwap
                                       : c.layout == kMountedTwice ? Setting::kMount
                                                                   : Setting::kPlain);
        if (r.code == 77) {
            std::printf("skipped \"%s\": a folder cannot be mounted twice here\n", c.what);
            continue;
        }
        if (c.refusal) {
            EXPECT_EQ(r.code, 1) << r.errors;
            EXPECT_NE(r.errors.find(c.refusal), std::string::npos) << r.errors;
            EXPECT_EQ(entries_of(out, names), before);
        } else {
            EXPECT_EQ(r.code, 0) << r.errors;
            // Every entry a file of its own with its bytes.
            for (const auto& [name, bytes] : std::map<std::string, std::string>{
                     {"x.bin", "new x"}, {"y.bin", "new y"}, {"a/x.bin", "new a"}, {"b/x.bin", "new b"}}) {
                struct stat st {};
                EXPECT_TRUE(lstat((out + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                            st.st_nlink == 1)
                    << name;
                EXPECT_EQ(vxtest::read_file(out + "/" + name), bytes) << name;
            }
        }
        // No temporary file or second name left.
        EXPECT_EQ(vxtest::names_in(out), (std::vector<std::string>{"a", "b", "x.bin", "y.bin"}));
        EXPECT_EQ(vxtest::names_in(out + "/a"), std::vector<std::string>{"x.bin"});
    }
}

}  // namespace
