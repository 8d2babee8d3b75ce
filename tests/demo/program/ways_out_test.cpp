// The show's executable where it cannot go on: no OpenGL on the display, no data pack, a damaged
// pack. Each run is the real program in a directory of its own, its output and exit code read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/xvfb.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

namespace {

struct ProgramRun {
    int exit_code = -1;  // 128 + signal when a signal ended it, -1 when it had to be killed
    std::string out, err;
};

// Runs the program with the arguments in dir, sound on the null device, for at most timeout_s.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, int timeout_s = 60) {
    std::string out_path = dir + "/.out", err_path = dir + "/.err";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !freopen(out_path.c_str(), "w", stdout) ||
            !freopen(err_path.c_str(), "w", stderr))
            _exit(120);
        setenv("ALSOFT_DRIVERS", "null", 1);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.out = vxtest::read_file(out_path);
            run.err = vxtest::read_file(err_path);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.exit_code = 128 + WTERMSIG(status);
    run.out = vxtest::read_file(out_path);
    run.err = vxtest::read_file(err_path);
    return run;
}

// A copy of the executable in a fresh directory, which is where it looks for its pack.
std::string program_copy(std::string& dir) {
    dir = vxtest::temp_dir();
    std::string copy = dir + "/vessix";
    vxtest::write_file(copy, vxtest::read_file(VESSIX_PATH));
    chmod(copy.c_str(), 0755);
    return copy;
}

// A display without GLX: the settings dialog and the show's window both lack an OpenGL context, so
// the program ends with the window message and exit code 0 instead of a crash or a wait without end.
TEST(ProgramWaysOut, NoGlxEndsWithTheWindowMessage) {
    if (!vxtest::start_xvfb("1280x1024x24", false)) GTEST_SKIP() << "Xvfb cannot start";
    for (bool use_default : {true, false}) {
        std::string dir = vxtest::temp_dir();
        std::vector<std::string> args;
        if (use_default) args.push_back("-default");
        ProgramRun r = run_program(VESSIX_PATH, args, dir, 30);
        EXPECT_EQ(r.exit_code, 0) << use_default << r.err;
        EXPECT_EQ(r.out, "Unable to create window.\n") << use_default;
    }
}

// Without a pack and without loose files: one line on standard error names the pack, exit code 1,
// no window and no box.
TEST(ProgramWaysOut, MissingPackSaysSoAndEnds) {
    if (!vxtest::start_xvfb()) GTEST_SKIP() << "Xvfb cannot start";
    std::string dir;
    std::string program = program_copy(dir);
    ProgramRun r = run_program(program, {"-default"}, dir, 30);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Data pack not found: " + dir + "/vessix.dat.\n");
    EXPECT_EQ(r.out, "");
}

// A pack cut short is refused with its reason on standard error, and the run ends with exit code 1.
TEST(ProgramWaysOut, RefusedPackIsNamedWithItsReason) {
    if (!vxtest::start_xvfb()) GTEST_SKIP() << "Xvfb cannot start";
    std::string dir;
    std::string program = program_copy(dir);
    std::string pack = vxtest::read_file(
        std::string(VESSIX_PATH).substr(0, std::string(VESSIX_PATH).rfind('/')) + "/vessix.dat");
    ASSERT_GT(pack.size(), 4096u);
    vxtest::write_file(dir + "/vessix.dat", pack.substr(0, pack.size() / 2));
    ProgramRun r = run_program(program, {"-default"}, dir, 30);
    EXPECT_EQ(r.exit_code, 1);
    std::string head = "Data pack " + dir + "/vessix.dat refused: ";
    ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_GT(r.err.size(), head.size() + 2) << r.err;
}

// The data pack the tests use, beside the test program.
std::string built_pack() {
    return std::string(VESSIX_PATH).substr(0, std::string(VESSIX_PATH).rfind('/')) + "/vessix.dat";
}

// The program three folders below root, where "../../../vessix.dat" is root's.
std::string program_below(const std::string& root, std::string& dir) {
    dir = root + "/a/b/c";
    for (const char* d : {"/a", "/a/b", "/a/b/c"}) mkdir((root + d).c_str(), 0755);
    std::string copy = dir + "/vessix";
    vxtest::write_file(copy, vxtest::read_file(VESSIX_PATH));
    chmod(copy.c_str(), 0755);
    return copy;
}

// Makes path a name that cannot be opened: a symbolic link to itself (the superuser can read a file
// without permissions, not this), or a file without permissions for another user.
std::string make_unreadable(const std::string& path, bool use_permissions) {
    if (use_permissions) {
        vxtest::write_file(path, vxtest::read_file(built_pack()));
        chmod(path.c_str(), 0);
        return "Permission denied";
    }
    symlink(path.c_str(), path.c_str());
    return "Too many levels of symbolic links";
}

// The two places of the pack on a display without GLX, where a run that got past the mount ends at the
// window: one above the program that cannot be read is taken as absent; one beside it that cannot be
// read, or that is a FIFO, is named with the reason at once and the run ends with exit code 1.
TEST(ProgramWaysOut, PacksThatCannotBeReadAtBothPlaces) {
    if (!vxtest::start_xvfb("1280x1024x24", false)) GTEST_SKIP() << "Xvfb cannot start";
    std::vector<bool> ways{false};
    if (geteuid() != 0) ways.push_back(true);
    for (bool use_permissions : ways) {
        std::string root = vxtest::temp_dir(), dir;
        std::string program = program_below(root, dir);
        make_unreadable(root + "/vessix.dat", use_permissions);
        ASSERT_EQ(symlink(built_pack().c_str(), (dir + "/vessix.dat").c_str()), 0);
        ProgramRun r = run_program(program, {"-default"}, dir, 30);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Unable to create window.\n");
        EXPECT_EQ(r.err, "");

        root = vxtest::temp_dir();
        program = program_below(root, dir);
        std::string why = make_unreadable(dir + "/vessix.dat", use_permissions);
        r = run_program(program, {"-default"}, dir, 30);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Data pack " + dir + "/vessix.dat refused: " + why + ".\n");
        EXPECT_EQ(r.out, "");
    }
    std::string dir;
    std::string program = program_copy(dir);
    ASSERT_EQ(mkfifo((dir + "/vessix.dat").c_str(), 0600), 0);
    ProgramRun r = run_program(program, {"-default"}, dir, 30);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Data pack " + dir + "/vessix.dat refused: not a regular file.\n");
}

// A "cfg.xml" that is not a dialog description, found before the pack's: the file and its fault on
// standard error, and the run ends as before at the window on a display without GLX.
TEST(ProgramWaysOut, DamagedSettingsDialogIsNamed) {
    if (!vxtest::start_xvfb("1280x1024x24", false)) GTEST_SKIP() << "Xvfb cannot start";
    for (bool use_default : {true, false}) {
        std::string dir;
        std::string program = program_copy(dir);
        ASSERT_EQ(symlink(built_pack().c_str(), (dir + "/vessix.dat").c_str()), 0);
        vxtest::write_file(dir + "/cfg.xml", "this is not XML at all\n");
        std::vector<std::string> args;
        if (use_default) args.push_back("-default");
        ProgramRun r = run_program(program, args, dir, 30);
        EXPECT_EQ(r.exit_code, 0) << use_default;
        EXPECT_EQ(r.err, "Damaged dialog file cfg.xml: no widgets in it.\n") << use_default;
        EXPECT_EQ(r.out, "Unable to create window.\n") << use_default;
    }
}

// "-c" with standard output a pipe whose reader has gone: the program is not ended by SIGPIPE; it
// runs to its own end (here: no pack, exit code 1) and the file log is whole.
TEST(ProgramWaysOut, LogCopyIntoAClosedPipe) {
    if (!vxtest::start_xvfb()) GTEST_SKIP() << "Xvfb cannot start";
    std::string dir;
    std::string program = program_copy(dir);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || dup2(ends[1], STDOUT_FILENO) < 0 || !freopen(".err", "w", stderr))
            _exit(120);
        execl(program.c_str(), program.c_str(), "-c", "-default", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string log = vxtest::read_file(dir + "/debug.log");
    EXPECT_NE(log.find("Data pack not found: "), std::string::npos) << log;
    EXPECT_NE(log.find("\n--- End of log.\n"), std::string::npos) << log;
}

// The log reaches the file-size limit with SIGXFSZ at its default (the shell's "ulimit -f"): the
// log is named once on standard error and the run goes on to its own end (here: no pack, exit code
// 1), its ways out run; with "-c" the lines after the limit, the end of the log among them, still
// reach standard output, a pipe the limit does not hold.
TEST(ProgramWaysOut, LogAtTheFileSizeLimit) {
    if (!vxtest::start_xvfb()) GTEST_SKIP() << "Xvfb cannot start";
    const rlim_t limit = 512;  // the log of this run is about 1 KiB
    for (const char* copy : {"-c", "-v"}) {
        SCOPED_TRACE(copy);
        std::string dir;
        std::string program = program_copy(dir);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        pid_t pid = fork();
        if (pid == 0) {
            rlimit size{limit, limit};
            if (chdir(dir.c_str()) != 0 || dup2(ends[1], STDOUT_FILENO) < 0 ||
                !freopen(".err", "w", stderr) || setrlimit(RLIMIT_FSIZE, &size) != 0 ||
                signal(SIGXFSZ, SIG_DFL) == SIG_ERR)
                _exit(120);
            execl(program.c_str(), program.c_str(), copy, "-default", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        std::string out;
        bool ended = vxtest::read_for(ends[0], out, 60);
        close(ends[0]);
        if (!ended) kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string told = "Log file " + dir + "/debug.log cannot be written: File too large.\n";
        EXPECT_EQ(vxtest::read_file(dir + "/.err"), told + "Data pack not found: " + dir + "/vessix.dat.\n");
        std::string log = vxtest::read_file(dir + "/debug.log");
        EXPECT_EQ(log.size(), limit);
        if (copy[1] == 'c') {
            EXPECT_EQ(out.compare(0, log.size(), log), 0);
            EXPECT_NE(out.find("Data pack not found: "), std::string::npos) << out;
            EXPECT_NE(out.find("\n--- End of log.\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

// A small folder of links where the show mounts a folder, "vessix.dat" three folders up: 7 levels
// of 10 links, which the mount once followed to 10^7 names. The run gets past the mount at once
// and ends as without it, at the window on a display without GLX.
TEST(ProgramWaysOut, AFolderOfLinksAboveTheProgramIsMountedAtOnce) {
    if (!vxtest::start_xvfb("1280x1024x24", false)) GTEST_SKIP() << "Xvfb cannot start";
    std::string root = vxtest::temp_dir(), dir;
    std::string program = program_below(root, dir);
    ASSERT_EQ(mkdir((root + "/vessix.dat").c_str(), 0755), 0);
    ASSERT_TRUE(vxtest::make_link_tree(root + "/vessix.dat", 7, 10, vxtest::LinkTree::kBelow));
    ASSERT_EQ(symlink(built_pack().c_str(), (dir + "/vessix.dat").c_str()), 0);
    ProgramRun r = run_program(program, {"-default"}, dir, 60);
    EXPECT_EQ(r.exit_code, 0) << "-1: it was still mounting after a minute";
    EXPECT_EQ(r.out, "Unable to create window.\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
