// vmpk extract run in a child for the tests that stop or steer it from inside: a library
// preloaded into it acts as the variables given say.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "tests/support/child.h"

namespace vxtest {

struct ExtractRun {
    int code = -1;  // the exit code, 128 + the signal that ended it
    std::string errors;
};

struct ExtractSetting {
    const char* preload = nullptr;              // the library preloaded into vmpk, if any
    std::map<std::string, std::string> values;  // the variables it reads
    rlim_t address_space = 0;                   // a bound on vmpk's address space; none at 0
    std::function<bool()> before;               // run in the child before vmpk; false ends it with 77
    int ignored = 0;                            // a signal vmpk starts with ignored; none at 0
};

// vmpk extract of pack into out, its standard error in the file errors, the stop signals at their
// defaults (every signal, but the one set to be ignored). A signal whose default dumps core leaves
// none behind.
inline ExtractRun vmpk_extract(const std::string& pack, const std::string& out, const std::string& errors,
                               const ExtractSetting& setting = {}) {
    ExtractRun r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(125);
        for (int s = 1; s < NSIG; ++s) std::signal(s, SIG_DFL);
        if (setting.ignored) std::signal(setting.ignored, SIG_IGN);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (setting.address_space) {
            rlimit as{setting.address_space, setting.address_space};
            setrlimit(RLIMIT_AS, &as);
        }
        if (setting.preload) {
            setenv("LD_PRELOAD", setting.preload, 1);
            for (const auto& [name, value] : setting.values) setenv(name.c_str(), value.c_str(), 1);
            // A sanitized vmpk takes a library loaded before its runtime.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        }
        if (setting.before && !setting.before()) _exit(77);
        execl(VMPK_PATH, VMPK_PATH, "extract", pack.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.errors = read_file(errors);
    return r;
}

}  // namespace vxtest
