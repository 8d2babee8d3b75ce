// Every command of every tool ends on the show's stop signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// with 128 + the signal, says so, and leaves no temporary file. Each run is stopped at a moment
// made by construction: a command that prints is held writing to a pipe that is already full; a
// command that writes files is stopped by a preloaded library as its first rename returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace fs = std::filesystem;

namespace {

#if defined(ASSETCHECK_PATH) && defined(PREVIEW_PATH) && defined(VMPK_PATH) && defined(ASSETKIT_PATH) && \
    defined(CHARSETGEN_PATH) && defined(VX_MUSIC_PATH) && defined(STOP_AT_RENAME_PATH) &&                \
    defined(VX_ASSET_DIR) && defined(VX_PACK)

struct StopRun {
    int code = -1;  // the exit code, 128 + the signal that ended it, -1 when the moment never came
    std::string errors;
};

// Whether the process is blocked in a write to its standard output (x86-64 and others number
// write 1 or 64; /proc names the call and its first argument).
bool writing_to_stdout(pid_t pid) {
    std::string call = vxtest::read_file("/proc/" + std::to_string(pid) + "/syscall");
#if defined(__x86_64__)
    return call.rfind("1 0x1 ", 0) == 0;
#else
    return call.rfind("64 0x1 ", 0) == 0;
#endif
}

// Starts the program with standard error to a file. held_output: standard output is a pipe
// filled to the brim that nobody reads, and the signal goes once the program waits to write
// there; else the preloaded library sends it as the first rename returns.
StopRun stop_run(const std::vector<std::string>& argv, int signal, bool held_output,
                 const std::string& errors, const char* step = "VX_STOP_AT_RENAME") {
    StopRun r;
    int pipe_fds[2] = {-1, -1};
    if (held_output) {
        if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return r;
        std::string block(4096, 'x');
        while (write(pipe_fds[1], block.data(), block.size()) > 0) {
        }
        while (write(pipe_fds[1], block.data(), 1) > 0) {
        }
        fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) & ~O_NONBLOCK);
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(125);
        if (held_output && dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(125);
        for (int s = 1; s < NSIG; ++s) std::signal(s, SIG_DFL);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (!held_output) {
            setenv("LD_PRELOAD", STOP_AT_RENAME_PATH, 1);
            setenv(step, "1", 1);
            setenv("VX_STOP_SIGNAL", std::to_string(signal).c_str(), 1);
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    if (held_output) {
        // The run cannot pass its first write to the full pipe: it is held there until stopped.
        bool held = false;
        for (int i = 0; i < 600000 && !held && !ended; ++i) {
            held = writing_to_stdout(pid);
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!held && !ended) usleep(200);
        }
        if (held) kill(pid, signal);
        if (!held && !ended) kill(pid, SIGKILL);
    }
    bool waited = ended || waitpid(pid, &status, 0) == pid;
    // The pipe's reader stays until the run has ended, so no SIGPIPE can come first.
    if (held_output) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    if (!waited) return r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.errors = vxtest::read_file(errors);
    return r;
}

// The names below dir of files a writer left half made, and second names of old files.
std::vector<std::string> leftovers_below(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().find(".tmp-") != std::string::npos) found.push_back(it->path());
    return found;
}

struct Row {
    const char* tool;
    std::vector<std::string> argv;
    bool held_output;
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    const char* step = "VX_STOP_AT_RENAME";  // the preloaded library's count, for a file writer
};

// A signal's short name; the real-time signals have none of their own.
std::string name_of(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    return abbrev ? abbrev : "RTMIN+" + std::to_string(signal - SIGRTMIN);
}

// Each row stopped by each of its signals; out is the folder the rows write to.
void stop_each(const std::vector<Row>& rows, const std::string& base, const std::string& out) {
    for (const Row& row : rows) {
        for (int signal : row.signals) {
            std::string command = row.argv.size() > 1 && row.argv[1][0] != '/' ? " " + row.argv[1] : "";
            std::string what = row.tool + command + ", SIG" + name_of(signal);
            SCOPED_TRACE(what);
            fs::remove_all(out);
            fs::create_directories(out);
            StopRun r = stop_run(row.argv, signal, row.held_output, base + "/errors.txt", row.step);
            EXPECT_EQ(r.code, 128 + signal) << r.errors;
            // The show's stop signals are named; the others end the run as by default, silently.
            bool named = signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT;
            EXPECT_EQ(r.errors,
                      named ? std::string(row.tool) + ": stopped by SIG" + name_of(signal) + "\n" : "");
            EXPECT_EQ(leftovers_below(out), std::vector<std::string>{});
        }
    }
}

// The checker reads and checks every file before it prints, so it takes one signal of the set.
TEST(ToolStop, CommandsThatPrintEndOnTheStopSignals) {
    const std::string base = vxtest::temp_dir();
    stop_each({{"vmpk", {VMPK_PATH, "list", VX_PACK}, true},
               {"vmpk", {VMPK_PATH, "--help"}, true},
               {"vmpk", {VMPK_PATH, "-h"}, true},
               {"charsetgen", {CHARSETGEN_PATH}, true},
               {"assetcheck", {ASSETCHECK_PATH, VX_ASSET_DIR, VX_PACK}, true, {SIGQUIT}}},
              base, base + "/out");
}

// The music is rendered whole before its one rename, and preview reads the data and renders a
// picture before its first: one signal of the set each.
TEST(ToolStop, CommandsThatWriteFilesEndOnTheStopSignalsLeavingNoTemporaryFile) {
    const std::string base = vxtest::temp_dir();
    fs::create_directories(base + "/small");
    vxtest::write_file(base + "/small/a.txt", "a file\n");
    vxtest::write_file(base + "/small/b.txt", "another file\n");
    const std::string out = base + "/out";
    stop_each({{"vmpk", {VMPK_PATH, "build", base + "/small", out + "/p.dat"}, false},
               {"vmpk", {VMPK_PATH, "extract", VX_PACK, out}, false},
               {"assetkit", {ASSETKIT_PATH, out, VX_DATA_DIR, VX_FONT_DIR}, false},
               {"preview", {PREVIEW_PATH, VX_ASSET_DIR, out}, false, {SIGQUIT}},
               {"vx_music", {VX_MUSIC_PATH, out + "/m.ogg"}, false, {SIGQUIT}}},
              base, out);
}

// Runs the program with standard output and standard error one pipe whose reader is gone before
// it starts, SIGPIPE at its default: its first message ends it. The exit code, or 128 + the signal.
int run_with_closed_stderr(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    close(pipe_fds[0]);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (dup2(pipe_fds[1], STDOUT_FILENO) < 0 || dup2(pipe_fds[1], STDERR_FILENO) < 0) _exit(125);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE}) std::signal(s, SIG_DFL);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every other signal that ends a tool by default, but the crashes, ends every command that writes
// files by that signal, sent as its first file is written, once its temporary files are removed;
// the extraction's own table of signals and steps is in vmpk_stop_test.cpp.
TEST(ToolStop, TheOtherEndingSignalsLeaveNoTemporaryFile) {
    const std::string base = vxtest::temp_dir();
    fs::create_directories(base + "/small");
    vxtest::write_file(base + "/small/a.txt", "a file\n");
    vxtest::write_file(base + "/small/b.txt", "another file\n");
    const std::string out = base + "/out";
    const std::vector<int> all = {SIGALRM,   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,  SIGIO,   SIGPWR,
                                  SIGSTKFLT, SIGXCPU, SIGSYS,  SIGTRAP,   SIGRTMIN, SIGRTMAX};
    const char* writing = "VX_STOP_AT_FSYNC";
    stop_each({{"vmpk", {VMPK_PATH, "build", base + "/small", out + "/p.dat"}, false, all, writing},
               {"vmpk", {VMPK_PATH, "extract", VX_PACK, out}, false, {SIGUSR1, SIGRTMIN}, writing},
               {"assetkit", {ASSETKIT_PATH, out, VX_DATA_DIR, VX_FONT_DIR}, false, {SIGALRM}, writing},
               {"preview", {PREVIEW_PATH, VX_ASSET_DIR, out}, false, {SIGUSR2}, writing},
               {"vx_music", {VX_MUSIC_PATH, out + "/m.ogg"}, false, {SIGRTMAX}, writing}},
              base, out);
}

// A failure undoes its work (temporary files, folders made for them) before its message, or the
// message's write cannot end the run first: with standard error a closed pipe, a run that fails
// while files are half written leaves none of them. A FIFO lies where each run writes or walks.
TEST(ToolStop, AFailureMessageToAClosedPipeLeavesNoTemporaryFile) {
    const std::string base = vxtest::temp_dir();
    const std::string small = base + "/small", out = base + "/out";
    fs::create_directories(small);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) vxtest::write_file(small + "/" + name, "a file\n");
    const std::string pack = base + "/p.dat";
    ASSERT_EQ(std::system((std::string(VMPK_PATH) + " build " + small + " " + pack).c_str()), 0);
    // The entry extracted last, so that the others are written when it fails.
    std::string listing = vxtest::run_command(std::string(VMPK_PATH) + " list " + pack).out;
    ASSERT_NE(listing.find("c.txt"), std::string::npos) << listing;
    std::string last = listing.rfind("a.txt") > listing.rfind("c.txt") ? "a.txt" : "c.txt";
    if (listing.rfind("b.txt") > listing.rfind(last)) last = "b.txt";
    struct FailRow {
        const char* what;
        std::vector<std::string> argv;
        std::string fifo;  // where the FIFO lies
    } rows[] = {
        {"vmpk build, a FIFO skipped in the folder",
         {VMPK_PATH, "build", small, out + "/p.dat"},
         small + "/d"},
        {"vmpk extract, a FIFO at the last entry's name",
         {VMPK_PATH, "extract", pack, out},
         out + "/" + last},
        {"assetkit, a FIFO at an output's name",
         {ASSETKIT_PATH, out, VX_DATA_DIR, VX_FONT_DIR},
         out + "/sky.tga"},
        {"preview, a FIFO at a picture's name",
         {PREVIEW_PATH, VX_ASSET_DIR, out},
         out + "/vehicle_large.png"},
        {"vx_music, a FIFO at its name", {VX_MUSIC_PATH, out + "/m.ogg"}, out + "/m.ogg"},
    };
    for (const FailRow& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_EQ(mkfifo(r.fifo.c_str(), 0644), 0);
        int code = run_with_closed_stderr(r.argv);
        unlink(r.fifo.c_str());
        EXPECT_TRUE(code == 1 || code == 128 + SIGPIPE) << code;
        EXPECT_EQ(leftovers_below(out), std::vector<std::string>{});
        EXPECT_EQ(leftovers_below(small), std::vector<std::string>{});
    }
}

#endif

}  // namespace
