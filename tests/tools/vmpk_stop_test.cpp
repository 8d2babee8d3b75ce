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

// vmpk extract with the preloaded library acting as the variables say (stop_at_rename.cpp), when
// any are given.
ExtractRun extract(const std::string& pack, const std::string& out, const std::string& errors,
                   const std::map<std::string, std::string>& preload = {}) {
    vxtest::ExtractSetting setting;
    if (!preload.empty()) {
        setting.preload = STOP_AT_RENAME_PATH;
        setting.values = preload;
    }
    return vxtest::vmpk_extract(pack, out, errors, setting);
}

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
    // SIGXFSZ is ignored, as the show ignores it: the extraction goes on to its end. A broken pipe
    // removes the temporary files and ends vmpk by its signal, without a word. The timers and the
    // user signals are held as well, though vmpk leaves them at their default: the run ends by one
    // once the tree is whole, with the second names of the old files it had no time to remove.
    const std::vector<int> at_default = {SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                       SIGVTALRM, SIGPROF}) {
        // After the first rename, and after the one before the last.
        for (int at : {1, 4}) {
            std::string what = std::string(sigabbrev_np(signal)) + " after rename " + std::to_string(at);
            SCOPED_TRACE(what);
            const std::string out = base + "/out";
            fs::remove_all(out);
            ASSERT_EQ(extract(old_pack, out, base + "/errors.txt").code, 0);
            ExtractRun r = extract(
                new_pack, out, base + "/errors.txt",
                {{"VX_STOP_AT_RENAME", std::to_string(at)}, {"VX_STOP_SIGNAL", std::to_string(signal)}});
            bool ignored = signal == SIGXFSZ, silent = signal == SIGPIPE;
            bool left_at_default =
                std::find(at_default.begin(), at_default.end(), signal) != at_default.end();
            EXPECT_EQ(r.code, ignored ? 0 : 128 + signal) << r.errors;
            auto tree = tree_of(out);
            if (ignored || silent || left_at_default)
                EXPECT_EQ(r.errors, "");
            else
                EXPECT_EQ(r.errors, "vmpk: stopped by SIG" + std::string(sigabbrev_np(signal)) + "\n");
            if (left_at_default)
                std::erase_if(tree, [](const auto& e) { return e.first.find(".tmp-") != std::string::npos; });
            EXPECT_TRUE(ignored ? tree == new_tree : tree == old_tree || tree == new_tree);
            for (const auto& [path, bytes] : tree)
                EXPECT_EQ(path.find(".tmp-"), std::string::npos) << path << " left behind";
        }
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

}  // namespace
