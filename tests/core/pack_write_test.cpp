// The pack writer and the catalog checks on bytes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "framework/core/file-replace.h"
#include "framework/core/file-walk.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "tests/core/core_helpers.h"
#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

namespace {

using vxtest::noise;
using vxtest::u32;

uint32_t u32_at(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// Unpacks a block with plain zlib, independently of the framework's reader.
std::string inflate_block(const std::string& block) {
    uLongf size = u32_at(block, 0);
    std::string out(size, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(block.data() + 12), u32_at(block, 4)),
              Z_OK);
    return out;
}

struct Parsed {
    std::string name, data;
    bool z;
    uint32_t offset, stored;
};

// Reads a whole pack field by field.
std::vector<Parsed> parse(const std::string& pack) {
    std::vector<Parsed> out;
    EXPECT_EQ(pack.substr(0, 4), "VMPK");
    uint32_t count = u32_at(pack, 4), catalog_at = u32_at(pack, 8);
    std::string block = pack.substr(catalog_at);
    EXPECT_EQ(block.size(), 12 + u32_at(block, 4)) << "the catalog's block ends the file";
    std::string catalog = inflate_block(block);
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Parsed p;
        p.stored = u32_at(catalog, at);
        p.offset = u32_at(catalog, at + 4);
        p.z = catalog[at + 8] & 1;
        size_t length = static_cast<unsigned char>(catalog[at + 9]) | static_cast<unsigned char>(catalog[at + 10]) << 8;
        p.name = catalog.substr(at + 11, length);
        at += 11 + length;
        std::string stored = pack.substr(p.offset, p.stored);
        p.data = p.z ? inflate_block(stored) : stored;
        out.push_back(p);
    }
    EXPECT_EQ(at, catalog.size());
    return out;
}

TEST(PackWrite, LayoutRawAndCompressedEntries) {
    std::string dir = vxtest::temp_dir();
    std::string path = dir + "/p.dat";
    const std::string text(5000, 'a'), random = noise(3000), tiny = "x";
    std::string long_name(65535, 'n');
    SYS_PackItem_t items[] = {{"b/text.txt", text.data(), 5000},
                              {"A Name With Spaces.TGA", random.data(), 3000},
                              {"empty", nullptr, 0},
                              {"t", tiny.data(), 1},
                              {long_name.c_str(), tiny.data(), 1}};
    ASSERT_EQ(SYS_PackWrite(path.c_str(), items, 5), 0);
    std::string pack = vxtest::read_file(path);
    std::vector<Parsed> entries = parse(pack);
    ASSERT_EQ(entries.size(), 5u);
    uint32_t next = 12;  // data follows the header in catalog order, without gaps
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, items[i].name);
        EXPECT_EQ(entries[i].offset, next);
        EXPECT_EQ(entries[i].data, std::string(static_cast<const char*>(items[i].data), items[i].size));
        next += entries[i].stored;
    }
    EXPECT_EQ(u32_at(pack, 8), next);
    EXPECT_TRUE(entries[0].z);
    EXPECT_LT(entries[0].stored, 100u);
    EXPECT_FALSE(entries[1].z) << "a block larger than the raw bytes is not used";
    EXPECT_EQ(entries[1].stored, 3000u);
    EXPECT_FALSE(entries[2].z);
    EXPECT_EQ(entries[2].stored, 0u);
    EXPECT_FALSE(entries[3].z);
}

TEST(PackWrite, RefusesBadNamesAndLeavesNoFile) {
    std::string dir = vxtest::temp_dir();
    std::string path = dir + "/p.dat";
    std::string too_long(65536, 'n');
    const char* bad[] = {"", "/abs/x", "..", "a/../b", "../x", "a/..", too_long.c_str()};
    for (const char* name : bad) {
        SYS_PackItem_t items[] = {{"ok", "1", 1}, {name, "2", 1}};
        char reason[128] = "";
        EXPECT_EQ(SYS_PackWrite(path.c_str(), items, 2, reason, sizeof reason), -1) << name;
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT) << name;
        EXPECT_NE(reason[0], 0);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << name;
    }
    SYS_PackItem_t twice[] = {{"a/b", "1", 1}, {"a/c", "2", 1}, {"a/b", "3", 1}};
    EXPECT_EQ(SYS_PackWrite(path.c_str(), twice, 3), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_PackWrite(path.c_str(), twice, 0), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    // Names that only look odd are kept as given.
    SYS_PackItem_t odd[] = {{"a..b", "1", 1}, {"A/b", "2", 1}, {"a/b", "3", 1}, {"x\\y", "4", 1}};
    EXPECT_EQ(SYS_PackWrite(path.c_str(), odd, 4), 0);
    EXPECT_EQ(parse(vxtest::read_file(path)).size(), 4u);
    EXPECT_EQ(SYS_PackWrite((dir + "/missing/p.dat").c_str(), odd, 4), -1);
    EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN);
}

TEST(PackWrite, DirectoryInByteOrderWithoutHiddenNames) {
    std::string dir = vxtest::temp_dir();
    std::string src = dir + "/src";
    for (const char* sub : {"/src", "/src/tex", "/src/.git", "/src/tex/deep"})
        ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    vxtest::write_file(src + "/b.txt", "bee");
    vxtest::write_file(src + "/B.txt", "big bee");
    vxtest::write_file(src + "/tex/deep/a b.tga", std::string(4000, 'z'));
    vxtest::write_file(src + "/.hidden", "no");
    vxtest::write_file(src + "/.git/config", "no");
    vxtest::write_file(src + "/empty", "");
    ASSERT_EQ(SYS_PackWriteDir(src.c_str(), (dir + "/p.dat").c_str()), 0);
    std::vector<Parsed> entries = parse(vxtest::read_file(dir + "/p.dat"));
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "b.txt", "empty", "tex/deep/a b.tga"}));
    EXPECT_EQ(entries[3].data, std::string(4000, 'z'));

    EXPECT_EQ(SYS_PackWriteDir((dir + "/none").c_str(), (dir + "/q.dat").c_str()), -1);
    EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
    ASSERT_EQ(mkdir((dir + "/hollow").c_str(), 0755), 0);
    EXPECT_EQ(SYS_PackWriteDir((dir + "/hollow").c_str(), (dir + "/q.dat").c_str()), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT) << "an empty pack is refused";
}

using vxtest::names_in;

TEST(PackWrite, AFailedRebuildKeepsTheOldPack) {
    auto r = vxtest::run_child([] {
        SYS_PackItem_t small[] = {{"a", "1", 1}};
        if (SYS_PackWrite("p.dat", small, 1) != 0) return 2;
        const std::string good = vxtest::read_file("p.dat");
        // Files may grow to 16 KiB at most: a larger pack fails part way, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16384, 16384};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        const std::string big = noise(40000);
        SYS_PackItem_t items[] = {{"big", big.data(), static_cast<int32_t>(big.size())}};
        char reason[256] = "";
        if (SYS_PackWrite("p.dat", items, 1, reason, sizeof reason) != -1) return 4;
        if (SYS_GetError() != ERR_WRITE_OPEN) return 5;
        if (vxtest::read_file("p.dat") != good) return 6;
        if (names_in(".") != std::vector<std::string>{"p.dat"}) return 7;  // no temporary file left
        std::printf("%s\n", reason);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "p.dat: write failed: File too large\n");
}

TEST(PackWrite, AnOutputThatIsNotARegularFileIsRefused) {
    auto r = vxtest::run_child(
        [] {
            SYS_PackItem_t items[] = {{"a", "1", 1}};
            struct Case {
                const char* path;
                mode_t kind;
            };
            mkfifo("fifo", 0644);
            mkdir("folder", 0755);
            symlink("fifo", "fifo-link");
            const Case cases[] = {{"fifo", S_IFIFO}, {"folder", S_IFDIR}, {"fifo-link", S_IFIFO}};
            for (const Case& c : cases) {
                char reason[256] = "";
                EXPECT_EQ(SYS_PackWrite(c.path, items, 1, reason, sizeof reason), -1) << c.path;
                EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN) << c.path;
                EXPECT_EQ(std::string(reason), std::string(c.path) + ": not a regular file");
                struct stat st {};
                EXPECT_EQ(stat(c.path, &st), 0) << c.path;
                EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.path;
            }
            EXPECT_EQ(names_in("."), (std::vector<std::string>{"fifo", "fifo-link", "folder"}));
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        10);  // opening a FIFO without a reader would wait for ever
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(PackWrite, DirectoryPacksOnlyRegularFilesBelowItsRealPath) {
    std::string dir = vxtest::temp_dir();
    std::string src = dir + "/src";
    for (const char* sub : {"/src", "/src/in", "/outside"}) ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    vxtest::write_file(dir + "/outside/secret.txt", "outside");
    vxtest::write_file(src + "/in/a.txt", "inside");
    ASSERT_EQ(symlink((dir + "/outside/secret.txt").c_str(), (src + "/out.txt").c_str()), 0);
    ASSERT_EQ(symlink("in/a.txt", (src + "/alias.txt").c_str()), 0);
    ASSERT_EQ(symlink("in", (src + "/in-link").c_str()), 0);
    ASSERT_EQ(symlink("/", (src + "/root").c_str()), 0);
    ASSERT_EQ(symlink("missing", (src + "/broken").c_str()), 0);
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);
    std::string told;
    auto note = [](void* context, const char* name, const char* why) {
        *static_cast<std::string*>(context) += std::string(name) + ": " + why + "\n";
    };
    ASSERT_EQ(SYS_PackWriteDir(src.c_str(), (dir + "/p.dat").c_str(), nullptr, 0, note, &told), 0);
    std::vector<std::string> names;
    for (auto& e : parse(vxtest::read_file(dir + "/p.dat"))) names.push_back(e.name + "=" + e.data);
    EXPECT_EQ(names, (std::vector<std::string>{"alias.txt=inside", "in/a.txt=inside"}));
    EXPECT_EQ(told,
              "broken: broken link\n"
              "fifo: not a regular file\n"
              "in-link: link to a folder, not followed\n"
              "out.txt: link out of the folder\n"
              "root: link to a folder, not followed\n");
}

// The folder every swap case starts from: src holds a.txt, in/secret.txt, a link alias.txt to
// it and a broken link; outside, beside src, holds secret.txt, whose bytes must never be packed.
std::string swap_fixture() {
    std::string dir = vxtest::temp_dir();
    for (const char* sub : {"/src", "/src/in", "/outside"}) EXPECT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    vxtest::write_file(dir + "/outside/secret.txt", "outside");
    vxtest::write_file(dir + "/src/a.txt", "a");
    vxtest::write_file(dir + "/src/in/secret.txt", "inside");
    EXPECT_EQ(symlink("in/secret.txt", (dir + "/src/alias.txt").c_str()), 0);
    EXPECT_EQ(symlink("missing", (dir + "/src/broken").c_str()), 0);
    return dir;
}

void relink(const std::string& target, const std::string& link) {
    unlink(link.c_str());
    EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// Every swap the walk can meet, made at the moment between the walk's look at an entry and its
// use of it (the walk's own hook, so no race decides): a file, a link's target, a folder on the
// path and the folder being packed itself. The walk decides on what it opened and reads
// through that descriptor, so the pack holds what was inside the folder and never the outside
// file, and what it left out is told; a file read after a folder on its way moved is refused,
// and nothing is written.
TEST(PackWrite, DirectorySwapsBetweenLookAndUseNeverPackOutsideBytes) {
    struct Case {
        const char* what;
        int32_t moment;
        const char* at;  // the entry whose moment makes the swap
        void (*swap)(const std::string& dir);
        std::vector<std::string> packed;
        const char* told;  // or, for a refused pack, its reason
        bool refused = false;
    };
    const Case cases[] = {
        {"file swapped for a link out before its open",
         SYS_PACK_WALK_OPEN,
         "a.txt",
         [](const std::string& dir) { relink("../outside/secret.txt", dir + "/src/a.txt"); },
         {"alias.txt=inside", "in/secret.txt=inside"},
         "a.txt: link out of the folder\nbroken: broken link\n"},
        {"file swapped for a link out after its checks",
         SYS_PACK_WALK_READ,
         "a.txt",
         [](const std::string& dir) { relink("../outside/secret.txt", dir + "/src/a.txt"); },
         {"a.txt=a", "alias.txt=inside", "in/secret.txt=inside"},
         "broken: broken link\n"},
        {"link aimed out before its open",
         SYS_PACK_WALK_OPEN,
         "alias.txt",
         [](const std::string& dir) { relink("../outside/secret.txt", dir + "/src/alias.txt"); },
         {"a.txt=a", "in/secret.txt=inside"},
         "alias.txt: link out of the folder\nbroken: broken link\n"},
        {"link aimed out after its checks",
         SYS_PACK_WALK_READ,
         "alias.txt",
         [](const std::string& dir) { relink("../outside/secret.txt", dir + "/src/alias.txt"); },
         {"a.txt=a", "alias.txt=inside", "in/secret.txt=inside"},
         "broken: broken link\n"},
        {"folder swapped for a link out before its open",
         SYS_PACK_WALK_OPEN,
         "in",
         [](const std::string& dir) {
             std::rename((dir + "/src/in").c_str(), (dir + "/old-in").c_str());
             relink("../outside", dir + "/src/in");
         },
         {"a.txt=a", "alias.txt=inside"},
         "broken: broken link\nin: link to a folder, not followed\n"},
        {"folder on the path swapped for a link out after its open",
         SYS_PACK_WALK_OPEN,
         "in/secret.txt",
         [](const std::string& dir) {
             std::rename((dir + "/src/in").c_str(), (dir + "/old-in").c_str());
             relink("../outside", dir + "/src/in");
         },
         {},
         "in/secret.txt: a folder on its way was moved or removed while it was packed",
         true},
        {"the folder itself swapped for a link out after its open",
         SYS_PACK_WALK_OPEN,
         "a.txt",
         [](const std::string& dir) {
             std::rename((dir + "/src").c_str(), (dir + "/old-src").c_str());
             relink("outside", dir + "/src");
         },
         {"a.txt=a", "alias.txt=inside", "in/secret.txt=inside"},
         "broken: broken link\n"},
        // Between the look, which saw a file or a folder, and the open: the open itself must
        // not follow the link put there.
        {"file swapped for a link out after its look",
         SYS_PACK_WALK_LOOKED,
         "a.txt",
         [](const std::string& dir) { relink("../outside/secret.txt", dir + "/src/a.txt"); },
         {"alias.txt=inside", "in/secret.txt=inside"},
         "a.txt: link out of the folder\nbroken: broken link\n"},
        {"folder swapped for a link out after its look",
         SYS_PACK_WALK_LOOKED,
         "in",
         [](const std::string& dir) {
             std::rename((dir + "/src/in").c_str(), (dir + "/old-in").c_str());
             relink("../outside", dir + "/src/in");
         },
         {"a.txt=a", "alias.txt=inside"},
         "broken: broken link\nin: link to a folder, not followed\n"},
        {"file swapped for a FIFO before its open",
         SYS_PACK_WALK_OPEN,
         "a.txt",
         [](const std::string& dir) {
             unlink((dir + "/src/a.txt").c_str());
             mkfifo((dir + "/src/a.txt").c_str(), 0644);
         },
         {"alias.txt=inside", "in/secret.txt=inside"},
         "a.txt: not a regular file\nbroken: broken link\n"},
    };
    for (const Case& c : cases) {
        std::string dir = swap_fixture();
        struct Moment {
            const Case* c;
            std::string dir;
            bool done;
        } at{&c, dir, false};
        sys_pack_walk_set_hook(
            [](void* context, const char* name, int32_t moment) {
                auto* m = static_cast<Moment*>(context);
                if (m->done || moment != m->c->moment || std::strcmp(name, m->c->at) != 0) return;
                m->done = true;
                m->c->swap(m->dir);
            },
            &at);
        std::string told;
        auto note = [](void* context, const char* name, const char* why) {
            *static_cast<std::string*>(context) += std::string(name) + ": " + why + "\n";
        };
        char reason[256] = "";
        int32_t rc = SYS_PackWriteDir((dir + "/src").c_str(), (dir + "/p.dat").c_str(), reason, sizeof reason,
                                      note, &told);
        sys_pack_walk_set_hook(nullptr, nullptr);
        EXPECT_TRUE(at.done) << c.what;
        if (c.refused) {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_STREQ(reason, c.told) << c.what;
            EXPECT_NE(access((dir + "/p.dat").c_str(), F_OK), 0) << c.what;
            continue;
        }
        EXPECT_EQ(rc, 0) << c.what << ": " << reason;
        if (rc != 0) continue;
        std::vector<std::string> packed;
        for (auto& e : parse(vxtest::read_file(dir + "/p.dat"))) packed.push_back(e.name + "=" + e.data);
        EXPECT_EQ(packed, c.packed) << c.what;
        for (const std::string& entry : packed) EXPECT_EQ(entry.find("outside"), std::string::npos) << c.what;
        EXPECT_EQ(told, c.told) << c.what;
    }
}

// An entry that goes between the folder's listing and its open is a fault of the walk: the pack
// fails with the name and the system's reason, and nothing is written.
TEST(PackWrite, DirectoryEntryGoneBeforeItsOpenFailsThePack) {
    for (const char* gone : {"a.txt", "in", "in/secret.txt", "alias.txt"}) {
        std::string dir = swap_fixture();
        std::pair<const char*, std::string> at{gone, dir + "/src/" + gone};
        sys_pack_walk_set_hook(
            [](void* context, const char* name, int32_t moment) {
                auto* a = static_cast<std::pair<const char*, std::string>*>(context);
                if (moment == SYS_PACK_WALK_OPEN && std::strcmp(name, a->first) == 0)
                    std::filesystem::remove_all(a->second);
            },
            &at);
        char reason[256] = "";
        int32_t rc =
            SYS_PackWriteDir((dir + "/src").c_str(), (dir + "/p.dat").c_str(), reason, sizeof reason);
        sys_pack_walk_set_hook(nullptr, nullptr);
        EXPECT_EQ(rc, -1) << gone;
        EXPECT_EQ(SYS_GetError(), ERR_NO_FILE) << gone;
        EXPECT_EQ(std::string(reason).rfind(std::string(gone) + ": ", 0), 0u) << gone << ": " << reason;
        EXPECT_NE(std::string(reason).find(std::strerror(ENOENT)), std::string::npos)
            << gone << ": " << reason;
        EXPECT_NE(access((dir + "/p.dat").c_str(), F_OK), 0) << gone;
    }
}

// Past the folders whose descriptors it keeps open, the walk goes back to an outer folder by
// "..": a folder moved away while the walk is deeper down is seen at the next file read below
// it, so the pack fails naming that file, and nothing is written.
TEST(PackWrite, DirectoryMovedAwayPastTheFoldersKeptOpenFailsThePack) {
    const int levels = static_cast<int>(SysFolderWalk::kOpenFolders) + 8;
    std::string dir = vxtest::deep_tree_dir();
    ASSERT_EQ(mkdir((dir + "/src").c_str(), 0755), 0);
    ASSERT_TRUE(vxtest::make_deep_tree(dir + "/src", levels, {0, levels}));
    struct Move {
        std::string dir, deepest;
        bool done;
    } move{dir, vxtest::deep_name(levels), false};
    sys_pack_walk_set_hook(
        [](void* context, const char* name, int32_t moment) {
            auto* m = static_cast<Move*>(context);
            if (m->done || moment != SYS_PACK_WALK_OPEN || m->deepest != name) return;
            m->done = std::rename((m->dir + "/src/d/d").c_str(), (m->dir + "/moved").c_str()) == 0;
        },
        &move);
    char reason[256] = "";
    int32_t rc = SYS_PackWriteDir((dir + "/src").c_str(), (dir + "/p.dat").c_str(), reason, sizeof reason);
    sys_pack_walk_set_hook(nullptr, nullptr);
    EXPECT_TRUE(move.done);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
    EXPECT_EQ(std::string(reason), move.deepest + ": a folder on its way was moved or removed while it was packed");
    EXPECT_NE(access((dir + "/p.dat").c_str(), F_OK), 0);
    EXPECT_TRUE(vxtest::remove_tree(dir));
}

// Without /proc the walk cannot tell where a link's open leads: a folder without links packs
// as before, one with a link fails the build with the link's name, and nothing is written; nor
// can it watch folders, yet a folder moved out while the walk is inside it is refused.
TEST(PackWrite, DirectoryWithoutProcRefusesLinksItCannotCheck) {
    auto r = vxtest::run_child([] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, "size=16k") != 0)
            return 77;
        for (const char* sub : {"src", "src/in"}) EXPECT_EQ(mkdir(sub, 0755), 0);
        vxtest::write_file("src/in/a.txt", "a");
        EXPECT_EQ(SYS_PackWriteDir("src", "plain.dat"), 0);
        EXPECT_EQ(parse(vxtest::read_file("plain.dat")).size(), 1u);
        EXPECT_EQ(symlink("in/a.txt", "src/alias.txt"), 0);
        char reason[256] = "";
        EXPECT_EQ(SYS_PackWriteDir("src", "linked.dat", reason, sizeof reason), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
        EXPECT_STREQ(reason, "alias.txt: cannot tell where the link leads");
        EXPECT_NE(access("linked.dat", F_OK), 0);
        // Nothing can be watched: a folder moved out while the walk is inside it is still seen,
        // as each file read is judged by a climb from its folder.
        EXPECT_EQ(unlink("src/alias.txt"), 0);
        vxtest::write_file("src/in/b.txt", "b");
        sys_pack_walk_set_hook(
            [](void*, const char* name, int32_t moment) {
                if (moment != SYS_PACK_WALK_OPEN || std::strcmp(name, "in/a.txt") != 0) return;
                EXPECT_EQ(std::rename("src/in", "moved"), 0);
                vxtest::write_file("moved/b.txt", "OUTSIDE");
            },
            nullptr);
        EXPECT_EQ(SYS_PackWriteDir("src", "moved.dat", reason, sizeof reason), -1);
        sys_pack_walk_set_hook(nullptr, nullptr);
        EXPECT_STREQ(reason, "in/a.txt: a folder on its way was moved or removed while it was packed");
        EXPECT_NE(access("moved.dat", F_OK), 0);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "no mount namespace here to hide /proc";
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Writes text to a file of /proc; false when it cannot.
bool put_proc(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Every folder packed is watched for moves where the system allows; past its limit on watches or
// on watchers, each file read is judged afresh instead. Either way the tree is packed whole, and a
// file that lay only outside once opened is refused, nothing written: one read after its folder
// moved out while the walk was inside it, or one opened while its folder was out (then moved
// away, and the folder put back). Run in a user namespace of its own, whose limits it sets.
TEST(PackWrite, DirectoryPastTheWatchLimitsIsJudgedAfresh) {
    struct Case {
        const char* what;
        const char* limit;  // the file under /proc/sys/user
        const char* value;
    };
    const Case cases[] = {
        {"within the limits", "max_inotify_watches", "8"},
        {"past the watches", "max_inotify_watches", "3"},
        {"no watcher", "max_inotify_instances", "0"},
    };
    enum Move { kNone, kOutWhileInside, kOpenedWhileOut };
    struct Step {
        Move move;
        const char* reason;
    };
    const Step steps[] = {
        {kNone, ""},
        {kOutWhileInside, "a/b/c/d/e/f.txt: a folder on its way was moved or removed while it was packed"},
        {kOpenedWhileOut, "a/b/c/d/e/f.txt: moved or replaced while it was packed"},
    };
    for (const Case& c : cases) {
        for (const Step& step : steps) {
            auto r = vxtest::run_child([&] {
                uid_t uid = getuid();
                gid_t gid = getgid();
                if (unshare(CLONE_NEWUSER) != 0) return 77;
                if (!put_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
                    !put_proc("/proc/self/setgroups", "deny") ||
                    !put_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n") ||
                    !put_proc((std::string("/proc/sys/user/") + c.limit).c_str(), c.value))
                    return 77;
                EXPECT_TRUE(std::filesystem::create_directories("src/a/b/c/d/e"));
                vxtest::write_file("src/a/b/c/d/e/f.txt", "f");
                vxtest::write_file("src/g.txt", "g");
                vxtest::write_file("p.dat", "old");
                static Move moving;
                moving = step.move;
                sys_pack_walk_set_hook(
                    [](void*, const char* name, int32_t moment) {
                        if (moving == kNone || std::strcmp(name, "a/b/c/d/e/f.txt") != 0) return;
                        if (moving == kOutWhileInside && moment == SYS_PACK_WALK_OPEN) {
                            // Moved out as the walk opens the deepest file, which then holds
                            // outside bytes.
                            moving = kNone;
                            EXPECT_EQ(std::rename("src/a", "moved"), 0);
                            vxtest::write_file("moved/b/c/d/e/f.txt", "OUTSIDE");
                        } else if (moving == kOpenedWhileOut && moment == SYS_PACK_WALK_LOOKED) {
                            EXPECT_EQ(std::rename("src/a", "moved"), 0);
                            vxtest::write_file("moved/b/c/d/e/f.txt", "OUTSIDE");
                        } else if (moving == kOpenedWhileOut && moment == SYS_PACK_WALK_READ) {
                            moving = kNone;
                            EXPECT_EQ(std::rename("moved/b/c/d/e/f.txt", "away.txt"), 0);
                            EXPECT_EQ(std::rename("moved", "src/a"), 0);
                        }
                    },
                    nullptr);
                char reason[512] = "";
                int32_t rc = SYS_PackWriteDir("src", "p.dat", reason, sizeof reason);
                sys_pack_walk_set_hook(nullptr, nullptr);
                EXPECT_STREQ(reason, step.reason);
                if (*step.reason) {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(vxtest::read_file("p.dat"), "old");
                } else {
                    EXPECT_EQ(rc, 0) << reason;
                    EXPECT_EQ(SYS_FilePackOpen("p.dat"), 0);
                    EXPECT_EQ(vxtest::read_served("a/b/c/d/e/f.txt"), "f");
                    EXPECT_EQ(vxtest::read_served("g.txt"), "g");
                }
                return ::testing::Test::HasFailure() ? 1 : 0;
            });
            if (r.exit_code == 77) GTEST_SKIP() << "no user namespace here whose limits a test may set";
            EXPECT_EQ(r.exit_code, 0) << c.what << ", " << step.move << "\n" << r.out;
        }
    }
}

// A folder bind-mounted at a second place inside the tree is another mount: the pack holds its
// files under each place, and a folder bound inside itself is packed once more with the folder
// it covers, which the bind does not show again; the tree mounted as a folder serves the same
// names. (Root in a mount namespace of its own.)
TEST(PackWrite, AFolderBindMountedAtASecondPlaceIsPackedThere) {
    struct Bind {
        const char* what;
        std::vector<const char*> folders, files;
        const char *from, *to;
        std::vector<std::string> names;
    };
    const Bind binds[] = {
        {"beside itself",
         {"src", "src/a", "src/b"},
         {"src/a/x.txt"},
         "src/a",
         "src/b",
         {"a/x.txt", "b/x.txt"}},
        {"below itself",
         {"src", "src/a", "src/a/in"},
         {"src/a/x.txt"},
         "src/a",
         "src/a/in",
         {"a/in/x.txt", "a/x.txt"}},
        {"the whole tree below itself",
         {"src", "src/d"},
         {"src/x.txt"},
         "src",
         "src/d",
         {"d/x.txt", "x.txt"}},
    };
    for (const Bind& bind : binds) {
        SCOPED_TRACE(bind.what);
        auto r = vxtest::run_child([&] {
            for (const char* folder : bind.folders) EXPECT_EQ(mkdir(folder, 0755), 0);
            for (const char* file : bind.files) vxtest::write_file(file, file);
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(bind.from, bind.to, nullptr, MS_BIND, nullptr) != 0)
                return 77;
            char reason[256] = "";
            EXPECT_EQ(SYS_PackWriteDir("src", "p.dat", reason, sizeof reason), 0) << reason;
            std::vector<std::string> names;
            for (const Parsed& e : parse(vxtest::read_file("p.dat"))) names.push_back(e.name);
            EXPECT_EQ(names, bind.names);
            // Mounted as a folder, the tree serves the same names, each with a file of the tree.
            EXPECT_EQ(SYS_FilePackOpen("src"), 0);
            for (const std::string& name : bind.names) {
                SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
                EXPECT_NE(f, nullptr) << name << ": " << SYS_GetError();
                if (!f) continue;
                std::string text(64, '\0');
                int32_t n = SYS_FileRead(f, text.data(), 64);
                SYS_FileClose(f);
                text.resize(n < 0 ? 0 : static_cast<size_t>(n));
                EXPECT_NE(std::find(bind.files.begin(), bind.files.end(), text), bind.files.end()) << name << ": " << text;
            }
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (r.exit_code == 77) GTEST_SKIP() << "no mount namespace here to bind a folder in";
        EXPECT_EQ(r.exit_code, 0) << r.out;
    }
}

// A folder bind-mounted inside the tree that is detached, or moved out, while the walk is inside
// it (no folder is renamed, so nothing watched moves): the next file read there holds outside
// bytes and is refused, nothing written. The mount table's change makes each file judged afresh.
// (Root in a mount namespace of its own.)
TEST(PackWrite, AMountTakenOutWhileTheWalkIsInsideItPacksNothingFromOutside) {
    struct Case {
        const char* what;
        bool detach;  // else moved to a folder beside the tree
    };
    const Case cases[] = {{"detached", true}, {"moved out", false}};
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            for (const char* folder : {"src", "src/m", "inner", "place"}) EXPECT_EQ(mkdir(folder, 0755), 0);
            vxtest::write_file("inner/a.txt", "a");
            vxtest::write_file("inner/b.txt", "b");
            vxtest::write_file("p.dat", "old");
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("inner", "src/m", nullptr, MS_BIND, nullptr) != 0)
                return 77;
            static const Case* now;
            now = &c;
            sys_pack_walk_set_hook(
                [](void*, const char* name, int32_t moment) {
                    if (!now || moment != SYS_PACK_WALK_OPEN || std::strcmp(name, "m/a.txt") != 0) return;
                    EXPECT_EQ(now->detach ? umount2("src/m", MNT_DETACH) : mount("src/m", "place", nullptr, MS_MOVE, nullptr), 0)
                        << std::strerror(errno);
                    now = nullptr;
                    vxtest::write_file("inner/b.txt", "OUTSIDE");
                },
                nullptr);
            char reason[256] = "";
            EXPECT_EQ(SYS_PackWriteDir("src", "p.dat", reason, sizeof reason), -1);
            sys_pack_walk_set_hook(nullptr, nullptr);
            EXPECT_STREQ(reason, "m/a.txt: a folder on its way was moved or removed while it was packed");
            EXPECT_EQ(vxtest::read_file("p.dat"), "old");
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (r.exit_code == 77) GTEST_SKIP() << "no mount namespace here to bind a folder in";
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.out;
    }
}

// A mount made and taken away elsewhere while a deep tree is packed (nothing of the tree moves):
// the build judges again only the file read as it changed, so the climbs stay a few per folder,
// and the tree is packed whole. (Root in a mount namespace of its own.)
// A judgement made again after a move is itself raced: as its climb stands in a folder outside,
// that folder is moved into the packed one and the file's folder on elsewhere, so the climb
// meets the root although the file never lay below it. The move shows after the judgement, which
// is made again, and the file is refused, nothing written.
TEST(PackWrite, AFolderMovedInDuringTheJudgementAgainIsSeen) {
    vxtest::expect_in_child([] {
        for (const char* folder : {"src", "src/w", "out", "out/p", "out/else"}) ASSERT_EQ(mkdir(folder, 0755), 0);
        vxtest::write_file("src/w/f.txt", "inside");
        vxtest::write_file("p.dat", "old");
        struct stat p {};
        ASSERT_EQ(stat("out/p", &p), 0);
        static ino_t p_inode;
        static int at_p;
        p_inode = p.st_ino, at_p = 0;
        sys_pack_walk_set_hook(
            [](void*, const char* name, int32_t moment) {
                if (moment != SYS_PACK_WALK_LOOKED || std::strcmp(name, "w/f.txt") != 0) return;
                EXPECT_EQ(std::rename("src/w", "out/p/w"), 0);
                vxtest::write_file("out/p/w/f.txt", "OUTSIDE");
            },
            nullptr);
        sys_climb_hook = [](const SysFolderId& at) {
            // The first climb through out/p finds it outside; the second is raced.
            if (at.ino != p_inode || ++at_p != 2) return;
            EXPECT_EQ(std::rename("out/p/w", "out/else/w"), 0);
            EXPECT_EQ(std::rename("out/p", "src/p"), 0);
        };
        char reason[256] = "";
        EXPECT_EQ(SYS_PackWriteDir("src", "p.dat", reason, sizeof reason), -1);
        sys_pack_walk_set_hook(nullptr, nullptr);
        sys_climb_hook = nullptr;
        EXPECT_EQ(at_p, 2);  // raced
        EXPECT_STREQ(reason, "w/f.txt: a folder on its way was moved or removed while it was packed");
        EXPECT_EQ(vxtest::read_file("p.dat"), "old");
    });
}

constexpr int kLevels = 1500;  // of the tree packed as a mount changes elsewhere
TEST(PackWrite, AMountChangeElsewhereCostsOneJudgementAgain) {
    auto r = vxtest::run_child([&] {
        EXPECT_EQ(mkdir("src", 0755), 0);
        EXPECT_EQ(mkdir("elsewhere", 0755), 0);
        std::vector<int> every(kLevels + 1);
        for (int i = 0; i <= kLevels; ++i) every[i] = i;
        EXPECT_TRUE(vxtest::make_deep_tree("src", kLevels, every));
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        sys_pack_walk_set_hook(
            [](void*, const char* name, int32_t moment) {
                if (moment != SYS_PACK_WALK_OPEN) return;
                // The walk reads the deepest files first.
                if (std::string(name) == vxtest::deep_name(kLevels - 10)) {
                    EXPECT_EQ(mount("none", "elsewhere", "tmpfs", 0, "size=16k"), 0);
                } else if (std::string(name) == vxtest::deep_name(kLevels - 20)) {
                    EXPECT_EQ(umount("elsewhere"), 0);
                }
            },
            nullptr);
        uint64_t before = sys_climb_steps();
        char reason[256] = "";
        EXPECT_EQ(SYS_PackWriteDir("src", "p.dat", reason, sizeof reason), 0) << reason;
        sys_pack_walk_set_hook(nullptr, nullptr);
        EXPECT_LE(sys_climb_steps() - before, uint64_t{4} * kLevels);
        EXPECT_EQ(parse(vxtest::read_file("p.dat")).size(), size_t{kLevels + 1});
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "no mount namespace here to mount a folder in";
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(PackCatalog, HeaderAndRecordChecksTable) {
    const int64_t file = 1000;
    struct Case {
        const char* what;
        std::string catalog;
        uint32_t count;
        int32_t rc;
    };
    const Case cases[] = {
        {"two records", vxtest::pack_record(10, 12, 0, "a") + vxtest::pack_record(20, 22, 1, "b/c"), 2, 0},
        {"data up to the end of the file", vxtest::pack_record(988, 12, 0, "a"), 1, 0},
        {"empty name", vxtest::pack_record(0, 12, 0, ""), 1, 0},
        {"count larger than the catalog can hold", vxtest::pack_record(10, 12, 0, "a"), 2, -1},
        {"count far too large", vxtest::pack_record(10, 12, 0, "a"), 0xFFFFFFFF, -1},
        {"fewer records than the catalog holds", vxtest::pack_record(10, 12, 0, "a") + vxtest::pack_record(1, 12, 0, "b"), 1, -1},
        {"name past the catalog", vxtest::pack_record(10, 12, 0, "ab", 3), 1, -1},
        {"record cut short", vxtest::pack_record(10, 12, 0, "a").substr(0, 9), 1, -1},
        {"data past the end", vxtest::pack_record(989, 12, 0, "a"), 1, -1},
        {"offset past the end", vxtest::pack_record(0, 1001, 0, "a"), 1, -1},
        {"sum beyond 32 bits", vxtest::pack_record(0xFFFFFFF0, 0x20, 0, "a"), 1, -1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        auto visit = [](void* context, const SYS_PackRecord_t* r) -> int32_t {
            static_cast<std::vector<std::string>*>(context)->emplace_back(r->name, r->name_length);
            return 0;
        };
        const char* why = nullptr;
        SYS_ClearError();
        EXPECT_EQ(sys_pack_walk_catalog(c.catalog.data(), static_cast<int32_t>(c.catalog.size()), c.count, file,
                                        visit, &seen, &why),
                  c.rc)
            << c.what;
        if (c.rc) {
            EXPECT_EQ(SYS_GetError(), ERR_NOT_A_PACK) << c.what;
            EXPECT_NE(why, nullptr) << c.what;
        } else {
            EXPECT_EQ(seen.size(), c.count) << c.what;
        }
    }

    struct HeaderCase {
        std::string bytes;
        int64_t file_size;
        int32_t rc;
    };
    const HeaderCase headers[] = {
        {"VMPK" + u32(3) + u32(12), 24, 0},  {"VMPK" + u32(3) + u32(12), 23, -1}, {"VMPK" + u32(3) + u32(11), 99, -1},
        {"VMPK" + u32(3) + u32(12), 11, -1}, {"VMPk" + u32(3) + u32(12), 99, -1}, {"VMPK" + u32(3), 99, -1},
    };
    for (const auto& h : headers) {
        SYS_PackHeader_t header{};
        const char* why = nullptr;
        EXPECT_EQ(sys_pack_read_header(h.bytes.data(), static_cast<int64_t>(h.bytes.size()), h.file_size, &header,
                                       &why),
                  h.rc)
            << h.file_size;
        if (h.rc == 0) {
            EXPECT_EQ(header.count, 3u);
        }
    }
}

}  // namespace

namespace {

// A folder already packed that is moved, while the walk runs, into a folder not walked yet would
// be met a second time, and a folder mounted inside itself without end: the walk enters each
// folder once, so the pack fails naming where it was met again, and nothing is written.
TEST(PackWrite, AFolderMetASecondTimeFailsThePack) {
    std::string dir = vxtest::temp_dir();
    for (const char* sub : {"/src", "/src/a", "/src/b"}) ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
    vxtest::write_file(dir + "/src/a/x.txt", "x");
    vxtest::write_file(dir + "/src/b/y.txt", "y");
    struct Move {
        std::string dir;
        bool done;
    } move{dir, false};
    sys_pack_walk_set_hook(
        [](void* context, const char* name, int32_t moment) {
            auto* m = static_cast<Move*>(context);
            if (m->done || moment != SYS_PACK_WALK_OPEN || std::strcmp(name, "b") != 0) return;
            m->done = std::rename((m->dir + "/src/a").c_str(), (m->dir + "/src/b/a").c_str()) == 0;
        },
        &move);
    char reason[256] = "";
    int32_t rc = SYS_PackWriteDir((dir + "/src").c_str(), (dir + "/p.dat").c_str(), reason, sizeof reason);
    sys_pack_walk_set_hook(nullptr, nullptr);
    EXPECT_TRUE(move.done);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(SYS_GetError(), ERR_NO_FILE);
    EXPECT_STREQ(reason, "b/a: a folder met before under another name");
    EXPECT_NE(access((dir + "/p.dat").c_str(), F_OK), 0);
}

}  // namespace
