#include "tools/common/tool-exit.h"

#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "framework/core/file-replace.h"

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

// Runs in the signal handler: only async-signal-safe calls, the line written at once.
void stopped(int signal_number) {
    sys_replace_remove_temps();
    const char* what = signal_number == SIGINT    ? ": stopped by SIGINT\n"
                       : signal_number == SIGTERM ? ": stopped by SIGTERM\n"
                       : signal_number == SIGHUP  ? ": stopped by SIGHUP\n"
                                                  : ": stopped by SIGQUIT\n";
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

// A write to a pipe whose reader has gone ends the run as SIGPIPE's default does, but not before
// the temporary files of the replacements under way are removed: a failure's message written to
// a closed standard error would otherwise end the run before the failure is undone. The other
// signals that end a run by default take the same way.
void ended_by(int signal_number) {
    sys_replace_remove_temps();
    raise(signal_number);  // the handler was reset on entry: delivered as it returns
}

// Every other signal whose default ends the process and that the process does not raise by
// its own fault: the timers, the user and real-time signals, SIGTRAP and SIGSYS as another
// process sends them. The crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) are left as they are.
void other_ends(sigset_t* set) {
    sigemptyset(set);
    for (int s :
         {SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU, SIGSYS, SIGTRAP})
        sigaddset(set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(set, s);
}

}  // namespace

void tool_catch_stops(const char* program) {
    stopped_program = program;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction action {};
    action.sa_handler = stopped;
    other_ends(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGPIPE);
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int s : signals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    struct sigaction pipe_action {};
    pipe_action.sa_handler = ended_by;
    pipe_action.sa_flags = SA_RESETHAND;
    other_ends(&pipe_action.sa_mask);
    sigaddset(&pipe_action.sa_mask, SIGPIPE);
    for (int s : signals) sigaddset(&pipe_action.sa_mask, s);
    struct sigaction old_pipe {};
    if (sigaction(SIGPIPE, nullptr, &old_pipe) == 0 && old_pipe.sa_handler == SIG_DFL)
        sigaction(SIGPIPE, &pipe_action, nullptr);
    // The others end the run by their own signal, as SIGPIPE does, once the temporary files are
    // removed; one ignored or caught when the program started is left so.
    sigset_t others;
    other_ends(&others);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction old {};
        if (sigismember(&others, s) == 1 && sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            sigaction(s, &pipe_action, nullptr);
    }
    struct sigaction old {};
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

namespace {

const char* tool_usage = "";

// The arguments without the options: 0 to run with them, or the code the run ends with.
int take_options(const char* program, int& argc, char** argv) {
    int kept = 1;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
            continue;
        }
        if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(tool_usage, stdout);
            return -1;
        }
        if (options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "%s: unknown option %s\n", program, arg);
            return tool_usage_error();
        }
        argv[kept++] = argv[i];
    }
    argv[kept] = nullptr;
    argc = kept;
    return 0;
}

}  // namespace

int tool_usage_error() {
    std::fputs(tool_usage, stderr);
    return 2;
}

void tool_main(const char* program, const char* usage, int argc, char** argv, int (*run)(int, char**)) {
    tool_catch_stops(program);
    tool_usage = usage;
    int code = take_options(program, argc, argv);
    if (code != 0) tool_exit(program, code < 0 ? 0 : code);
    code = 1;
    try {
        code = run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    }
    tool_exit(program, code);
}
