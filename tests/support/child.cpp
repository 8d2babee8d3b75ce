#include "tests/support/child.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace vxtest {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string temp_dir() {
    char pattern[] = "/tmp/vxtest-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "/tmp";
}

std::string ChildResult::file(const std::string& name) const { return read_file(dir + "/" + name); }

bool ChildResult::has_file(const std::string& name) const {
    struct stat st{};
    return stat((dir + "/" + name).c_str(), &st) == 0;
}

ChildResult run_child(const std::function<int()>& body, int timeout_s) {
    ChildResult result;
    result.dir = temp_dir();
    std::string out_path = result.dir + "/.stdout";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(result.dir.c_str()) != 0) _exit(120);
        if (!std::freopen(out_path.c_str(), "w", stdout)) _exit(121);
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
    result.out = read_file(out_path);
    unlink(out_path.c_str());
    return result;
}

std::string mask(const std::string& text) {
    static const std::regex where(R"(\[[A-Za-z0-9_.+-]+:[0-9]+:[A-Za-z0-9_~:<>]+\(\)\])");
    static const std::regex date(R"(\b[0-9]{8} [0-9]{6}\b)");
    static const std::regex address(R"(0x[0-9a-fA-F]{9,})");
    std::string s = std::regex_replace(text, where, "[F:L:f()]");
    s = std::regex_replace(s, date, "DATE");
    return std::regex_replace(s, address, "0xADDR");
}

}  // namespace vxtest
