#include "tools/common/tool-exit.h"

#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int tool_close_output(const char* program, int code) {
    // A failed write keeps its bytes buffered, so the flush in fclose fails again with the
    // system's reason; a stream in error with nothing left to write has lost it.
    bool failed_before = std::ferror(stdout) != 0;
    bool pending = __fpending(stdout) > 0;
    errno = 0;
    bool close_failed = std::fclose(stdout) != 0;
    int error = errno;
    if (!failed_before && !(close_failed && (pending || error != EBADF))) return code;
    std::fprintf(stderr, "%s: standard output: %s\n", program,
                 close_failed && error ? std::strerror(error) : "write error");
    return code ? code : 1;
}

void tool_exit(const char* program, int code) {
    int result = tool_close_output(program, code);
    std::fflush(nullptr);
    _exit(result);
}

namespace {

const char* stopped_program = "";
void (*stopped_cleanup)() = nullptr;

// Runs in the signal handler: only async-signal-safe calls, the line written at once.
void stopped(int signal_number) {
    if (stopped_cleanup) stopped_cleanup();
    const char* what = signal_number == SIGINT    ? ": stopped by SIGINT\n"
                       : signal_number == SIGTERM ? ": stopped by SIGTERM\n"
                       : signal_number == SIGHUP  ? ": stopped by SIGHUP\n"
                                                  : ": stopped by SIGXFSZ: file size limit reached\n";
    char line[256];
    size_t program_size = std::strlen(stopped_program);
    size_t what_size = std::strlen(what);
    if (program_size > sizeof line - what_size) program_size = sizeof line - what_size;
    std::memcpy(line, stopped_program, program_size);
    std::memcpy(line + program_size, what, what_size);
    ssize_t written = ::write(STDERR_FILENO, line, program_size + what_size);
    (void)written;
    _exit(128 + signal_number);
}

}  // namespace

void tool_catch_stops(const char* program, void (*cleanup)(), ToolStopIgnored ignored) {
    stopped_program = program;
    stopped_cleanup = cleanup;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
    struct sigaction action {};
    action.sa_handler = stopped;
    sigemptyset(&action.sa_mask);
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int s : signals) {
        struct sigaction old {};
        bool keep_ignored = !(s == SIGXFSZ && ignored == ToolStopIgnored::xfsz_caught);
        if (keep_ignored && sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}
