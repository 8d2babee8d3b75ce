#include "tests/support/temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/tree.h"

#ifndef VXTEST_TAG
#define VXTEST_TAG "0"
#endif

namespace vxtest {

namespace {

// A folder the watcher made, and which it is: its device and inode.
struct Made {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// One of the two places temporary folders are made in.
struct Place {
    const char* parent;
    Made program;           // the program's folder, path "" when there is none
    int fd = -1;            // the program's folder, open: tests' folders are made and removed in it
    std::string test;       // the running test's folder, "" outside a test
    std::string test_name;  // its name in the program's folder
    int test_fd = -1;       // the running test's folder, open: the folders it asks for are made in it
};

Place tmp_place{"/tmp", {}, -1, {}, {}, -1};
Place shm_place{"/dev/shm", {}, -1, {}, {}, -1};
int tests_begun = 0;
int lease_fd = -1;

// A way out that cannot go on: named on standard error, flushed, left through _exit.
[[noreturn]] void stop_program(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(nullptr);
    _exit(1);
}

// Tests run tools as another user, who must reach the folders they hand them.
std::string made_open(std::string pattern) {
    if (!mkdtemp(pattern.data())) return {};
    chmod(pattern.c_str(), 0755);
    return pattern;
}

// Whether the program's folder is still at its path, and the running test's folder in it under its
// name, neither a link to where it was moved: only then do paths through them stay inside.
bool still_in_place(const Place& place) {
    struct stat program {}, test {}, named {};
    if (lstat(place.program.path.c_str(), &program) != 0 || program.st_dev != place.program.device ||
        program.st_ino != place.program.inode)
        return false;
    if (place.test.empty()) return true;
    return fstat(place.test_fd, &test) == 0 &&
           fstatat(place.fd, place.test_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == test.st_dev && named.st_ino == test.st_ino;
}

// A fresh folder in the running test's folder, else in the program's; never one outside them,
// which nothing would remove. It is made through the folder's descriptor, and its path must still
// lead to it: a path that leads elsewhere (a folder on the way swapped for a link) would have the
// caller write outside. One that cannot be made stops the program: a caller given no folder would
// write its files from the root of the file system.
std::string make_in(const Place& place) {
    bool in_test = !place.test.empty();
    const std::string& in = in_test ? place.test : place.program.path;
    int in_fd = in_test ? place.test_fd : place.fd;
    if (in.empty() || in_fd < 0)
        stop_program("A temporary folder is asked for outside the test program's folders");
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name(6, 'X');
    int why = EEXIST;
    for (int attempt = 0; attempt < 100 && why == EEXIST; attempt++) {
        unsigned char bytes[6];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(std::rand());
        for (size_t i = 0; i < name.size(); i++) name[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
        why = mkdirat(in_fd, name.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (why != 0) stop_program("A temporary folder cannot be made in " + in + ": " + std::strerror(why));
    // Tests run tools as another user, who must reach the folders they hand them.
    fchmodat(in_fd, name.c_str(), 0755, 0);
    std::string made = in + "/" + name;
    struct stat at {}, by_path {};
    std::string wrong;
    bool there = fstatat(in_fd, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there || (stat(made.c_str(), &by_path) != 0 && errno != ENOENT && errno != ENOTDIR))
        wrong = std::strerror(errno);  // a path too long for its callers, too
    else if (at.st_dev != by_path.st_dev || at.st_ino != by_path.st_ino || !still_in_place(place))
        wrong = "that path no longer leads to the folder made for it";
    if (!wrong.empty()) {
        unlinkat(in_fd, name.c_str(), AT_REMOVEDIR);
        stop_program("A temporary folder cannot be made in " + in + ": " + wrong);
    }
    return made;
}

// The names in the folder open as fd.
std::vector<std::string> entries_of(int fd) {
    std::vector<std::string> names;
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return names;
    if (DIR* dir = fdopendir(own)) {
        while (const dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    } else {
        close(own);
    }
    return names;
}

// The folder made, opened without following a link at its name, when it is still the folder the
// watcher made; else -1.
int open_made(const Made& made) {
    int fd = open(made.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != made.device || st.st_ino != made.inode)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The test's name as one part of a path.
std::string folder_name(const testing::TestInfo& info) {
    std::string name = std::to_string(++tests_begun) + "-" + info.test_suite_name() + "." + info.name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name.substr(0, 120);
}

// A failed test's folder is kept under this prefix: a rename, which needs no room that a full
// file system may not have.
constexpr const char* kKept = "kept-";

// Removes what a program's folder holds but the failed tests' kept folders, and the folder itself
// when nothing was kept; never through a link or another folder put at its name.
void clean_program_folder(const Made& program) {
    int fd = open_made(program);
    if (fd < 0) {
        std::fprintf(stderr,
                     "The test program's temporary folder is no longer the one it made, left as it is: %s\n",
                     program.path.c_str());
        return;
    }
    for (const std::string& name : entries_of(fd)) {
        if (name.rfind(kKept, 0) == 0) continue;
        if (!remove_tree_at(fd, name))
            std::fprintf(stderr, "A temporary folder cannot be removed whole: %s/%s\n", program.path.c_str(),
                         name.c_str());
    }
    close(fd);
    // The folder itself goes only while the entry at its name is still it.
    size_t slash = program.path.rfind('/');
    std::string above = slash == 0 ? "/" : program.path.substr(0, slash),
                name = program.path.substr(slash + 1);
    int parent = open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (parent >= 0 && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == program.device && st.st_ino == program.inode)
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    if (parent >= 0) close(parent);
}

// The watcher's life: out of the program's process tree and session, it makes the program's
// folders in the places given ("" for none) and reports each on report_fd, "+<folder>" or "!<errno>",
// so that no folder is ever there without a watcher outside the program's tree. Then it waits until
// the program and every process that holds its lease (its keepers of X servers, its forked
// children) have ended, and cleans the program's folders as the program's own end would have.
// Those that outlive the program for long (a child stopped and left) are waited for a minute at
// most.
[[noreturn]] void watch_folders(pid_t left, int owner_fd, int lease_read, int report_fd,
                                const std::vector<std::string>& places) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    setsid();
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; fd++) dup2(null, fd);
    int keep[] = {owner_fd, lease_read, report_fd};
    close_all_but(keep, 3);
    int left_fd = static_cast<int>(syscall(SYS_pidfd_open, left, 0));
    if (left_fd >= 0) {
        pollfd p{left_fd, POLLIN, 0};
        while (getppid() == left && poll(&p, 1, -1) < 0) {
        }
        close(left_fd);
    }
    // Records end with a zero byte, which no path holds.
    std::vector<Made> programs;
    std::string report;
    for (const std::string& in : places) {
        if (in.empty()) {
            report += std::string("-") + '\0';
            continue;
        }
        Made program{made_open(in + "/vxtest-" VXTEST_TAG "-XXXXXX")};
        struct stat st {};
        if (program.path.empty() || lstat(program.path.c_str(), &st) != 0) {
            report += "!" + std::to_string(errno) + '\0';
            break;
        }
        program.device = st.st_dev;
        program.inode = st.st_ino;
        programs.push_back(program);
        report +=
            "+" + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + program.path + '\0';
    }
    for (size_t at = 0; at < report.size();) {
        ssize_t n = write(report_fd, report.data() + at, report.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(report_fd);
    pollfd owner{owner_fd, POLLIN, 0};
    while (poll(&owner, 1, -1) <= 0) {
    }
    pollfd lease{lease_read, POLLIN, 0};
    for (char buffer[64];;) {
        int r = poll(&lease, 1, 60000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || read(lease_read, buffer, sizeof buffer) <= 0) break;
    }
    for (const Made& program : programs) clean_program_folder(program);
    _exit(0);
}

// Forks the watcher twice, so that it is reparented away from the program at once and a runner
// that kills the program's whole tree leaves it alive, and has it make the program's folders in
// the places given; stops the program when it cannot. Called while the program has one thread.
void start_watcher(const std::vector<std::string>& places) {
    int owner_fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    int lease[2] = {-1, -1}, report[2] = {-1, -1};
    if (owner_fd < 0 || pipe2(lease, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
        stop_program(std::string("The watcher of the tests' temporary folders cannot start: ") +
                     std::strerror(errno));
    std::fflush(nullptr);
    pid_t left = fork();
    if (left == 0) {
        pid_t from = getpid();
        close(lease[1]);
        close(report[0]);
        if (fork() == 0) watch_folders(from, owner_fd, lease[0], report[1], places);
        _exit(0);
    }
    close(owner_fd);
    close(lease[0]);
    close(report[1]);
    lease_fd = lease[1];
    if (left > 0) {
        while (waitpid(left, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // A watcher that does not report within two minutes (stopped) is taken for one that failed.
    std::string said;
    char buffer[512];
    for (pollfd p{report[0], POLLIN, 0};;) {
        int r = poll(&p, 1, 120000);
        if (r < 0 && errno == EINTR) continue;
        ssize_t n = r > 0 ? read(report[0], buffer, sizeof buffer) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    std::vector<Place*> order = {&tmp_place, &shm_place};
    size_t at = 0;
    for (size_t i = 0; i < places.size(); i++) {
        size_t end = said.find('\0', at);
        std::string line = end == std::string::npos ? "" : said.substr(at, end - at);
        at = end == std::string::npos ? said.size() : end + 1;
        if (line == "-") continue;
        if (!line.empty() && line[0] == '+') {
            Made& made = order[i]->program;
            std::istringstream fields(line.substr(1));
            fields >> made.device >> made.inode;
            fields.get();
            std::getline(fields, made.path, '\0');
            order[i]->fd = open_made(made);
            if (order[i]->fd < 0)
                stop_program("The test program's temporary folder is not the one made: " + made.path);
            continue;
        }
        // The folders made before are the watcher's to remove, now that the program ends.
        if (line.empty() || line[0] != '!' || left < 0)
            stop_program("The watcher of the tests' temporary folders did not start");
        stop_program("The test program's temporary folder cannot be made in " + places[i] + ": " +
                     std::strerror(std::atoi(line.c_str() + 1)));
    }
}

// For the tests that stop a test program inside a test: when VXTEST_TEST_STARTED names a file,
// each test, once its folders are made, writes a file in them and its process id there, and
// waits for a signal; with VXTEST_TEST_HOLD=stop it stops itself instead (SIGSTOP) and goes on
// when continued.
void hold_if_asked() {
    const char* path = std::getenv("VXTEST_TEST_STARTED");
    if (!path || !*path) return;
    for (Place* place : {&tmp_place, &shm_place}) {
        if (place->test_fd < 0) continue;
        int fd = openat(place->test_fd, "held.txt", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool written = fd >= 0 && write_whole(fd, "held\n");
        int why = errno;
        if (fd >= 0 && close(fd) != 0 && written) {
            written = false;
            why = errno;
        }
        if (!written)
            stop_program("A file of the tests cannot be written: " + place->test + "/held.txt: " +
                         std::strerror(why));
    }
    publish_file(path, std::to_string(getpid()) + "\n");
    const char* hold = std::getenv("VXTEST_TEST_HOLD");
    if (hold && std::string(hold) == "stop") {
        raise(SIGSTOP);
        return;
    }
    for (;;) pause();
}

class TempCleanup : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        std::string name = folder_name(info);
        for (Place* place : {&tmp_place, &shm_place}) {
            place->test.clear();
            if (place->fd < 0) continue;
            if (mkdirat(place->fd, name.c_str(), 0700) != 0 ||
                fchmodat(place->fd, name.c_str(), 0755, 0) != 0)
                stop_program("A temporary folder cannot be made in " + place->program.path + ": " +
                             std::strerror(errno));
            place->test_fd = openat(place->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (place->test_fd < 0)
                stop_program("A temporary folder cannot be opened: " + place->program.path + "/" + name + ": " +
                             std::strerror(errno));
            place->test = place->program.path + "/" + name;
            place->test_name = name;
        }
        hold_if_asked();
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        for (Place* place : {&tmp_place, &shm_place}) {
            std::string folder = place->test, name = place->test_name;
            place->test.clear();
            if (place->test_fd >= 0) close(place->test_fd);
            place->test_fd = -1;
            if (folder.empty() || unlinkat(place->fd, name.c_str(), AT_REMOVEDIR) == 0) continue;
            if (info.result()->Failed()) {
                // Kept under a name the clean-up passes by.
                std::string kept = kKept + name;
                if (renameat(place->fd, name.c_str(), place->fd, kept.c_str()) == 0) {
                    std::fprintf(stderr, "The failed test's temporary folder is kept: %s/%s\n",
                                 place->program.path.c_str(), kept.c_str());
                } else {
                    std::fprintf(stderr, "The failed test's temporary folder cannot be kept: %s: %s\n",
                                 folder.c_str(), std::strerror(errno));
                    remove_tree_at(place->fd, name);
                }
            } else if (!remove_tree_at(place->fd, name)) {
                std::fprintf(stderr, "The test's temporary folder cannot be removed whole: %s\n",
                             folder.c_str());
            }
        }
    }
};

}  // namespace

std::string temp_dir() { return make_in(tmp_place); }

int temp_lease_fd() { return lease_fd; }

void stop_test_program(const std::string& line) { stop_program(line); }

void write_file_or_stop(const std::string& path, const std::string& data) {
    if (!write_file(path, data))
        stop_program("A file of the tests cannot be written: " + path + ": " + std::strerror(errno));
}

void publish_file(const std::string& path, const std::string& data) {
    // Written unnamed in the folder it goes in, then linked at its name: it shows whole, and an end
    // at any moment leaves nothing beside it.
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (!write_whole(fd, data)) {
            int why = errno;
            close(fd);
            stop_program("A file of the tests cannot be written: " + path + ": " + std::strerror(why));
        }
        char unnamed[64];
        std::snprintf(unnamed, sizeof unnamed, "/proc/self/fd/%d", fd);
        bool linked = linkat(AT_FDCWD, unnamed, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        close(fd);
        if (linked) return;
    }
    // Over something already at its name, or where unnamed files cannot be made: under a fresh name
    // of its own beside it, which no link, FIFO or file put there can be, then a rename.
    std::string part = path + ".XXXXXX";
    fd = mkostemp(part.data(), O_CLOEXEC);
    if (fd < 0) stop_program("A file of the tests cannot be written: " + path + ": " + std::strerror(errno));
    bool ok = write_whole(fd, data) && fchmod(fd, 0644) == 0;
    int why = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        unlink(part.c_str());
        stop_program("A file of the tests cannot be written: " + path + ": " + std::strerror(why));
    }
}

// In /dev/shm when the system has one, since a tree of thousands of levels leaves a disk that
// discards freed blocks only in half a minute.
std::string deep_tree_dir() { return make_in(shm_place.program.path.empty() ? tmp_place : shm_place); }

void open_standard_streams() {
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number, which is this one since those below are open.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd) _exit(1);
    }
}

// VXTEST_TEMP_PARENT puts the program's folders in a folder of its caller's, named by its full path.
void temp_folders_begin() {
    const char* parent = std::getenv("VXTEST_TEMP_PARENT");
    if (parent && *parent && *parent != '/')
        stop_program(std::string("VXTEST_TEMP_PARENT is not a full path: ") + parent);
    std::vector<std::string> places;
    for (Place* place : {&tmp_place, &shm_place}) {
        std::string in = parent && *parent ? parent : place->parent;
        struct stat st {};
        // A system without /dev/shm has its deep trees in /tmp.
        places.push_back(place == &shm_place && in == place->parent && stat(in.c_str(), &st) != 0 ? "" : in);
    }
    start_watcher(places);
    testing::UnitTest::GetInstance()->listeners().Append(new TempCleanup);
}

void temp_folders_end() {
    for (Place* place : {&tmp_place, &shm_place}) {
        if (place->program.path.empty()) continue;
        clean_program_folder(place->program);
        if (place->fd >= 0) close(place->fd);
        place->fd = -1;
        place->program = Made{};
    }
}

}  // namespace vxtest
