// A mounted folder's names are found in its hash at a cost that grows with the names it holds,
// whatever they are: names made to share one run of slots under an unkeyed hash (as files, as
// folders, as links to a folder, in the root, in a folder below it, and mapped from below the
// root), a folder of 100,000 ordinary names and a folder of long names 100 levels deep. Each row
// counts the slots the record's hash probes rather than timing the mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/core/file-dir.h"
#include "framework/core/file.h"
#include "framework/core/mem.h"
#include "tests/core/colliding_names.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

using vxtest::expect_in_child;

namespace {

// Finding every entry once probes at most this many slots an entry on average, and no run of
// taken slots is longer than kLongestRun. At the hash's highest load, a half, a random key gives
// 1.5 slots an entry and a longest run of 25 to 70 slots among 64K, each slot more a chance in
// 0.82 less likely: a run of 256 has a chance below 1e-18. Names made to collide give runs as
// long as the names.
constexpr int64_t kProbesPerEntry = 8;
constexpr int32_t kLongestRun = 256;

bool make_file(const std::string& path, const std::string& text = "") {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// What a row made below the folder "data": the folder the listing starts from (relative to
// "data"), the entries and files it then holds, the names the mount must serve, and what the
// row must remove itself (a wide tree of folders is slow to remove a folder at a time).
struct Made {
    std::string mapped;
    int32_t entries = 0;
    int32_t files = 0;
    std::vector<std::string> served;
    std::vector<std::string> to_remove;  // deepest first
};

// 2^blocks names that share one slot of the folder's unkeyed hash, whatever the slots' count.
std::vector<std::string> colliding(int32_t folder, int blocks) {
    std::vector<std::string> names = vxtest::fnv_colliding_names(folder, blocks);
    for (const std::string& name : names)
        EXPECT_EQ(vxtest::fnv_name_hash(folder, name), vxtest::fnv_name_hash(folder, names[0])) << name;
    return names;
}

// Files under colliding names in the folder below "data" (the root when below is empty); the
// listing numbers that folder 1, as the only folder below the root.
Made crafted_files(const std::string& data, const std::string& below, const std::string& mapped) {
    Made made;
    const std::string folder = below.empty() ? data : data + "/" + below;
    if (!below.empty() && mkdir(folder.c_str(), 0755) != 0) return made;
    made.mapped = mapped;
    for (const std::string& name : colliding(below.empty() ? 0 : 1, 15)) {
        if (!make_file(folder + "/" + name)) return {};
        made.served.push_back(below.empty() ? name : below + "/" + name);
    }
    made.files = static_cast<int32_t>(made.served.size());
    made.entries = made.files + (below.empty() ? 0 : 1);  // and the entry of the folder that holds them
    return made;
}

// Folders under colliding names in the root, each holding the file "x".
Made crafted_folders(const std::string& data) {
    Made made;
    for (const std::string& name : colliding(0, 12)) {
        const std::string folder = data + "/" + name;
        if (mkdir(folder.c_str(), 0755) != 0 || !make_file(folder + "/x")) return {};
        made.served.push_back(name + "/x");
        made.to_remove.push_back(folder + "/x");
        made.to_remove.push_back(folder);
    }
    made.files = static_cast<int32_t>(made.served.size());
    made.entries = 2 * made.files;
    return made;
}

// Links under colliding names in the root, each to the folder "t" that holds the file "x".
Made crafted_links(const std::string& data) {
    Made made;
    if (mkdir((data + "/t").c_str(), 0755) != 0 || !make_file(data + "/t/x")) return made;
    for (const std::string& name : colliding(0, 12)) {
        if (symlink("t", (data + "/" + name).c_str()) != 0) return {};
        made.served.push_back(name + "/x");
    }
    made.served.push_back("t/x");
    made.files = 1;
    made.entries = static_cast<int32_t>(made.served.size()) + 1;
    return made;
}

std::string numbered(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    return name;
}

Made ordinary_files(const std::string& data) {
    Made made;
    for (int i = 0; i < 100000; ++i) {
        if (!make_file(data + "/" + numbered(i))) return {};
        made.served.push_back(numbered(i));
    }
    made.files = made.entries = static_cast<int32_t>(made.served.size());
    return made;
}

// 100 levels of folders of 255-byte names, with 20,000 files in the deepest.
Made long_names(const std::string& data) {
    Made made;
    int fd = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path;
    for (int level = 0; fd >= 0 && level < 100; ++level) {
        std::string name(255, static_cast<char>('a' + level % 26));
        int next =
            mkdirat(fd, name.c_str(), 0755) == 0 ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        close(fd);
        fd = next;
        path += name + "/";
    }
    for (int i = 0; fd >= 0 && i < 20000; ++i) {
        int file = openat(fd, numbered(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0) break;
        close(file);
        made.served.push_back(path + numbered(i));
    }
    if (fd < 0) return {};
    close(fd);
    made.files = static_cast<int32_t>(made.served.size());
    made.entries = made.files + 100;
    return made;
}

struct Row {
    const char* what;
    std::function<Made(const std::string& data)> make;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.what; }

class FileDirHash : public ::testing::TestWithParam<Row> {};

TEST_P(FileDirHash, FindingEveryNameProbesAFewSlotsAName) {
    // The bound leaves a machine several busy processes a core the time to make the files.
    expect_in_child(
        [] {
            const std::string data = vxtest::deep_tree_dir() + "/data";
            ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
            const Made made = GetParam().make(data);
            ASSERT_FALSE(made.served.empty()) << "cannot make the fixture";

            const std::string listed = made.mapped.empty() ? data : data + "/" + made.mapped;
            SYS_DirPack_t pack{};
            ASSERT_EQ(SYS_FileMapDir(data.c_str(), listed.c_str(), &pack), 0) << SYS_GetError();
            EXPECT_EQ(pack.count, made.files);
            EXPECT_EQ(pack.entry_count, made.entries);
            const SYS_DirProbes_t probes = sys_dir_probes(&pack);
            SYS_MEM_FREE(pack.entries);
            SYS_MEM_FREE(pack.names);
            SYS_MEM_FREE(pack.slots);
            SYS_MEM_FREE(pack.real);
            ASSERT_LE(probes.total, kProbesPerEntry * made.entries);
            ASSERT_LE(probes.longest, kLongestRun);

            ASSERT_EQ(SYS_FilePackOpen(data.c_str()), 0) << SYS_GetError();
            for (const std::string& name : made.served) ASSERT_EQ(SYS_FileExists(name.c_str()), 0) << name;
            EXPECT_NE(SYS_FileExists((made.served.front() + "x").c_str()), 0);
            for (const std::string& path : made.to_remove) ASSERT_EQ(std::remove(path.c_str()), 0) << path;
        },
        400);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileDirHash,
    ::testing::Values(
        Row{"CraftedFilesInTheRoot", [](const std::string& d) { return crafted_files(d, "", ""); }},
        Row{"CraftedFilesInAFolder", [](const std::string& d) { return crafted_files(d, "s", ""); }},
        Row{"CraftedFilesMappedBelowTheRoot",
            [](const std::string& d) { return crafted_files(d, "s", "s"); }},
        Row{"CraftedFolders", crafted_folders}, Row{"CraftedLinksToAFolder", crafted_links},
        Row{"AHundredThousandOrdinaryNames", ordinary_files}, Row{"LongNamesAHundredLevelsDeep", long_names}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.what); });

}  // namespace
