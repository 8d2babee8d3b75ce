// Folders whose real path is longer than the system names (PATH_MAX): a mounted directory and a
// replacement judge what lies below a root by what they opened at any depth, so such folders are
// served and written like any other, and what lies outside stays refused. The folders are made
// through descriptors, a folder at a time, as no call that takes a whole path reaches them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/file-dir.h"
#include "framework/core/file-replace.h"
#include "framework/core/file.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

using vxtest::expect_in_child;

namespace {

constexpr size_t kPart = 200;  // the length of each folder's name in the chains

std::string part(char letter, int level) {
    return std::string(kPart - 3, letter) + std::to_string(100 + level);
}

// The parts of a chain of levels folders.
std::vector<std::string> chain(char letter, int levels) {
    std::vector<std::string> parts;
    for (int level = 0; level < levels; ++level) parts.push_back(part(letter, level));
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& p : parts) path += (path.empty() ? "" : "/") + p;
    return path;
}

// Makes the folders one inside the other below the open folder; the last one's descriptor.
int make_chain(int at, const std::vector<std::string>& parts) {
    int fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& p : parts) {
        int next = mkdirat(fd, p.c_str(), 0755) == 0 || errno == EEXIST
                       ? openat(fd, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
        close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

bool write_at(int folder, const std::string& name, const std::string& data) {
    int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    if (fd >= 0) close(fd);
    return ok;
}

std::string read_at(int folder, const std::string& name) {
    int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<none>";
    std::string text(256, '\0');
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

std::string read_all(const std::string& name) {
    SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
    if (!f) return "<none " + std::to_string(SYS_GetError()) + ">";
    std::string text(256, '\0');
    int32_t n = SYS_FileRead(f, text.data(), 256);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    SYS_FileClose(f);
    return text;
}

// How many levels of the chains bring a folder below the working folder (cwd bytes long) within
// a name's length of PATH_MAX: its real path is named, and that of any folder below it is not.
int levels_near_the_limit(size_t cwd) { return static_cast<int>((PATH_MAX - 1 - cwd) / (kPart + 1)); }

size_t cwd_length() {
    std::string here = vxtest::here("x");
    return here.size() - 2;
}

// A mounted directory reached past the limit: the root through a short link to a folder whose
// real path is near it (its subfolders past it), or a root deeper than the limit named by a path
// relative to the working folder; and links below the root whose target's real path is past the
// limit, into the tree (served) or out of it (refused). Every listed name is served with its
// bytes as the disk holds them.
TEST(FileLongPath, AMountServesFoldersPastThePathLimit) {
    struct Served {
        std::string name;
        const char* text;  // null: not served
    };
    struct Case {
        const char* what;
        int extra_levels;   // of the root's chain, past those that bring it near the limit
        bool through_link;  // the root is mounted through a short link, else by a relative path
    };
    const Case cases[] = {
        {"a root through a short link, near the limit", 0, true},
        {"a root past the limit, by a relative path", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_in_child([&c] {
            const int levels = levels_near_the_limit(cwd_length()) + c.extra_levels;
            const std::vector<std::string> way = chain('r', levels);
            int top = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int root = make_chain(top, way);
            ASSERT_GE(root, 0);
            // Below the root: files at each level of a chain past the limit, and in its deepest
            // folder links whose targets' real paths are past the limit too.
            const std::vector<std::string> below = chain('s', 3), outside = chain('o', 18),
                                           on = chain('p', 3);
            int deepest = make_chain(root, below);
            int near = make_chain(top, outside);
            ASSERT_GE(near, 0);
            int far = make_chain(near, on);
            ASSERT_GE(deepest, 0);
            ASSERT_GE(far, 0);
            ASSERT_EQ(symlinkat(joined(on).c_str(), near, "on"), 0);
            close(near);
            ASSERT_TRUE(write_at(root, "a.txt", "at the root"));
            ASSERT_TRUE(write_at(deepest, "x.txt", "deepest x"));
            ASSERT_TRUE(write_at(far, "x.txt", "outside x"));
            int mid = make_chain(root, {below[0]});
            ASSERT_TRUE(write_at(mid, "b.txt", "one down"));
            // From the first folder below the root: into the tree past the limit, and out of it.
            ASSERT_EQ(symlinkat((below[1] + "/" + below[2]).c_str(), mid, "in"), 0);
            ASSERT_EQ(symlinkat((below[1] + "/" + below[2] + "/x.txt").c_str(), mid, "in.txt"), 0);
            // Out: up to the working folder, then down the outside chain, a short link per hop.
            std::string to_top;
            for (int i = 0; i < levels + 1; ++i) to_top += "../";
            ASSERT_EQ(symlinkat(to_top.c_str(), mid, "top"), 0);
            ASSERT_EQ(symlinkat(("top/" + joined(outside) + "/on").c_str(), mid, "out"), 0);
            ASSERT_EQ(symlinkat(("top/" + joined(outside) + "/on/x.txt").c_str(), mid, "out.txt"), 0);
            close(mid);
            close(far);
            close(deepest);
            std::string mounted;
            if (c.through_link) {
                ASSERT_EQ(symlink(joined(way).c_str(), "root"), 0);
                mounted = "root";
            } else {
                // The root's parent is the working folder, which no path but a relative one reaches.
                int parent = make_chain(top, std::vector<std::string>(way.begin(), way.end() - 1));
                ASSERT_GE(parent, 0);
                ASSERT_EQ(fchdir(parent), 0);
                close(parent);
                mounted = way.back();
            }
            ASSERT_EQ(SYS_FilePackOpen(mounted.c_str()), 0);
            const std::string s0 = below[0] + "/";
            const Served names[] = {
                {"a.txt", "at the root"},
                {s0 + "b.txt", "one down"},
                {joined(below) + "/x.txt", "deepest x"},
                {s0 + "in/x.txt", "deepest x"},
                {s0 + "in.txt", "deepest x"},
                {s0 + "out/x.txt", nullptr},
                {s0 + "out.txt", nullptr},
            };
            for (const Served& n : names) {
                SCOPED_TRACE(n.name.substr(n.name.size() > 40 ? n.name.size() - 40 : 0));
                EXPECT_EQ(SYS_FileExists(n.name.c_str()), n.text ? 0 : -1);
                EXPECT_EQ(SYS_FileSize(n.name.c_str()),
                          n.text ? static_cast<int32_t>(std::string(n.text).size()) : -1);
                EXPECT_EQ(read_all(n.name), n.text ? n.text : "<none 11>");
            }
            ASSERT_EQ(fchdir(top), 0);
            close(root);
            close(top);
        });
    }
}

// Replacements in folders past the limit: a file of a mounted directory whose root is reached
// through a short link near the limit, saved alone (the settings' save) or as a set (as a pair
// of images is), is replaced in its folder; a set whose folder a link leads out of the root is
// refused and writes nothing outside; a file named through a link whose target's real path is
// past the limit is replaced at the target, the link kept.
TEST(FileLongPath, ReplacementsPastThePathLimit) {
    enum Route { kSave, kSet, kSetOut, kLinkToDeepFile };
    struct Case {
        Route route;
        int32_t result;
        const char* reason;  // of a refusal
    };
    const Case cases[] = {
        {kSave, 0, ""},
        {kSet, 0, ""},
        {kSetOut, -1, "not below the mounted folder"},
        {kLinkToDeepFile, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        expect_in_child([&c] {
            const std::vector<std::string> way = chain('r', levels_near_the_limit(cwd_length()));
            const std::vector<std::string> outside = chain('o', 18), on = chain('p', 3);
            int top = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int root = make_chain(top, way);
            const std::string sub_name = part('s', 0);
            int sub = root >= 0 ? make_chain(root, {sub_name}) : -1;
            int near = make_chain(top, outside);
            int far = near >= 0 ? make_chain(near, on) : -1;
            ASSERT_GE(sub, 0);
            ASSERT_GE(far, 0);
            ASSERT_EQ(symlinkat(joined(on).c_str(), near, "on"), 0);
            ASSERT_EQ(symlink(joined(way).c_str(), "root"), 0);
            // The subfolder's real path is past the limit; "out" leads from it to the far folder.
            std::string to_top;
            for (size_t i = 0; i < way.size() + 1; ++i) to_top += "../";
            ASSERT_EQ(symlinkat((to_top + joined(outside) + "/on").c_str(), sub, "out"), 0);
            for (const char* name : {"w.cfg", "pic.jpg", "pic_a.jpg"})
                ASSERT_TRUE(write_at(sub, name, "old"));
            ASSERT_TRUE(write_at(far, "pic.jpg", "outside"));
            ASSERT_TRUE(write_at(far, "pic_a.jpg", "outside"));
            ASSERT_EQ(symlink((joined(outside) + "/on/pic.jpg").c_str(), "to_far.jpg"), 0);
            ASSERT_EQ(SYS_FilePackOpen("root"), 0);
            int32_t result = -1;
            std::string reason;
            if (c.route == kSave) {
                int32_t on_value = 1;
                const SYS_CFG_t rows[] = {{"on", &on_value, SYS_CFG_TYPE_BOOL, nullptr},
                                          {nullptr, nullptr, 0, nullptr}};
                result = SYS_CfgSave((sub_name + "/w.cfg").c_str(), rows);
            } else if (c.route == kLinkToDeepFile) {
                SysReplacement out;
                result = out.open("to_far.jpg") == 0 && out.write("new", 3) == 0 ? out.commit() : -1;
                reason = out.reason();
            } else {
                const SYS_DirPack_t* pack = sys_dir_listing((sub_name + "/pic.jpg").c_str());
                ASSERT_NE(pack, nullptr);
                const SysRoot below = sys_dir_root(pack);
                const std::string folder = "root/" + sub_name + (c.route == kSet ? "/" : "/out/");
                SysReplacement colour, alpha;
                SysReplacement* pair[] = {&colour, &alpha};
                if (colour.open((folder + "pic.jpg").c_str(), &below) != 0) {
                    reason = colour.reason();
                } else if (alpha.open((folder + "pic_a.jpg").c_str(), &below) != 0) {
                    reason = alpha.reason();
                } else if (colour.write("new", 3) == 0 && alpha.write("new a", 5) == 0) {
                    result = sys_replace_together(pair, 2, &reason);
                }
            }
            EXPECT_EQ(result, c.result) << reason;
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(read_at(sub, "w.cfg"), c.route == kSave ? "on = \"true\"\n" : "old");
            EXPECT_EQ(read_at(sub, "pic.jpg"), c.route == kSet ? "new" : "old");
            EXPECT_EQ(read_at(sub, "pic_a.jpg"), c.route == kSet ? "new a" : "old");
            EXPECT_EQ(read_at(far, "pic.jpg"), c.route == kLinkToDeepFile ? "new" : "outside");
            EXPECT_EQ(read_at(far, "pic_a.jpg"), "outside");
            struct stat st {};
            EXPECT_EQ(lstat("to_far.jpg", &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            // No temporary file is left anywhere.
            EXPECT_EQ(vxtest::names_in("/proc/self/fd/" + std::to_string(sub)),
                      (std::vector<std::string>{"out", "pic.jpg", "pic_a.jpg", "w.cfg"}));
            EXPECT_EQ(vxtest::names_in("/proc/self/fd/" + std::to_string(far)),
                      (std::vector<std::string>{"pic.jpg", "pic_a.jpg"}));
            for (int fd : {top, root, sub, near, far}) close(fd);
        });
    }
}

// The links a file of a set is reached through are noted however long the way they resolve to
// grows: a removal of one of them, in a folder past the limit, is refused for that reason before
// anything is replaced.
TEST(FileLongPath, ALinkOnAWayPastThePathLimitIsNotedForTheSet) {
    expect_in_child([] {
        const std::vector<std::string> first = chain('a', 19), second = chain('b', 3);
        int top = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int mid = make_chain(top, first);
        int deepest = mid >= 0 ? make_chain(mid, second) : -1;
        ASSERT_GE(deepest, 0);
        ASSERT_TRUE(write_at(top, "a.txt", "old a"));
        // l1 -> <first>/l2 -> <second>/back -> a.txt here: the way's path passes the limit.
        std::string up;
        for (size_t i = 0; i < first.size() + second.size(); ++i) up += "../";
        ASSERT_EQ(symlinkat((up + "a.txt").c_str(), deepest, "back"), 0);
        ASSERT_EQ(symlinkat(joined(second).c_str(), mid, "l2"), 0);
        ASSERT_EQ(symlink((joined(first) + "/l2/back").c_str(), "l1"), 0);
        ASSERT_EQ(symlink(joined(first).c_str(), "h1"), 0);
        SysReplacement file, removal;
        ASSERT_EQ(file.open("l1"), 0) << file.reason();
        ASSERT_EQ(file.write("new", 3), 0);
        ASSERT_EQ(removal.open_removal("h1/l2/back"), 0) << removal.reason();
        SysReplacement* set[] = {&file, &removal};
        std::string reason;
        EXPECT_EQ(sys_replace_together(set, 2, &reason), -1);
        EXPECT_EQ(reason, "h1/l2/back: a link that l1 is reached through");
        EXPECT_EQ(read_at(top, "a.txt"), "old a");
        struct stat st {};
        EXPECT_EQ(fstatat(deepest, "back", &st, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(vxtest::names_in("."), (std::vector<std::string>{"a.txt", first[0], "h1", "l1"}));
        for (int fd : {top, mid, deepest}) close(fd);
    });
}

}  // namespace
