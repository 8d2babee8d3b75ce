// vmpk extract stopped between two of its renames by construction: a library preloaded into it
// sends the signal as a rename returns. The batch holds the stop signals until every rename is
// done, so each stop signal leaves the old tree or the new one whole, with no temporary file and
// no second name of an old file. The same library swaps a folder the extraction made for a link
// at a chosen step, so the clean-ups of a failed or stopped extraction meet the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"
#include "tests/tools/vmpk_extract.h"

namespace fs = std::filesystem;

namespace {

using vxtest::ExtractRun;

// Every file and folder below dir with its bytes ("/" for a folder), by path.
std::map<std::string, std::string> tree_of(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        tree[e.path().string().substr(dir.size())] = e.is_directory() ? "/" : vxtest::read_file(e.path());
    return tree;
}

// A pack of the named entries, each stored raw but the one named packed, which is marked as a
// compressed block.
std::string pack_of(const std::vector<std::pair<std::string, std::string>>& entries,
                    const std::string& packed = "") {
    std::string data, catalog;
    for (const auto& [name, bytes] : entries) {
        catalog += vxtest::pack_record(static_cast<uint32_t>(bytes.size()),
                                       12 + static_cast<uint32_t>(data.size()), name == packed ? 1 : 0, name);
        data += bytes;
    }
    return "VMPK" + vxtest::u32(static_cast<uint32_t>(entries.size())) +
           vxtest::u32(12 + static_cast<uint32_t>(data.size())) + data + vxtest::z_block(catalog);
}

// vmpk extract with the preloaded library acting as the variables say (stop_at_rename.cpp), when
// any are given, and the signal `ignored` set to be ignored, when given.
ExtractRun extract(const std::string& pack, const std::string& out, const std::string& errors,
                   const std::map<std::string, std::string>& preload = {},
                   const char* library = STOP_AT_RENAME_PATH, int ignored = 0) {
    vxtest::ExtractSetting setting;
    if (!preload.empty()) {
        setting.preload = library;
        setting.values = preload;
    }
    setting.ignored = ignored;
    return vxtest::vmpk_extract(pack, out, errors, setting);
}

// A signal's short name; the real-time signals have none of their own.
std::string name_of(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    return abbrev ? abbrev : "RTMIN+" + std::to_string(signal - SIGRTMIN);
}

// Every signal that ends vmpk unless it is caught, but the crashes, sent at each step of an
// extraction: as it makes a folder, as it writes, between its renames. The stop signals end it
// with 128 + the signal and a word; the others by the signal itself, without one; SIGXFSZ is
// ignored. Each leaves the old tree or the new one whole, with no temporary file, no second name
// of an old file and no folder it made; a stop before the renames leaves the old tree.
TEST(VmpkStop, AStopBetweenTheRenamesLeavesTheOldTreeOrTheNew) {
    const std::string base = vxtest::temp_dir();
    const std::string old_pack = base + "/old.dat", new_pack = base + "/new.dat";
    vxtest::write_file(old_pack, pack_of({{"img/sky.jpg", "old sky"},
                                          {"img/sky_a.jpg", "old sky alpha"},
                                          {"mesh/ship.vtx", "old ship"},
                                          {"top.txt", "old top"}}));
    vxtest::write_file(new_pack, pack_of({{"img/sky.jpg", "new sky"},
                                          {"img/sky_a.jpg", "new sky alpha"},
                                          {"fresh/deep/new.bin", "new file"},
                                          {"mesh/ship.vtx", "new ship"},
                                          {"top.txt", "new top"}}));
    ExtractRun old_run = extract(old_pack, base + "/old", base + "/errors.txt");
    ExtractRun new_run = extract(new_pack, base + "/new", base + "/errors.txt");
    ASSERT_EQ(old_run.code, 0) << old_run.errors;
    ASSERT_EQ(new_run.code, 0) << new_run.errors;
    const auto old_tree = tree_of(base + "/old"), new_tree = tree_of(base + "/new");
    const std::vector<int> stops = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    std::vector<int> signals = {SIGTERM, SIGINT,  SIGHUP,    SIGQUIT,  SIGXFSZ,      SIGPIPE, SIGALRM,
                                SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,  SIGIO,        SIGPWR,  SIGSTKFLT,
                                SIGXCPU, SIGSYS,  SIGTRAP,   SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
    struct Step {
        const char* variable;  // of the preloaded library
        int at;
        const char* library;
        bool before_renames;
    } steps[] = {
        {"VX_STOP_AT_MKDIR", 1, STOP_AT_MKDIR_PATH, true},
        {"VX_STOP_AT_FSYNC", 3, STOP_AT_RENAME_PATH, true},
        {"VX_STOP_AT_RENAME", 1, STOP_AT_RENAME_PATH, false},
        {"VX_STOP_AT_RENAME", 4, STOP_AT_RENAME_PATH, false},
    };
    for (const Step& step : steps) {
        for (int signal : signals) {
            std::string what =
                "SIG" + name_of(signal) + " at " + step.variable + "=" + std::to_string(step.at);
            SCOPED_TRACE(what);
            const std::string out = base + "/out";
            fs::remove_all(out);
            ASSERT_EQ(extract(old_pack, out, base + "/errors.txt").code, 0);
            ExtractRun r = extract(
                new_pack, out, base + "/errors.txt",
                {{step.variable, std::to_string(step.at)}, {"VX_STOP_SIGNAL", std::to_string(signal)}},
                step.library);
            bool ignored = signal == SIGXFSZ;
            bool stop = std::find(stops.begin(), stops.end(), signal) != stops.end();
            EXPECT_EQ(r.code, ignored ? 0 : 128 + signal) << r.errors;
            EXPECT_EQ(r.errors, stop ? "vmpk: stopped by SIG" + name_of(signal) + "\n" : "");
            auto tree = tree_of(out);
            if (ignored)
                EXPECT_TRUE(tree == new_tree);
            else if (step.before_renames)
                EXPECT_TRUE(tree == old_tree);
            else
                EXPECT_TRUE(tree == old_tree || tree == new_tree);
            for (const auto& [path, bytes] : tree)
                EXPECT_EQ(path.find(".tmp-"), std::string::npos) << path << " left behind";
        }
    }
}

// A signal ignored when vmpk starts (as under nohup) stays ignored: the extraction goes on to its
// end.
TEST(VmpkStop, ASignalIgnoredAtTheStartStaysIgnored) {
    const std::string base = vxtest::temp_dir();
    const std::string pack = base + "/new.dat";
    vxtest::write_file(pack, pack_of({{"a.txt", "new a"}, {"sub/b.txt", "new b"}}));
    for (int signal : {SIGUSR1, SIGALRM, SIGRTMIN, SIGTERM}) {
        SCOPED_TRACE("SIG" + name_of(signal));
        const std::string out = base + "/out";
        fs::remove_all(out);
        ExtractRun r = extract(pack, out, base + "/errors.txt",
                               {{"VX_STOP_AT_RENAME", "1"}, {"VX_STOP_SIGNAL", std::to_string(signal)}},
                               STOP_AT_RENAME_PATH, signal);
        EXPECT_EQ(r.code, 0) << r.errors;
        EXPECT_EQ(vxtest::read_file(out + "/sub/b.txt"), "new b");
    }
}

// A temporary file or a second name of an old file that cannot be removed (a disk error, made by
// a preloaded library) is named on standard error, one line each, and fails the run: after the
// renames every new file is in place and the named copy of the old file stays; before them the
// old tree stays.
TEST(VmpkStop, AFileThatCannotBeRemovedIsNamed) {
    const std::string base = vxtest::temp_dir();
    const std::string old_pack = base + "/old.dat", new_pack = base + "/new.dat",
                      bad_pack = base + "/bad.dat";
    vxtest::write_file(old_pack, pack_of({{"a.txt", "old a"}, {"b.txt", "old b"}, {"sub/c.txt", "old c"}}));
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"a.txt", "new a"}, {"b.txt", "new b"}, {"sub/c.txt", "new c"}};
    vxtest::write_file(new_pack, pack_of(entries));
    auto with_late = entries;
    with_late.push_back({"late.bin", vxtest::z_block_cut(std::string(4096, 'x'), 0)});
    vxtest::write_file(bad_pack, pack_of(with_late, "late.bin"));
    struct Case {
        const std::string* pack;
        int at;               // the removal that fails
        const char* left;     // the file whose temporary file or second name stays
        const char* content;  // what it holds
        bool replaced;
    } cases[] = {
        {&new_pack, 1, "a.txt", "old a", true},
        {&new_pack, 2, "b.txt", "old b", true},
        {&bad_pack, 1, "a.txt", "new a", false},
        {&bad_pack, 3, "sub/c.txt", "new c", false},
    };
    for (const Case& c : cases) {
        std::string what = std::string(c.left) + (c.replaced ? ", replaced" : ", failed");
        SCOPED_TRACE(what);
        const std::string out = base + "/out";
        fs::remove_all(out);
        ASSERT_EQ(extract(old_pack, out, base + "/errors.txt").code, 0);
        ExtractRun r = extract(*c.pack, out, base + "/errors.txt", {{"VX_FAIL_UNLINK", std::to_string(c.at)}},
                               FAIL_UNLINK_PATH);
        EXPECT_EQ(r.code, 1) << r.errors;
        auto tree = tree_of(out);
        std::vector<std::string> left;
        for (const auto& [path, bytes] : tree)
            if (path.find(".tmp-") != std::string::npos) {
                left.push_back(path);
                EXPECT_EQ(bytes, c.content);
            }
        ASSERT_EQ(left.size(), 1u) << r.errors;
        EXPECT_EQ(left[0].substr(0, left[0].size() - 6), std::string("/") + c.left + ".tmp-");
        EXPECT_NE(r.errors.find("vmpk: " + out + left[0] + ": cannot remove: " + std::strerror(EIO) + "\n"),
                  std::string::npos)
            << r.errors;
        tree.erase(left[0]);
        EXPECT_EQ(vxtest::read_file(out + "/b.txt"), c.replaced ? "new b" : "old b");
        EXPECT_EQ(vxtest::read_file(out + "/sub/c.txt"), c.replaced ? "new c" : "old c");
        EXPECT_EQ(tree.size(), 4u);
    }
}

// A folder the extraction made, swapped for a link to a folder outside the destination once the
// files below it are written: whichever way the extraction then fails (a later entry that does not
// unpack, the commit meeting the link, a stop signal while it writes or between its renames), its
// clean-up removes the folders it made without following the link, so the empty folder of the
// same name outside stays. The commit refuses to follow the link too, so the destination keeps
// its old files.
TEST(VmpkStop, TheCleanUpNeverFollowsAFolderSwappedForALink) {
    const std::string base = vxtest::temp_dir();
    const std::string old_pack = base + "/old.dat", new_pack = base + "/new.dat",
                      bad_pack = base + "/bad.dat";
    vxtest::write_file(old_pack, pack_of({{"top.txt", "old top"}}));
    // The sync of "made/deeper/file.bin" is the second: the folders are made by then.
    const std::vector<std::pair<std::string, std::string>> entries = {{"top.txt", "new top"},
                                                                      {"made/deeper/file.bin", "new file"}};
    vxtest::write_file(new_pack, pack_of(entries));
    // The same, then an entry whose block does not unpack: the batch is given up before any rename.
    auto with_late = entries;
    with_late.push_back({"late.bin", vxtest::z_block_cut(std::string(4096, 'x'), 0)});
    vxtest::write_file(bad_pack, pack_of(with_late, "late.bin"));
    struct Case {
        const char* what;
        const std::string* pack;
        const char* step;  // the preloaded library's count variable
        int at;
        int signal;
        int code;
        const char* says;
    } cases[] = {
        {"a later entry that does not unpack", &bad_pack, "VX_STOP_AT_FSYNC", 2, 0, 1, "does not unpack"},
        {"the commit meets the link", &new_pack, "VX_STOP_AT_FSYNC", 2, 0, 1, "cannot open the folder"},
        {"SIGTERM while it writes", &new_pack, "VX_STOP_AT_FSYNC", 2, SIGTERM, 128 + SIGTERM,
         "vmpk: stopped by SIGTERM"},
        {"SIGTERM between the renames", &new_pack, "VX_STOP_AT_RENAME", 1, SIGTERM, 128 + SIGTERM,
         "vmpk: stopped by SIGTERM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = base + "/out", outside = base + "/outside", aside = base + "/aside";
        for (const std::string& path : {out, outside, aside}) fs::remove_all(path);
        ASSERT_EQ(extract(old_pack, out, base + "/errors.txt").code, 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((outside + "/deeper").c_str(), 0755), 0);
        std::map<std::string, std::string> preload = {
            {c.step, std::to_string(c.at)},
            {"VX_SWAP_FOLDER", out + "/made"},
            {"VX_SWAP_ASIDE", aside},
            {"VX_SWAP_TO", outside},
        };
        if (c.signal) preload["VX_STOP_SIGNAL"] = std::to_string(c.signal);
        ExtractRun r = extract(*c.pack, out, base + "/errors.txt", preload);
        EXPECT_EQ(r.code, c.code) << r.errors;
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        struct stat st {};
        EXPECT_EQ(lstat((out + "/made").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was not the test's to remove";
        EXPECT_TRUE(fs::is_directory(outside + "/deeper")) << "a folder outside the destination was removed";
        EXPECT_EQ(vxtest::read_file(out + "/top.txt"), "old top");
    }
}

// A folder of the destination moved away, and an empty one made at its name, between the
// extraction's renames: the commit, which renames by the folder's name, fails there and puts the
// files already replaced back, and the temporary file written in the folder moved away is removed
// there, through the folder it was written in.
TEST(VmpkStop, AFolderMovedAwayDuringTheCommitKeepsNoTemporaryFile) {
    const std::string base = vxtest::temp_dir();
    const std::string old_pack = base + "/old.dat", new_pack = base + "/new.dat";
    vxtest::write_file(old_pack, pack_of({{"a.txt", "old a"}, {"old/d.txt", "old d"}}));
    vxtest::write_file(new_pack, pack_of({{"a.txt", "new a"}, {"old/d.txt", "new d"}}));
    const std::string out = base + "/out";
    ASSERT_EQ(extract(old_pack, out, base + "/errors.txt").code, 0);
    ExtractRun r = extract(new_pack, out, base + "/errors.txt",
                           {{"VX_STOP_AT_RENAME", "1"},
                            {"VX_SWAP_FOLDER", out + "/old"},
                            {"VX_SWAP_ASIDE", out + "/old2"},
                            {"VX_SWAP_MKDIR", "1"}});
    EXPECT_EQ(r.code, 1) << r.errors;
    EXPECT_NE(r.errors.find(out + "/old/d.txt: cannot write: cannot rename over the file"), std::string::npos)
        << r.errors;
    const std::map<std::string, std::string> expected = {
        {"/a.txt", "old a"}, {"/old", "/"}, {"/old2", "/"}, {"/old2/d.txt", "old d"}};
    EXPECT_EQ(tree_of(out), expected);
}

}  // namespace
