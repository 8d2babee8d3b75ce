// Every test program that starts an X server of its own, stopped by Ctrl-C (SIGINT to its process
// group), a runner's SIGTERM or SIGKILL once its server answers: the server ends with it and its
// display's lock and socket go, so no server of it is left and the next runs find the display free.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "tests/platform/server_keeper.h"
#include "tests/support/child.h"
// Xlib last: its macros clash with gtest's names.
#include <X11/Xlib.h>

namespace {

struct TestProgram {
    const char* path;
    const char* filter;  // tests whose set-up starts the program's server
};

const TestProgram kPrograms[] = {
    {VX_TEST_BINARY_DIR "/platform/test_platform", "PlatformWindow.*"},
    {VX_TEST_BINARY_DIR "/graphics/test_graphics", "TextureManager.*"},
    {VX_TEST_BINARY_DIR "/engine/test_engine", "ShadowRender.*"},
    {VX_TEST_BINARY_DIR "/demo/modules/test_demo_modules", "ShellOddScreen.*"},
    {VX_TEST_BINARY_DIR "/demo/modules/test_demo_modules_display_ways_out",
     "DisplayWaysOut.FromTheAskedMode"},
    {VX_TEST_BINARY_DIR "/demo/program/test_demo_program", "Show.*"},
};

struct StopSignal {
    const char* name;
    int number;
    bool to_group;
};

const StopSignal kStops[] = {
    {"Ctrl-C", SIGINT, true},
    {"SIGTERM", SIGTERM, false},
    {"SIGKILL", SIGKILL, false},
};

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool answers(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy) XCloseDisplay(dpy);
    return dpy != nullptr;
}

void PrintTo(const TestProgram& program, std::ostream* out) { *out << program.path; }

// One test per program, each within the test time limit on a busy machine.
class TestServers : public testing::TestWithParam<TestProgram> {};

TEST_P(TestServers, EndWithTheTestProgramHoweverItEnds) {
    const TestProgram& program = GetParam();
    // The program's server and keeper, orphaned when it ends, become this process's children.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string dir = vxtest::temp_dir();
    {
        for (const StopSignal& stop : kStops) {
            std::string name = std::string(program.path) + " stopped by " + stop.name;
            ASSERT_EQ(access(program.path, X_OK), 0) << name << ": not built";
            std::string started = dir + "/started", out = dir + "/out.txt";
            unlink(started.c_str());
            std::string filter = std::string("--gtest_filter=") + program.filter;
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                setpgid(0, 0);
                setenv("VXTEST_SERVER_STARTED", started.c_str(), 1);
                // The stopped program cannot remove its temporary folders: they go in this test's.
                setenv("VXTEST_TEMP_PARENT", dir.c_str(), 1);
                if (!std::freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
                execl(program.path, program.path, filter.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            ASSERT_GT(pid, 0) << name;
            // The program says when its server answers, or ends without one; far past what a busy
            // machine takes.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            int status = 0;
            bool ended = false;
            while (!exists(started) && std::chrono::steady_clock::now() < deadline) {
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    ended = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!exists(started)) {
                if (!ended) kill(-pid, SIGKILL), waitpid(pid, nullptr, 0);
                FAIL() << name << ": no server started\n" << vxtest::read_file(out);
            }
            int server = 0, keeper = 0;
            std::string display;
            std::istringstream(vxtest::read_file(started)) >> server >> display >> keeper;
            ASSERT_TRUE(server > 0 && keeper > 0 && display.size() > 1)
                << name << ": " << vxtest::read_file(started);
            EXPECT_TRUE(answers(display)) << name << ": " << display << " does not answer";

            kill(stop.to_group ? -pid : pid, stop.number);
            ASSERT_TRUE(vxtest::reap_within(pid, 60, &status)) << name << ": the program did not end";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop.number)
                << name << ": status " << status;
            bool server_ended = vxtest::reap_within(server, 60);
            bool keeper_ended = vxtest::reap_within(keeper, 60);
            std::string n = display.substr(1);
            std::string lock = "/tmp/.X" + n + "-lock", socket = "/tmp/.X11-unix/X" + n;
            EXPECT_TRUE(server_ended) << name << ": its server " << server << " on " << display << " is left";
            EXPECT_TRUE(keeper_ended) << name << ": the server's keeper is left";
            EXPECT_FALSE(exists(lock)) << name << ": " << lock << " is left";
            EXPECT_FALSE(exists(socket)) << name << ": " << socket << " is left";
            // What a failed row left goes, so that the next rows and runs start clean.
            if (!server_ended) {
                kill(-server, SIGKILL);
                kill(server, SIGKILL);
                waitpid(server, nullptr, 0);
            }
            if (!keeper_ended) kill(keeper, SIGKILL), waitpid(keeper, nullptr, 0);
            if (!server_ended || exists(lock)) unlink(lock.c_str()), unlink(socket.c_str());
        }
    }
    unlink((dir + "/started").c_str());
    unlink((dir + "/out.txt").c_str());
    rmdir(dir.c_str());
}

std::string program_name(const testing::TestParamInfo<TestProgram>& info) {
    std::string path = info.param.path;
    return path.substr(path.rfind('/') + 1);
}

INSTANTIATE_TEST_SUITE_P(EachProgram, TestServers, testing::ValuesIn(kPrograms), program_name);

}  // namespace
