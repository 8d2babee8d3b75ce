// Every test program that starts an X server of its own, ended every way a program ends (its tests
// done, a failed test, Ctrl-C, SIGTERM, SIGHUP, SIGKILL, a crash, killed with its whole process tree
// as a runner's time-out does), also at the moment its server has been forked and it does not know
// the display yet: no server, keeper, lock or socket of it is left, and its temporary folders are
// gone but a failed test's. A program without a server stopped inside a test leaves no folder
// either. A server another process owns, or its lock, at the display a test's server takes is never
// used nor removed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xorg_dummy.h"
#include "tests/platform/xvfb.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

namespace {

struct TestProgram {
    const char* path;
    const char* filter;    // tests whose set-up starts the program's server
    const char* one_test;  // a short one of them, run to its end
};

const TestProgram kPrograms[] = {
    {VX_TEST_BINARY_DIR "/platform/test_platform", "PlatformWindow.*", "PlatformWindow.PropertiesReadBack"},
    {VX_TEST_BINARY_DIR "/graphics/test_graphics", "TextureManager.*", "TextureManager.DebugLines"},
    {VX_TEST_BINARY_DIR "/engine/test_engine", "ShadowRender.*", "ShadowRender.VolumesCountIntoTheStencil"},
    {VX_TEST_BINARY_DIR "/demo/modules/test_demo_modules", "ShellOddScreen.*", "ShellOddScreen.*"},
    {VX_TEST_BINARY_DIR "/demo/modules/test_demo_modules_display_ways_out", "DisplayWaysOut.FromTheAskedMode",
     "DisplayWaysOut.StartModeTakenAwayIsNamed"},
    {VX_TEST_BINARY_DIR "/demo/program/test_demo_program", "Show.*", "Show.TheWholeShowToItsEnd"},
};

// How a program ends: by itself (its test passed, or failed), by a signal to it (to its process
// group for Ctrl-C), or killed with every process whose parent chain leads to it.
enum class Way { kPasses, kFails, kSignal, kGroupSignal, kTreeKill };

struct End {
    const char* name;
    Way way;
    int number;                   // the signal
    bool server_stopped = false;  // the server stopped with SIGSTOP first, so that it never listens
};

const End kEnds[] = {
    {"its test passed", Way::kPasses, 0},
    {"its test failed", Way::kFails, 0},
    {"Ctrl-C", Way::kGroupSignal, SIGINT},
    {"SIGTERM", Way::kSignal, SIGTERM},
    {"SIGHUP", Way::kSignal, SIGHUP},
    {"SIGKILL", Way::kSignal, SIGKILL},
    {"SIGSEGV", Way::kSignal, SIGSEGV},
    {"SIGABRT", Way::kSignal, SIGABRT},
    {"its process tree killed", Way::kTreeKill, SIGKILL},
};

// The keeper ends a server that has not listened yet at once, far sooner than its time to start.
const End kStopsAtTheFork[] = {
    {"SIGTERM", Way::kSignal, SIGTERM},
    {"SIGKILL", Way::kSignal, SIGKILL},
    {"its process tree killed", Way::kTreeKill, SIGKILL},
    {"its server stopped, then SIGKILL", Way::kSignal, SIGKILL, true},
};

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The process that listens on the display's abstract socket, where X clients connect first: the
// server that serves it (0: none). A bare connection, which no server's end can break.
pid_t server_of(const std::string& display) {
    if (display.size() < 2 || display[0] != ':') return 0;
    std::string name = "/tmp/.X11-unix/X" + std::to_string(std::atoi(display.c_str() + 1));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ucred cred{};
    socklen_t cred_size = sizeof cred;
    pid_t pid = 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_size) == 0)
        pid = cred.pid;
    if (fd >= 0) close(fd);
    return pid;
}

// Whether the process has ended, every thread of it (reaped here when it is this process's child).
bool has_ended(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    bool ended = poll(&p, 1, 0) > 0;
    close(fd);
    if (ended) waitpid(pid, nullptr, WNOHANG);
    return ended;
}

// The sockets the process holds that are bound to a file, not to an abstract name.
std::string filesystem_sockets_of(pid_t pid) {
    std::set<std::string> held;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : entries_of(fds)) {
        char target[64] = {};
        ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        std::string link(target, n > 0 ? static_cast<size_t>(n) : 0);
        if (link.rfind("socket:[", 0) == 0) held.insert(link.substr(8, link.size() - 9));
    }
    std::istringstream table(vxtest::read_file("/proc/net/unix"));
    std::string line, found;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (held.count(inode) && !path.empty() && path[0] != '@') found += " " + path;
    }
    return found;
}

pid_t parent_of(pid_t pid) {
    std::string stat = vxtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    std::istringstream(stat.substr(at + 1)) >> state >> parent;
    return parent;
}

// As a runner ends a test that ran out of time: the program stopped, then every process whose
// parent chain leads to it killed, then the program.
void kill_tree(pid_t pid) {
    kill(pid, SIGSTOP);
    for (const std::string& name : entries_of("/proc")) {
        pid_t child = std::atoi(name.c_str());
        if (child > 0 && parent_of(child) == pid) kill_tree(child);
    }
    kill(pid, SIGKILL);
}

// A file in /tmp/.X11-unix as it is: its inode and the time it was made, which tell it from a later
// file given the same freed inode.
struct SocketFile {
    ino_t inode = 0;
    timespec changed{};
    bool operator==(const SocketFile& o) const {
        return inode == o.inode && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

bool socket_file(const std::string& path, SocketFile& file) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    file = {st.st_ino, st.st_ctim};
    return true;
}

// The X sockets' files there are, by name.
std::map<std::string, SocketFile> x_sockets() {
    std::map<std::string, SocketFile> sockets;
    for (const std::string& name : entries_of("/tmp/.X11-unix")) {
        SocketFile file;
        if (socket_file("/tmp/.X11-unix/" + name, file)) sockets[name] = file;
    }
    return sockets;
}

bool listened_on(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The X sockets made since before that nobody listens on: left behind by a server that ended.
std::string sockets_left(const std::map<std::string, SocketFile>& before) {
    std::string left;
    for (const auto& [name, file] : x_sockets()) {
        auto was = before.find(name);
        if ((was == before.end() || !(was->second == file)) && !listened_on("/tmp/.X11-unix/" + name))
            left += " /tmp/.X11-unix/" + name;
    }
    return left;
}

// The lock files (and the temporary ones a server makes them through) that name the process.
std::string locks_naming(pid_t pid) {
    std::string found;
    for (const std::string& name : entries_of("/tmp")) {
        bool lock = (name.rfind(".X", 0) == 0 || name.rfind(".tX", 0) == 0) && name.size() > 5 &&
                    name.compare(name.size() - 5, 5, "-lock") == 0;
        if (!lock) continue;
        long named = 0;
        std::istringstream(vxtest::read_file("/tmp/" + name)) >> named;
        if (named == pid) found += " /tmp/" + name;
    }
    return found;
}

// Waits until every process that was orphaned to this one has ended, at most timeout_s seconds;
// the ids of those left.
std::string orphans_left(int timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid < 0 && errno == ECHILD) return "";
        if (pid > 0) continue;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string left;
    for (const std::string& name : entries_of("/proc")) {
        pid_t pid = std::atoi(name.c_str());
        if (pid > 0 && parent_of(pid) == getpid()) {
            left += " " + name + " (" + vxtest::read_file("/proc/" + name + "/comm") + ")";
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    return left;
}

struct Started {
    pid_t server = 0, keeper = 0;
    std::string display;
};

// A test program's output as a row shows it: its "[  SKIPPED ]" lines reworded, since ctest would
// take them, printed by a failed row, for a skip of the row itself.
std::string shown(std::string text) {
    const std::string skipped = "[  SKIPPED ]";
    for (size_t at = 0; (at = text.find(skipped, at)) != std::string::npos;)
        text.replace(at, skipped.size(), "[ (skipped) ]");
    return text;
}

std::string output_of(const std::string& path) { return shown(vxtest::read_file(path)); }

// Starts the test program on the filter with the environment given, in a process group of its own,
// its folders made in parent, its output in out, the descriptors in closed closed.
pid_t start_program(const std::string& path, const std::string& filter, const std::string& parent,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    const std::string& out, const std::vector<int>& closed = {}) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        setenv("VXTEST_TEMP_PARENT", parent.c_str(), 1);
        // A sanitized program would catch a SIGSEGV sent to it and end with 1: it is to end by
        // the signal, as a plain one does.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":handle_segv=0").c_str(), 1);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        if (!std::freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
        for (int fd : closed) close(fd);
        std::string option = "--gtest_filter=" + filter;
        execl(path.c_str(), path.c_str(), option.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits until the file is there or the program has ended (far past what a busy machine takes).
bool wait_for_file(const std::string& file, pid_t pid, int& status, bool& ended) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    ended = false;
    while (!exists(file) && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            return exists(file);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exists(file);
}

// Ends the program the way asked and checks how it ended.
void end_program(pid_t pid, const End& end, int& status, bool ended, const std::string& name) {
    if (end.way == Way::kGroupSignal) kill(-pid, end.number);
    if (end.way == Way::kSignal) kill(pid, end.number);
    if (end.way == Way::kTreeKill) kill_tree(pid);
    if (!ended) {
        ASSERT_TRUE(vxtest::reap_within(pid, 120, &status)) << name << ": the program did not end";
    }
    if (end.way == Way::kPasses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": status " << status;
    else if (end.way == Way::kFails)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << name << ": status " << status;
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.number) << name << ": status " << status;
}

// What the program left in parent: nothing, or for a failed test the program's folder holding the
// test's folder alone, kept as "kept-..." and named. Removes it all.
void check_folders(const std::string& parent, const End& end, const std::string& out,
                   const std::string& name) {
    std::vector<std::string> left = entries_of(parent);
    if (end.way == Way::kFails) {
        ASSERT_EQ(left.size(), 1u) << name << ": the program's folders left: " << left.size();
        std::vector<std::string> kept = entries_of(parent + "/" + left[0]);
        ASSERT_EQ(kept.size(), 1u) << name << ": " << left[0];
        EXPECT_EQ(kept[0].rfind("kept-", 0), 0u) << name << ": " << kept[0];
        std::string path = parent + "/" + left[0] + "/" + kept[0];
        EXPECT_NE(out.find("The failed test's temporary folder is kept: " + path + "\n"), std::string::npos)
            << name << "\n"
            << out;
        EXPECT_FALSE(entries_of(path).empty()) << name << ": " << path;
    } else {
        std::string names;
        for (const std::string& n : left) names += " " + n;
        EXPECT_TRUE(left.empty()) << name << ": left in the program's temporary folders:" << names;
    }
    for (const std::string& n : left) vxtest::remove_tree(parent + "/" + n);
}

// A row's own folder, where the program makes its temporary folders and writes its output.
struct RowPlace {
    std::string dir = vxtest::temp_dir();
    std::string parent = dir + "/temporaries";
    std::string out = dir + "/out.txt";
    std::string hook = dir + "/hook";
    void fresh() {
        vxtest::remove_tree(parent);
        mkdir(parent.c_str(), 0755);
        unlink(hook.c_str());
    }
};

// Runs the program until its server has started (or has just been forked, at_fork), ends it and
// checks what it left.
void run_and_end(const TestProgram& program, const End& end, bool at_fork) {
    std::string name = std::string(program.path) + (at_fork ? " at its server's fork, " : ", ") + end.name;
    ASSERT_EQ(access(program.path, X_OK), 0) << name << ": not built";
    RowPlace place;
    place.fresh();
    auto sockets_before = x_sockets();
    std::string then = end.way == Way::kPasses ? "pass" : end.way == Way::kFails ? "fail" : "hold";
    bool runs_to_end = end.way == Way::kPasses || end.way == Way::kFails;
    std::vector<std::pair<std::string, std::string>> environment = {
        {at_fork ? "VXTEST_SERVER_FORKED" : "VXTEST_SERVER_STARTED", place.hook},
        {"VXTEST_SERVER_THEN", then}};
    pid_t pid = start_program(program.path, runs_to_end ? program.one_test : program.filter, place.parent,
                              environment, place.out);
    ASSERT_GT(pid, 0) << name;
    int status = 0;
    bool ended = false;
    if (!wait_for_file(place.hook, pid, status, ended)) {
        if (!ended) kill_tree(pid), waitpid(pid, nullptr, 0);
        orphans_left(60);
        FAIL() << name << ": no server started\n" << output_of(place.out);
    }
    Started started;
    std::istringstream hook(vxtest::read_file(place.hook));
    if (at_fork)
        hook >> started.server >> started.keeper;
    else
        hook >> started.server >> started.display >> started.keeper;
    EXPECT_TRUE(started.server > 0 && started.keeper > 0) << name << ": " << vxtest::read_file(place.hook);
    // Only a held program's server is asked: it listens on its abstract socket only, and holds no
    // socket bound to a file.
    if (!at_fork && !runs_to_end) {
        EXPECT_EQ(server_of(started.display), started.server)
            << name << ": " << started.display << " is not served by the program's server";
        EXPECT_EQ(filesystem_sockets_of(started.server), "") << name << ": its server's socket files";
    }
    if (end.server_stopped) kill(started.server, SIGSTOP);
    end_program(pid, end, status, ended, name);
    std::string orphans = orphans_left(end.server_stopped ? vxtest::kServerStartS / 2 : 120);
    EXPECT_EQ(orphans, "") << name << ": processes left";
    EXPECT_NE(kill(started.server, 0), 0) << name << ": its server " << started.server << " is left";
    EXPECT_EQ(locks_naming(started.server), "") << name << ": locks left";
    EXPECT_EQ(sockets_left(sockets_before), "") << name << ": sockets left";
    check_folders(place.parent, end, output_of(place.out), name);
}

void PrintTo(const TestProgram& program, std::ostream* out) { *out << program.path; }

class TestServers : public testing::TestWithParam<TestProgram> {
protected:
    // The program's keepers and watcher, orphaned when their first parent ends, become this
    // process's children, which it waits for.
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

TEST_P(TestServers, EndWithTheTestProgramHoweverItEnds) {
    for (const End& end : kEnds) run_and_end(GetParam(), end, false);
}

// The program stopped while its server starts: the keeper, which forked the server, ends it once
// it listens, and removes its socket.
TEST_P(TestServers, EndWithAProgramStoppedAtTheServersFork) {
    for (const End& end : kStopsAtTheFork) run_and_end(GetParam(), end, true);
}

std::string program_name(const testing::TestParamInfo<TestProgram>& info) {
    std::string path = info.param.path;
    return path.substr(path.rfind('/') + 1);
}

INSTANTIATE_TEST_SUITE_P(EachProgram, TestServers, testing::ValuesIn(kPrograms), program_name);

// A program without an X server (test_core), stopped inside a test every way: its folders go.
TEST(TestFolders, GoWithAProgramStoppedInATest) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string program = VX_TEST_BINARY_DIR "/core/test_core";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << ": not built";
    RowPlace place;
    for (const End& end : kEnds) {
        if (end.way == Way::kPasses || end.way == Way::kFails) continue;
        std::string name = program + ", " + end.name;
        place.fresh();
        pid_t pid = start_program(program, "FileDirSize*", place.parent,
                                  {{"VXTEST_TEST_STARTED", place.hook}}, place.out);
        int status = 0;
        bool ended = false;
        if (!wait_for_file(place.hook, pid, status, ended)) {
            if (!ended) kill_tree(pid), waitpid(pid, nullptr, 0);
            orphans_left(60);
            FAIL() << name << ": no test started\n" << output_of(place.out);
        }
        EXPECT_EQ(entries_of(place.parent).size(), 2u) << name << ": no folders made";
        end_program(pid, end, status, ended, name);
        EXPECT_EQ(orphans_left(120), "") << name << ": processes left";
        check_folders(place.parent, end, output_of(place.out), name);
    }
}

// A parent for the temporary folders that is not there, or not named by its full path, stops the
// program at once, naming it.
TEST(TestFolders, AParentThatCannotTakeThemStopsTheProgram) {
    RowPlace place;
    std::string missing = place.dir + "/missing";
    const std::string relative = "a-relative-parent-" + std::to_string(getpid());
    struct Case {
        std::string parent, said;
    } cases[] = {
        {missing, "The test program's temporary folder cannot be made in " + missing +
                      ": No such file or directory\n"},
        {relative, "VXTEST_TEMP_PARENT is not a full path: " + relative + "\n"},
    };
    const std::string program = VX_TEST_BINARY_DIR "/core/test_core";
    for (const Case& c : cases) {
        pid_t pid = start_program(program, "FileDirSize*", c.parent, {}, place.out);
        int status = 0;
        ASSERT_TRUE(vxtest::reap_within(pid, 120, &status)) << c.parent;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.parent << ": " << status;
        EXPECT_EQ(output_of(place.out), c.said);
        EXPECT_FALSE(exists(c.parent)) << c.parent;
    }
}

// Runs a test program on the filter through a shell, its folders in parent, files it writes cut at
// fsize bytes (0: no limit) as on a full disk, SIGXFSZ at its default, for five minutes at most; its
// output, and its end once its watcher and keepers have ended too.
vxtest::CommandResult run_limited(const std::string& program, const std::string& filter,
                                  const std::string& parent, long fsize,
                                  const std::string& environment = "") {
    std::string limit = fsize > 0 ? "prlimit --fsize=" + std::to_string(fsize) + " -- " : "";
    vxtest::CommandResult r =
        vxtest::run_command("VXTEST_TEMP_PARENT='" + parent + "' " + environment + " timeout 300 " + limit +
                            program + " --gtest_filter=" + filter + " 2>&1");
    r.out = shown(r.out);
    std::string orphans = orphans_left(120);
    if (!orphans.empty()) r.out += "processes left:" + orphans + "\n";
    return r;
}

// The files a write of path left beside it under names of its own ("<name>.<anything>"), but the
// FIFO or link a row put at "<name>.part"; "" when none.
std::string written_beside(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash), prefix = path.substr(slash + 1) + ".", left;
    for (const std::string& n : entries_of(folder)) {
        struct stat st {};
        if (n.rfind(prefix, 0) != 0 || lstat((folder + "/" + n).c_str(), &st) != 0) continue;
        if (n == prefix + "part" && (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode))) continue;
        left += " " + n;
    }
    return left;
}

// The test folder's name for the first test a program runs, as the support code makes it.
std::string first_test_folder(const std::string& test) { return "1-" + test; }

// A folder of the given path length made of long names below base.
std::string folder_of_length(const std::string& base, size_t length) {
    std::string path = base;
    if (mkdir(path.c_str(), 0755) != 0) return "";
    while (path.size() < length) {
        path += "/" + std::string(std::min<size_t>(200, length - path.size() - 1), 'n');
        if (mkdir(path.c_str(), 0755) != 0) return "";
    }
    return path;
}

// A temporary folder that cannot be made (a test's own, or one a test or the Xorg helper asks for:
// the path is too long), or the Xorg helper's configuration that cannot be written (the disk is
// full): the program stops, naming the folder or file and why, writes nothing outside its folders,
// and starts no Xorg without its configuration.
TEST(TestFolders, AFolderThatCannotBeMadeStopsTheProgram) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string core = VX_TEST_BINARY_DIR "/core/test_core";
    const std::string display = VX_TEST_BINARY_DIR "/demo/modules/test_demo_modules_display_ways_out";
    enum Fails { kTestFolder, kAskedFolder, kFile };
    struct Route {
        const char* what;
        std::string program;
        const char* test;
        Fails fails;
        const char* said;
    } routes[] = {
        {"a test's own folder", core, "ReplaceTogether.AllOldOrAllNew", kTestFolder,
         ": File name too long\n"},
        {"temp_dir in a test", core, "ReplaceTogether.AllOldOrAllNew", kAskedFolder,
         ": File name too long\n"},
        {"deep_tree_dir in a test", core, "FileDirSize.ALongNamedDeepFolderIsMountedInMemoryOfItsOwnNames",
         kAskedFolder, ": File name too long\n"},
        {"the Xorg helper's folder", display, "DisplayWaysOut.FromTheAskedMode", kAskedFolder,
         ": File name too long\n"},
        {"the Xorg helper's configuration", display, "DisplayWaysOut.FromTheAskedMode", kFile,
         "/xorg.conf: File too large\n"},
    };
    const char* root_files[] = {"/xorg.conf", "/Xorg.log", "/Xorg.out"};
    for (const Route& route : routes) {
        std::string name = std::string(route.what) + " (" + route.test + ")";
        RowPlace place;
        // The program's folder is parent + "/vxtest-" + 8 characters of tag + "-XXXXXX": too long
        // for the test's folder in it, though not for a folder made in it; or too long for a folder
        // made in the test's folder.
        size_t program = route.fails == kTestFolder ? 4088 : 4092 - 1 - first_test_folder(route.test).size();
        std::string parent =
            route.fails == kFile ? place.dir + "/p" : folder_of_length(place.dir + "/p", program - 23);
        ASSERT_TRUE(route.fails == kFile ? mkdir(parent.c_str(), 0755) == 0 : !parent.empty()) << name;
        for (const char* file : root_files)
            ASSERT_FALSE(exists(file)) << name << ": " << file << " is there already";
        vxtest::CommandResult r =
            run_limited(route.program, route.test, parent, route.fails == kFile ? 512 : 0);
        EXPECT_EQ(r.code, 1) << name << "\n" << r.out;
        std::string said = route.fails == kFile
                               ? "The configuration of Xorg with the dummy driver cannot be written: "
                               : "A temporary folder cannot be made in ";
        EXPECT_NE(r.out.find(said + parent + "/vxtest-"), std::string::npos) << name << "\n" << r.out;
        EXPECT_NE(r.out.find(route.said), std::string::npos) << name << "\n" << r.out;
        EXPECT_EQ(r.out.find("processes left"), std::string::npos) << name << "\n" << r.out;
        for (const char* file : root_files) {
            EXPECT_FALSE(exists(file)) << name << ": " << file << " written";
            unlink(file);
        }
        std::vector<std::string> left = entries_of(parent);
        EXPECT_TRUE(left.empty()) << name << ": " << left.size() << " folders left";
        for (const std::string& n : left) vxtest::remove_tree(parent + "/" + n);
    }
}

// A failed test whose folder holds its files keeps it when nothing more can be written (the disk
// is full): renamed, named, the rest of the program's folders gone.
TEST(TestFolders, AFailedTestsFolderIsKeptOnAFullDisk) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    RowPlace place;
    place.fresh();
    vxtest::CommandResult r =
        run_limited(VX_TEST_BINARY_DIR "/platform/test_platform_server_ends",
                    "TestFoldersHelper.FailsWhenAsked", place.parent, 64, "VXTEST_HELPER_FAIL=1");
    EXPECT_EQ(r.code, 1) << r.out;
    End fails{"its test failed", Way::kFails, 0};
    check_folders(place.parent, fails, r.out, "a failed test on a full disk");
}

// A hook's file (a held test's, or a server's at its fork) that cannot be written whole (the disk is
// full): the program stops naming it, and the file never shows half written.
TEST(TestFolders, AHookFileThatCannotBeWrittenStopsTheProgram) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Hook {
        const char* what;
        const char* program;
        const char* test;
        const char* variable;
    } hooks[] = {
        {"a held test's", VX_TEST_BINARY_DIR "/core/test_core", "Switches.LookupTable",
         "VXTEST_TEST_STARTED"},
        {"a server's at its fork", VX_TEST_BINARY_DIR "/platform/test_platform",
         "PlatformWindow.PropertiesReadBack", "VXTEST_SERVER_FORKED"},
    };
    for (const Hook& hook : hooks) {
        RowPlace place;
        place.fresh();
        vxtest::CommandResult r = run_limited(hook.program, hook.test, place.parent, 4,
                                              std::string(hook.variable) + "='" + place.hook + "'");
        EXPECT_EQ(r.code, 1) << hook.what << "\n" << r.out;
        EXPECT_NE(r.out.find("A file of the tests cannot be written: "), std::string::npos)
            << hook.what << "\n"
            << r.out;
        EXPECT_NE(r.out.find(": File too large\n"), std::string::npos) << hook.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("processes left"), std::string::npos) << hook.what << "\n" << r.out;
        EXPECT_FALSE(exists(place.hook)) << hook.what << ": " << vxtest::read_file(place.hook);
        EXPECT_EQ(written_beside(place.hook), "") << hook.what;
        EXPECT_TRUE(entries_of(place.parent).empty()) << hook.what;
    }
}

// A hook's file is written unnamed, or under a fresh name of its own beside it, then named: a link
// or a FIFO put at a name it could have used is neither written through nor opened, a folder at its
// name stops the program, and neither that nor the program killed as the file is named leaves
// anything beside it.
TEST(TestFolders, AHookFileIsWrittenOnlyAtItsName) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Hook {
        const char* what;
        const char* program;
        const char* test;
        std::vector<std::pair<std::string, std::string>> environment;  // the hook's path added
        const char* variable;
    } hooks[] = {
        {"a held test's", VX_TEST_BINARY_DIR "/core/test_core", "Switches.LookupTable", {}, "VXTEST_TEST_STARTED"},
        {"a server's at its fork", VX_TEST_BINARY_DIR "/platform/test_platform",
         "PlatformWindow.PropertiesReadBack", {}, "VXTEST_SERVER_FORKED"},
        {"a server's once it listens", VX_TEST_BINARY_DIR "/platform/test_platform",
         "PlatformWindow.PropertiesReadBack", {{"VXTEST_SERVER_THEN", "hold"}}, "VXTEST_SERVER_STARTED"},
    };
    enum At { kLink, kFifo, kFolder, kKilled };
    for (const Hook& hook : hooks) {
        for (At at : {kLink, kFifo, kFolder, kKilled}) {
            std::string name = std::string(hook.what) + (at == kLink     ? ", a link at \"<name>.part\""
                                                         : at == kFifo   ? ", a FIFO at \"<name>.part\""
                                                         : at == kFolder ? ", a folder at its name"
                                                                         : ", killed as it is named");
            RowPlace place;
            place.fresh();
            std::string part = place.hook + ".part", victim = place.dir + "/victim.txt";
            ASSERT_TRUE(vxtest::write_file(victim, "victim\n"));
            if (at == kLink) {
                ASSERT_EQ(symlink(victim.c_str(), part.c_str()), 0) << name;
            }
            if (at == kFifo) {
                ASSERT_EQ(mkfifo(part.c_str(), 0644), 0) << name;
            }
            if (at == kKilled) {
                // The program killed at the moment the file is given the hook's name.
                const char* asan = std::getenv("ASAN_OPTIONS");
                auto environment = hook.environment;
                environment.push_back({hook.variable, place.hook});
                environment.push_back({"LD_PRELOAD", KILL_AT_NAMING_PATH});
                environment.push_back({"VX_KILL_AT_NAME", place.hook});
                environment.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
                pid_t pid = start_program(hook.program, hook.test, place.parent, environment, place.out);
                int status = 0;
                ASSERT_TRUE(vxtest::reap_within(pid, 120, &status)) << name;
                EXPECT_EQ(orphans_left(120), "") << name;
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                    << name << ": status " << status << "\n"
                    << output_of(place.out);
                EXPECT_FALSE(exists(place.hook)) << name;
                EXPECT_EQ(written_beside(place.hook), "") << name;
            } else if (at == kFolder) {
                ASSERT_EQ(mkdir(place.hook.c_str(), 0755), 0) << name;
                std::string environment = std::string(hook.variable) + "='" + place.hook + "'";
                for (const auto& [variable, value] : hook.environment) environment += " " + variable + "=" + value;
                vxtest::CommandResult r = run_limited(hook.program, hook.test, place.parent, 0, environment);
                EXPECT_EQ(r.code, 1) << name << "\n" << r.out;
                EXPECT_NE(r.out.find("A file of the tests cannot be written: " + place.hook + ": Is a directory\n"),
                          std::string::npos)
                    << name << "\n"
                    << r.out;
                EXPECT_EQ(r.out.find("processes left"), std::string::npos) << name << "\n" << r.out;
                EXPECT_EQ(written_beside(place.hook), "") << name;
            } else {
                auto environment = hook.environment;
                environment.push_back({hook.variable, place.hook});
                pid_t pid = start_program(hook.program, hook.test, place.parent, environment, place.out);
                int status = 0;
                bool ended = false;
                bool written = wait_for_file(place.hook, pid, status, ended);
                if (!ended) kill(pid, SIGTERM);
                EXPECT_TRUE(written) << name << ": no hook file\n" << output_of(place.out);
                ASSERT_TRUE(ended || vxtest::reap_within(pid, 120, &status)) << name;
                EXPECT_EQ(orphans_left(120), "") << name;
                std::string said = vxtest::read_file(place.hook);
                EXPECT_TRUE(!said.empty() && said[0] >= '1' && said[0] <= '9' && said.back() == '\n')
                    << name << ": " << said;
                EXPECT_EQ(vxtest::read_file(victim), "victim\n") << name;
                struct stat st {};
                EXPECT_TRUE(lstat(part.c_str(), &st) == 0 && (at == kLink ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode)))
                    << name << ": what was put at \"<name>.part\" is gone";
                EXPECT_EQ(written_beside(place.hook), "") << name;
            }
            EXPECT_TRUE(entries_of(place.parent).empty()) << name;
            unlink(part.c_str());
            rmdir(place.hook.c_str());
        }
    }
}

// For the row above: fails, leaving a file in its folder, when VXTEST_HELPER_FAIL is set; else has
// nothing to do.
TEST(TestFoldersHelper, FailsWhenAsked) {
    if (!std::getenv("VXTEST_HELPER_FAIL"))
        GTEST_SKIP() << "run by TestFolders.AFailedTestsFolderIsKeptOnAFullDisk";
    ASSERT_TRUE(vxtest::write_file(vxtest::temp_dir() + "/failed.txt", "failed\n"));
    ADD_FAILURE() << "failed as asked";
}

// Makes the folder and those above it.
bool make_folders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/') continue;
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Whether the process is stopped, within two minutes.
bool stops_within(pid_t pid) {
    for (int i = 0; i < 12000; i++) {
        std::string stat = vxtest::read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t at = stat.rfind(')');
        if (at != std::string::npos && stat.compare(at, 3, ") T") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Only the program's own folders are ever removed: not folders its parent's name seems to list
// (line breaks in it), nor what a link put at its folder's name while it runs leads to, whether the
// program then ends by itself or is killed, nor the folder that a folder of a test is moved into
// while it is removed.
TEST(TestFolders, OnlyItsOwnFoldersAreEverRemoved) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string program = VX_TEST_BINARY_DIR "/core/test_core";
    RowPlace place;
    std::string victim = place.dir + "/victim";
    auto make_victim = [&](const std::string& folder) {
        return make_folders(folder + "/sub") && vxtest::write_file(folder + "/a.txt", "a") &&
               vxtest::write_file(folder + "/sub/b.txt", "b");
    };
    auto victim_whole = [&](const std::string& folder) {
        return vxtest::read_file(folder + "/a.txt") == "a" && vxtest::read_file(folder + "/sub/b.txt") == "b";
    };
    {
        std::string parent = place.dir + "/p\n+" + place.dir + "/p2\n+/z";
        ASSERT_TRUE(make_folders(parent));
        ASSERT_TRUE(make_victim(place.dir + "/p") && make_victim(place.dir + "/p2"));
        pid_t pid = start_program(program, "Switches.LookupTable", parent, {}, place.out);
        int status = 0;
        ASSERT_TRUE(vxtest::reap_within(pid, 120, &status));
        EXPECT_EQ(orphans_left(120), "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output_of(place.out);
        EXPECT_TRUE(victim_whole(place.dir + "/p")) << "line breaks in the parent's name";
        EXPECT_TRUE(victim_whole(place.dir + "/p2")) << "line breaks in the parent's name";
        EXPECT_TRUE(entries_of(parent).empty()) << "line breaks in the parent's name";
    }
    for (bool killed : {false, true}) {
        std::string name =
            std::string("its folder swapped for a link, then ") + (killed ? "killed" : "its end");
        place.fresh();
        vxtest::remove_tree(victim);
        ASSERT_TRUE(make_victim(victim));
        pid_t pid =
            start_program(program, "Switches.LookupTable", place.parent,
                          {{"VXTEST_TEST_STARTED", place.hook}, {"VXTEST_TEST_HOLD", "stop"}}, place.out);
        ASSERT_TRUE(stops_within(pid)) << name << "\n" << output_of(place.out);
        std::vector<std::string> programs = entries_of(place.parent);
        ASSERT_EQ(programs.size(), 2u) << name;
        for (const std::string& folder : programs) {
            std::string at = place.parent + "/" + folder;
            ASSERT_EQ(std::rename(at.c_str(), (place.dir + "/moved-" + folder).c_str()), 0) << name;
            ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0) << name;
        }
        if (killed)
            kill(pid, SIGKILL);
        else
            kill(pid, SIGCONT);
        int status = 0;
        ASSERT_TRUE(vxtest::reap_within(pid, 120, &status)) << name;
        EXPECT_EQ(orphans_left(120), "") << name;
        EXPECT_TRUE(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << name << ": " << status << "\n"
            << output_of(place.out);
        EXPECT_TRUE(victim_whole(victim)) << name;
        for (const std::string& folder : programs) vxtest::remove_tree(place.dir + "/moved-" + folder);
    }
    {
        // A folder of a test's moved out of it just as its files are removed: what the removal
        // then meets by ".." is the folder it was moved into.
        std::string name = "a test's folder moved out while it is removed";
        place.fresh();
        vxtest::remove_tree(victim);
        ASSERT_TRUE(make_victim(victim));
        std::string plan = place.dir + "/plan";
        const char* asan = std::getenv("ASAN_OPTIONS");
        pid_t pid =
            start_program(program, "Switches.LookupTable", place.parent,
                          {{"VXTEST_TEST_STARTED", place.hook},
                           {"VXTEST_TEST_HOLD", "stop"},
                           {"LD_PRELOAD", MOVE_AT_UNLINK_PATH},
                           {"VX_MOVE_AT_UNLINK", "f.txt"},
                           {"VX_MOVE_PLAN", plan},
                           {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}},
                          place.out);
        ASSERT_TRUE(stops_within(pid)) << name << "\n" << output_of(place.out);
        std::string test;
        for (const std::string& folder : entries_of(place.parent))
            if (exists(place.parent + "/" + folder + "/1-Switches.LookupTable/held.txt"))
                test = place.parent + "/" + folder + "/1-Switches.LookupTable";
        ASSERT_FALSE(test.empty()) << name;
        ASSERT_TRUE(make_folders(test + "/A/B") && vxtest::write_file(test + "/A/B/f.txt", "f"));
        ASSERT_TRUE(vxtest::write_file(plan, test + "/A\n" + victim + "/A\n"));
        kill(pid, SIGCONT);
        int status = 0;
        ASSERT_TRUE(vxtest::reap_within(pid, 120, &status)) << name;
        EXPECT_EQ(orphans_left(120), "") << name;
        EXPECT_TRUE(exists(victim + "/A")) << name << ": the folder was not moved\n" << output_of(place.out);
        EXPECT_TRUE(victim_whole(victim)) << name << "\n" << output_of(place.out);
    }
}

// A held test's folder, and the program's folder, emptied every way: by the test's end, by the
// program's, or by the watcher once the program is killed. A folder mounted in a test's folder (or
// on it) is never entered, stays whole, and what holds it is named as not removed whole; a wide
// folder is removed whole in calls that grow with its entries, each folder read once.
TEST(TestFolders, RemovalStaysOnItsMountAndReadsEachFolderOnce) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string program = VX_TEST_BINARY_DIR "/core/test_core";
    const std::string test = "1-Switches.LookupTable";
    RowPlace place;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Starts the program held in its test; the test's folder (one of the two it makes), or "".
    auto start_held = [&](const std::string& path, std::vector<std::pair<std::string, std::string>> env,
                          pid_t& pid) {
        place.fresh();
        env.push_back({"VXTEST_TEST_STARTED", place.hook});
        env.push_back({"VXTEST_TEST_HOLD", "stop"});
        pid = start_program(path, "Switches.LookupTable", place.parent, env, place.out);
        if (!stops_within(pid)) return std::string();
        for (const std::string& folder : entries_of(place.parent))
            if (exists(place.parent + "/" + folder + "/" + test + "/held.txt"))
                return place.parent + "/" + folder + "/" + test;
        return std::string();
    };
    enum class Route { kTestEnds, kProgramEnds, kTerminated, kKilled };
    // Ends the held program: its test passes, or SIGTERM (delivered once it is continued) or SIGKILL
    // ends it and the watcher removes its folders. False when it ends otherwise.
    auto end_held = [&](pid_t pid, Route route) {
        if (route == Route::kTerminated) kill(pid, SIGTERM);
        kill(pid, route == Route::kKilled ? SIGKILL : SIGCONT);
        int status = 0;
        bool reaped = vxtest::reap_within(pid, 120, &status);
        EXPECT_EQ(orphans_left(120), "");
        if (route == Route::kTerminated) return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        if (route == Route::kKilled) return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    // 5,000 empty folders and 1,000 files side by side, and 100 folders each with a file and a
    // folder holding a file: 6,402 entries.
    struct Wide {
        const char* what;
        bool in_program_folder;
        Route route;
    } wides[] = {
        {"a wide folder in the test's folder, the test ends", false, Route::kTestEnds},
        {"a wide folder in the program's folder, the program ends", true, Route::kProgramEnds},
        {"a wide folder in the test's folder, the program killed", false, Route::kKilled},
    };
    const long entries = 5000 + 1000 + 100 * 4 + 2;
    for (const Wide& w : wides) {
        std::string counts = place.dir + "/counts";
        unlink(counts.c_str());
        pid_t pid = 0;
        std::string folder =
            start_held(program,
                       {{"LD_PRELOAD", COUNT_REMOVAL_CALLS_PATH},
                        {"VX_COUNT_FOLDER", "wide"},
                        {"VX_COUNT_FILE", counts},
                        {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}},
                       pid);
        ASSERT_FALSE(folder.empty()) << w.what << "\n" << output_of(place.out);
        std::string wide = (w.in_program_folder ? folder.substr(0, folder.rfind('/')) : folder) + "/wide";
        bool made = mkdir(wide.c_str(), 0755) == 0 && mkdir((wide + "/n").c_str(), 0755) == 0;
        for (int i = 0; made && i < 5000; i++)
            made = mkdir((wide + "/d" + std::to_string(i)).c_str(), 0755) == 0;
        for (int i = 0; made && i < 1000; i++)
            made = vxtest::write_file(wide + "/f" + std::to_string(i), "f");
        for (int i = 0; made && i < 100; i++) {
            std::string n = wide + "/n/" + std::to_string(i);
            made = make_folders(n + "/m") && vxtest::write_file(n + "/f", "f") &&
                   vxtest::write_file(n + "/m/f", "f");
        }
        if (!made) kill(pid, SIGKILL);
        ASSERT_TRUE(made) << w.what;
        EXPECT_TRUE(end_held(pid, w.route)) << w.what << "\n" << output_of(place.out);
        std::vector<std::string> left = entries_of(place.parent);
        EXPECT_TRUE(left.empty()) << w.what << ": " << left.size() << " folders left\n"
                                  << output_of(place.out);
        std::istringstream lines(vxtest::read_file(counts));
        long calls = 0;
        EXPECT_TRUE(lines >> calls) << w.what << ": no count";
        // Each entry is listed, and removed or entered, left and removed: a few calls each.
        EXPECT_GE(calls, entries) << w.what;
        EXPECT_LE(calls, 12 * entries) << w.what << ": calls for " << entries << " entries";
    }

    // The folder mounted in the program's own mount namespace, which ends with its processes.
    std::string victim = place.dir + "/victim", spare = place.dir + "/spare";
    auto make_victim = [&] {
        vxtest::remove_tree(victim);
        return make_folders(victim + "/inner") && vxtest::write_file(victim + "/keep.txt", "keep") &&
               vxtest::write_file(victim + "/inner/deep.txt", "deep");
    };
    ASSERT_TRUE(make_victim() && make_folders(spare));
    vxtest::CommandResult can = vxtest::run_command("unshare -m --propagation private mount --bind '" +
                                                    victim + "' '" + spare + "' 2>&1");
    if (can.code != 0)
        GTEST_SKIP() << "no folder can be mounted in a mount namespace of its own here: " << can.out;
    std::string in_own_mounts = place.dir + "/in-own-mounts";
    ASSERT_TRUE(vxtest::write_file(
        in_own_mounts, "#!/bin/sh\nexec unshare -m --propagation private -- '" + program + "' \"$@\"\n"));
    ASSERT_EQ(chmod(in_own_mounts.c_str(), 0755), 0);
    struct Mounted {
        const char* what;
        bool on_the_test_folder;
        Route route;
    } mounts[] = {
        {"mounted in the test's folder, the test ends", false, Route::kTestEnds},
        {"mounted in the test's folder, SIGTERM", false, Route::kTerminated},
        {"mounted in the test's folder, SIGKILL", false, Route::kKilled},
        {"mounted on the test's folder, the test ends", true, Route::kTestEnds},
        {"mounted on the test's folder, SIGTERM", true, Route::kTerminated},
        {"mounted on the test's folder, SIGKILL", true, Route::kKilled},
    };
    for (const Mounted& m : mounts) {
        ASSERT_TRUE(make_victim()) << m.what;
        pid_t pid = 0;
        std::string folder = start_held(in_own_mounts, {}, pid);
        ASSERT_FALSE(folder.empty()) << m.what << "\n" << output_of(place.out);
        std::string at = m.on_the_test_folder ? folder : folder + "/sub";
        std::string namespace_of = "/proc/" + std::to_string(pid) + "/ns/mnt";
        std::fflush(nullptr);
        pid_t mounter = fork();
        if (mounter == 0) {
            int ns = open(namespace_of.c_str(), O_RDONLY | O_CLOEXEC);
            bool ok = ns >= 0 && setns(ns, CLONE_NEWNS) == 0 &&
                      (at == folder || mkdir(at.c_str(), 0755) == 0) &&
                      mount(victim.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
            _exit(ok ? 0 : 1);
        }
        int mounted = -1;
        bool ok = mounter > 0 && vxtest::reap_within(mounter, 120, &mounted) && mounted == 0;
        if (!ok) kill(pid, SIGKILL), waitpid(pid, nullptr, 0), orphans_left(120);
        ASSERT_TRUE(ok) << m.what << ": not mounted";
        EXPECT_TRUE(end_held(pid, m.route)) << m.what << "\n" << output_of(place.out);
        EXPECT_EQ(vxtest::read_file(victim + "/keep.txt"), "keep") << m.what;
        EXPECT_EQ(vxtest::read_file(victim + "/inner/deep.txt"), "deep") << m.what;
        // All else is removed: the other program folder, and what the test's folder holds beside.
        std::string program_folder = folder.substr(0, folder.rfind('/'));
        EXPECT_EQ(entries_of(place.parent).size(), 1u) << m.what;
        EXPECT_EQ(entries_of(program_folder), std::vector<std::string>{test}) << m.what;
        if (!m.on_the_test_folder) {
            EXPECT_EQ(entries_of(folder), std::vector<std::string>{"sub"}) << m.what;
        }
        // The watcher says nothing: its standard error is /dev/null.
        if (m.route == Route::kTestEnds) {
            std::string out = output_of(place.out);
            EXPECT_NE(out.find("The test's temporary folder cannot be removed whole: " + folder + "\n"),
                      std::string::npos)
                << m.what << "\n"
                << out;
            EXPECT_NE(out.find("A temporary folder cannot be removed whole: " + folder + "\n"),
                      std::string::npos)
                << m.what << "\n"
                << out;
        }
    }
}

// A program killed with its process group, or with its whole process tree, the moment its first
// temporary folder appears (before any test): none of its folders is left.
TEST(TestFolders, GoWithAProgramKilledAsTheyAppear) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string program = VX_TEST_BINARY_DIR "/core/test_core";
    RowPlace place;
    for (Way way : {Way::kGroupSignal, Way::kTreeKill}) {
        for (int run = 0; run < 10; run++) {
            std::string name = std::string(way == Way::kTreeKill ? "tree killed" : "group killed") +
                               ", run " + std::to_string(run);
            place.fresh();
            int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, place.parent.c_str(), IN_CREATE), 0);
            pid_t pid = start_program(program, "Switches.*", place.parent, {}, place.out);
            pollfd p{watch, POLLIN, 0};
            bool appeared = poll(&p, 1, 120000) > 0;
            if (way == Way::kGroupSignal)
                kill(-pid, SIGKILL);
            else
                kill_tree(pid);
            close(watch);
            int status = 0;
            ASSERT_TRUE(vxtest::reap_within(pid, 120, &status)) << name;
            EXPECT_TRUE(appeared) << name << ": no folder appeared";
            EXPECT_EQ(orphans_left(120), "") << name << ": processes left";
            std::vector<std::string> left = entries_of(place.parent);
            EXPECT_TRUE(left.empty()) << name << ": " << left.size() << " folders left";
        }
    }
}

// A program started with standard input, output or error closed, held in a test or while its server
// runs: the descriptors its support opens take none of those numbers, so its folders and its server
// stay while it runs, and go when it ends.
TEST(TestFolders, AProgramWithoutItsStandardStreamsKeepsItsFoldersWhileItRuns) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::vector<std::vector<int>> closed_sets = {{0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    for (bool server : {false, true}) {
        for (const std::vector<int>& closed : closed_sets) {
            std::string name = server ? "a server runs, closed:" : "a test is held, closed:";
            for (int fd : closed) name += " " + std::to_string(fd);
            RowPlace place;
            place.fresh();
            pid_t pid = server ? start_program(VX_TEST_BINARY_DIR "/platform/test_platform",
                                               "PlatformWindow.PropertiesReadBack", place.parent,
                                               {{"VXTEST_SERVER_STARTED", place.hook}, {"VXTEST_SERVER_THEN", "hold"}},
                                               place.out, closed)
                               : start_program(VX_TEST_BINARY_DIR "/core/test_core", "Switches.LookupTable",
                                               place.parent,
                                               {{"VXTEST_TEST_STARTED", place.hook}, {"VXTEST_TEST_HOLD", "stop"}},
                                               place.out, closed);
            int status = 0;
            bool ended = false;
            bool held = server ? wait_for_file(place.hook, pid, status, ended) : stops_within(pid);
            pid_t server_pid = 0;
            std::istringstream(vxtest::read_file(place.hook)) >> server_pid;
            std::vector<std::string> programs = entries_of(place.parent);
            bool whole = programs.size() == 2;
            for (const std::string& folder : programs)
                if (!server && !exists(place.parent + "/" + folder + "/1-Switches.LookupTable/held.txt")) whole = false;
            bool serving = server && server_pid > 0 && !has_ended(server_pid);
            if (!ended) kill(pid, server ? SIGTERM : SIGCONT);
            ASSERT_TRUE(ended || vxtest::reap_within(pid, 120, &status)) << name;
            EXPECT_EQ(orphans_left(120), "") << name;
            EXPECT_TRUE(held) << name << ": the program ended first, status " << status << "\n"
                              << output_of(place.out);
            EXPECT_TRUE(whole) << name << ": its folders went while it ran: " << programs.size() << "\n"
                               << output_of(place.out);
            if (server) {
                EXPECT_TRUE(serving) << name << ": its server ended while it ran";
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << name << ": status " << status;
                EXPECT_TRUE(server_pid <= 0 || has_ended(server_pid)) << name << ": its server runs";
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": status " << status << "\n"
                                                                           << output_of(place.out);
            }
            EXPECT_TRUE(entries_of(place.parent).empty()) << name;
        }
    }
}

// A folder on the way to the running test's folder swapped for a link while it is held: a folder
// the test then asks for (temp_dir, deep_tree_dir, the Xorg helper's) is never made where the link
// leads, nor anything written there; the program stops, naming the folder.
TEST(TestFolders, AFolderAskedForThroughALinkStopsTheProgram) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string core = VX_TEST_BINARY_DIR "/core/test_core";
    const std::string display = VX_TEST_BINARY_DIR "/demo/modules/test_demo_modules_display_ways_out";
    struct Route {
        const char* what;
        std::string program;
        const char* test;
    } routes[] = {
        {"temp_dir", core, "ReplaceTogether.AllOldOrAllNew"},
        {"deep_tree_dir", core, "FileDirSize.ALongNamedDeepFolderIsMountedInMemoryOfItsOwnNames"},
        {"the Xorg helper's folder", display, "DisplayWaysOut.FromTheAskedMode"},
    };
    // The test's folders swapped for a link to another folder, or moved out with a link to them left
    // at their names; or the program's folders moved out so.
    enum Swap { kElsewhere, kTestMoved, kProgramMoved };
    const char* swaps[] = {"the test's folder a link elsewhere", "the test's folder moved out, a link to it left",
                           "the program's folder moved out, a link to it left"};
    for (const Route& route : routes) {
        for (Swap swap : {kElsewhere, kTestMoved, kProgramMoved}) {
            std::string name = std::string(route.what) + " (" + route.test + "), " + swaps[swap];
            RowPlace place;
            place.fresh();
            std::string victim = place.dir + "/victim";
            vxtest::remove_tree(victim);
            ASSERT_EQ(mkdir(victim.c_str(), 0755), 0) << name;
            pid_t pid =
                start_program(route.program, route.test, place.parent,
                              {{"VXTEST_TEST_STARTED", place.hook}, {"VXTEST_TEST_HOLD", "stop"}}, place.out);
            ASSERT_TRUE(stops_within(pid)) << name << "\n" << output_of(place.out);
            std::vector<std::string> programs = entries_of(place.parent);
            ASSERT_EQ(programs.size(), 2u) << name;
            std::vector<std::string> moved;
            for (const std::string& folder : programs) {
                std::string test = place.parent + "/" + folder + "/" + first_test_folder(route.test);
                std::string from = swap == kProgramMoved ? place.parent + "/" + folder : test;
                std::string to = place.dir + "/moved-" + folder;
                ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << name;
                ASSERT_EQ(symlink(swap == kElsewhere ? victim.c_str() : to.c_str(), from.c_str()), 0) << name;
                moved.push_back(swap == kProgramMoved ? to + "/" + first_test_folder(route.test) : to);
            }
            kill(pid, SIGCONT);
            int status = 0;
            ASSERT_TRUE(vxtest::reap_within(pid, 120, &status)) << name;
            std::string out = output_of(place.out);
            EXPECT_EQ(orphans_left(120), "") << name;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << name << ": status " << status << "\n"
                                                                       << out;
            EXPECT_NE(out.find(": that path no longer leads to the folder made for it\n"), std::string::npos)
                << name << "\n"
                << out;
            std::vector<std::string> written = entries_of(victim);
            EXPECT_TRUE(written.empty()) << name << ": " << written.size() << " entries made through the link\n"
                                         << out;
            for (const std::string& test : moved)
                EXPECT_EQ(entries_of(test), std::vector<std::string>{"held.txt"}) << name << ": " << test;
            for (const std::string& folder : programs) vxtest::remove_tree(place.dir + "/moved-" + folder);
            for (const std::string& folder : entries_of(place.parent)) {
                struct stat st {};
                std::string at = place.parent + "/" + folder;
                // A program's folder moved out leaves its link, which the clean-up does not follow.
                EXPECT_TRUE(swap == kProgramMoved && lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                    << name << ": " << at;
                unlink(at.c_str());
            }
        }
    }
}

// The lowest display whose socket nobody listens on: the one a server that picks its own takes.
int display_free_now() {
    std::string table = vxtest::read_file("/proc/net/unix");
    for (int n = 0;; n++) {
        std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        if (table.find("@" + name + "\n") == std::string::npos && !listened_on(name)) return n;
    }
}

struct ServerKind {
    const char* name;
    bool (*start)();
    void (*stop)();
    pid_t (*pid)();
    pid_t (*keeper)();
};

const ServerKind kServerKinds[] = {
    {"Xvfb", [] { return vxtest::start_xvfb(); }, vxtest::stop_xvfb, [] { return vxtest::xvfb_pid(); },
     [] { return vxtest::xvfb_kept().keeper; }},
    {"Xorg with the dummy driver", [] { return vxtest::start_xorg_dummy(); }, vxtest::stop_xorg_dummy,
     [] { return vxtest::xorg_dummy().pid; }, [] { return vxtest::xorg_dummy().kept.keeper; }},
};

// What another process has at the display the test's server would take.
enum class Other { kLock, kServer, kListenedSocket, kStaleSocket };

struct OtherCase {
    const char* name;
    Other what;
};

const OtherCase kOthers[] = {
    {"another's lock", Other::kLock},
    {"another server", Other::kServer},
    {"another process's socket file, listened on", Other::kListenedSocket},
    {"another process's socket file, left by it", Other::kStaleSocket},
};

// A socket file at path: listened on by a child that waits for a signal (its id), or left by a
// socket already closed (0); -1 when it cannot be made.
pid_t make_socket_file(const std::string& path, bool listened) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    pid_t child = 0;
    std::fflush(nullptr);
    if (listened && (child = fork()) == 0) {
        for (;;) pause();
    }
    close(fd);
    return child;
}

// Another server, started at the lowest free display (n), or at the next free one when a server of
// a test running beside this one takes that display first; its id, or 0. It is taken once it
// reports itself ready (-displayfd), which it does after it listens on every socket it makes, so
// its socket file is in place by then.
pid_t other_server_at_a_free_display(int& n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        n = display_free_now();
        std::string display = ":" + std::to_string(n);
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return 0;
        std::fflush(nullptr);
        pid_t other = fork();
        if (other == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1), dup2(null, 2);
            if (ready[1] == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(ready[1], 3);
            execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(ready[1]);
        if (other < 0) {
            close(ready[0]);
            return 0;
        }
        // Its report: the display's number and a newline; an end without it is a failed start.
        std::string report;
        char c;
        while (report.find('\n') == std::string::npos) {
            pollfd p{ready[0], POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t got = read(ready[0], &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1) break;
            report += c;
        }
        close(ready[0]);
        if (report == std::to_string(n) + "\n" && server_of(display) == other) return other;
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
    }
    return 0;
}

// A process holding a lock of the lowest free display (n) as Xorg writes one, or of the next free
// one when a server of a test running beside this one locks that display first; its id, or 0.
pid_t lock_holder_at_a_free_display(int& n) {
    std::string temporary = vxtest::temp_dir() + "/lock";
    for (int tries = 0; tries < 100; ++tries) {
        n = display_free_now();
        std::fflush(nullptr);
        pid_t holder = fork();
        if (holder == 0) {
            for (;;) pause();
        }
        if (holder < 0) return 0;
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
        vxtest::write_file(temporary, text);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        int made = link(temporary.c_str(), lock.c_str());
        int error = errno;
        unlink(temporary.c_str());
        if (made == 0) return holder;
        kill(holder, SIGKILL), waitpid(holder, nullptr, 0);
        if (error != EEXIST) return 0;
    }
    return 0;
}

// Another process's lock, server or socket file at the display the test's server would take: the
// test uses its own server, and what the other has stays as it was, also after the test's server.
TEST(TestServersOwn, NeverAnotherProcesssServerNorItsLockNorItsSocket) {
    for (const ServerKind& kind : kServerKinds) {
        for (const OtherCase& o : kOthers) {
            std::string name = std::string(kind.name) + ", " + o.name + " at the display it would take";
            int n = display_free_now();
            pid_t other = 0;
            if (o.what == Other::kServer) {
                other = other_server_at_a_free_display(n);
                ASSERT_GT(other, 0) << name << ": the other server did not start";
            }
            // The other: a server on the display, a process holding a lock of it as Xorg writes
            // one, or a socket file at the display's name that is no X server's.
            if (o.what == Other::kLock) {
                other = lock_holder_at_a_free_display(n);
                ASSERT_GT(other, 0) << name << ": no lock could be made";
            }
            std::string display = ":" + std::to_string(n);
            std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (o.what == Other::kListenedSocket || o.what == Other::kStaleSocket) {
                other = make_socket_file(socket, o.what == Other::kListenedSocket);
                ASSERT_GE(other, 0) << name << ": " << socket << " cannot be made";
            }
            std::string other_lock = vxtest::read_file(lock);
            SocketFile other_socket;
            bool other_has_socket = socket_file(socket, other_socket);
            EXPECT_TRUE(o.what != Other::kServer || server_of(display) == other)
                << name << ": the other server did not start";

            bool started = kind.start();
            if (started) {
                const char* own = std::getenv("DISPLAY");
                EXPECT_EQ(server_of(own ? own : ""), kind.pid())
                    << name << ": " << (own ? own : "no display");
                EXPECT_TRUE(o.what != Other::kServer || std::string(own ? own : "") != display) << name;
                EXPECT_EQ(vxtest::read_file(lock), other_lock) << name << ": the other's lock changed";
                kind.stop();
            }
            SocketFile now;
            EXPECT_EQ(vxtest::read_file(lock), other_lock) << name << ": the other's lock changed";
            EXPECT_EQ(socket_file(socket, now), other_has_socket) << name << ": " << socket;
            EXPECT_TRUE(!other_has_socket || now == other_socket)
                << name << ": the other's socket file changed";
            EXPECT_TRUE(o.what != Other::kServer || server_of(display) == other)
                << name << ": the other server does not serve its display";
            EXPECT_TRUE(o.what != Other::kListenedSocket || listened_on(socket))
                << name << ": the other's socket is not listened on";
            if (other > 0) {
                kill(other, SIGTERM);
                waitpid(other, nullptr, 0);
            }
            if (o.what == Other::kLock) unlink(lock.c_str());
            if (o.what == Other::kListenedSocket || o.what == Other::kStaleSocket) unlink(socket.c_str());
            if (!started && std::string(kind.name) != "Xvfb") {
                std::printf("%s: skipped, %s\n", name.c_str(), vxtest::xorg_dummy().why.c_str());
                continue;
            }
            EXPECT_TRUE(started) << name << ": " << vxtest::xorg_dummy().why;
        }
    }
}

bool ends_within(pid_t pid, int timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The test's server killed, or its keeper (which takes the server along), and another server
// started at its display meanwhile: the next test asking for a server is given one of its own, never
// the other.
TEST(TestServersOwn, AServerThatHasEndedIsReplacedNotTakenOver) {
    struct Kill {
        const char* name;
        bool keeper;
    } kills[] = {{"its server killed", false}, {"its keeper killed", true}};
    for (const ServerKind& kind : kServerKinds) {
        for (const Kill& k : kills) {
            std::string name = std::string(kind.name) + ", " + k.name;
            if (!kind.start()) {
                EXPECT_NE(std::string(kind.name), "Xvfb") << name << ": did not start";
                std::printf("%s: skipped, %s\n", name.c_str(), vxtest::xorg_dummy().why.c_str());
                break;
            }
            pid_t server = kind.pid(), keeper = kind.keeper();
            std::string display = std::getenv("DISPLAY");
            kill(k.keeper ? keeper : server, SIGKILL);
            ASSERT_TRUE(ends_within(server, 60)) << name << ": its server did not end";
            // Another server takes the display once the ended one's socket has gone with it: one
            // started here, or a server a test running beside this one started there first.
            std::fflush(nullptr);
            pid_t other = 0, foreign = 0;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while ((foreign = server_of(display)) == 0 && std::chrono::steady_clock::now() < deadline) {
                if (other <= 0 || has_ended(other)) {
                    other = fork();
                    if (other == 0) {
                        int null = open("/dev/null", O_RDWR);
                        dup2(null, 1), dup2(null, 2);
                        execlp("Xvfb", "Xvfb", display.c_str(), "-nolisten", "tcp", "-nolisten", "unix",
                               nullptr);
                        _exit(127);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_GT(foreign, 0) << name << ": no other server started at " << display;

            EXPECT_TRUE(kind.start()) << name << ": no server again";
            const char* own = std::getenv("DISPLAY");
            pid_t serving = server_of(own ? own : "");
            EXPECT_NE(serving, foreign) << name << ": the other server at " << display << " is used";
            EXPECT_EQ(serving, kind.pid()) << name << ": " << (own ? own : "no display");
            EXPECT_NE(kind.pid(), server) << name;
            kind.stop();
            if (other > 0) {
                kill(other, SIGTERM);
                waitpid(other, nullptr, 0);
            }
            ends_within(keeper, 60);
        }
    }
}

}  // namespace
