// vmpk extract stopped between two of its renames by construction: a library preloaded into it
// sends the signal as a rename returns. The batch holds the stop signals until every rename is
// done, so each stop signal leaves the old tree or the new one whole, with no temporary file and
// no second name of an old file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;

namespace {

// Every file and folder below dir with its bytes ("/" for a folder), by path.
std::map<std::string, std::string> tree_of(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        tree[e.path().string().substr(dir.size())] = e.is_directory() ? "/" : vxtest::read_file(e.path());
    return tree;
}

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

struct ExtractRun {
    int code = -1;  // the exit code, 128 + the signal that ended it
    std::string errors;
};

// vmpk extract with the preloaded library sending signal at the given rename (none at 0).
ExtractRun extract(const std::string& pack, const std::string& out, const std::string& errors, int signal = 0,
                   int at_rename = 0) {
    ExtractRun r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(125);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) std::signal(s, SIG_DFL);
        if (signal) {
            setenv("LD_PRELOAD", STOP_AT_RENAME_PATH, 1);
            setenv("VX_STOP_AT_RENAME", std::to_string(at_rename).c_str(), 1);
            setenv("VX_STOP_SIGNAL", std::to_string(signal).c_str(), 1);
            // A sanitized vmpk takes a library loaded before its runtime.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        }
        execl(VMPK_PATH, VMPK_PATH, "extract", pack.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.errors = vxtest::read_file(errors);
    return r;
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
    // SIGXFSZ is ignored, as the show ignores it: the extraction goes on to its end.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ}) {
        // After the first rename, and after the one before the last.
        for (int at : {1, 4}) {
            std::string what = std::string(sigabbrev_np(signal)) + " after rename " + std::to_string(at);
            SCOPED_TRACE(what);
            const std::string out = base + "/out";
            fs::remove_all(out);
            ASSERT_EQ(extract(old_pack, out, base + "/errors.txt").code, 0);
            ExtractRun r = extract(new_pack, out, base + "/errors.txt", signal, at);
            bool ignored = signal == SIGXFSZ;
            EXPECT_EQ(r.code, ignored ? 0 : 128 + signal) << r.errors;
            EXPECT_EQ(r.errors,
                      ignored ? "" : "vmpk: stopped by SIG" + std::string(sigabbrev_np(signal)) + "\n");
            const auto tree = tree_of(out);
            EXPECT_TRUE(ignored ? tree == new_tree : tree == old_tree || tree == new_tree);
            for (const auto& [path, bytes] : tree)
                EXPECT_EQ(path.find(".tmp-"), std::string::npos) << path << " left behind";
        }
    }
}

}  // namespace
