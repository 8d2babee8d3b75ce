#include "framework/core/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "framework/core/cfg.h"
#include "framework/core/exit.h"
#include "framework/core/file.h"
#include "framework/core/info.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/core/time.h"

SYS_LogSwitches_t sys_log_switch{};

namespace {

constexpr int kLineSize = 4096;  // a line holds at most 4094 characters and its zero

std::atomic<int32_t> last_error{0};
errCallback_t error_callback = nullptr;

std::atomic<int32_t> log_flags{0};
char* log_path = nullptr;
// Guards one whole line: formatting, date, standard output and the file's open, write and
// close. Statically initialised, so it exists before SYS_LogInit and after SYS_LogDone.
pthread_mutex_t log_lock = PTHREAD_MUTEX_INITIALIZER;
char line_buffer[kLineSize];
// The first log file that cannot be opened is named on standard error once, and so is the first
// line that cannot be written whole (a full disk, the file-size limit); later lines are lost for
// the file without a word.
bool open_failure_told = false;
bool write_failure_told = false;

int32_t switch_on(const char* name) { return SYS_CfgGet(name, SYS_CFG_FLAG) == 1 ? 1 : 0; }

constexpr const char* kNotRegular = "not a regular file";

// Opens the log for one line: write-only, appending, created when missing, and without waiting,
// so that a FIFO at the name can never hold the program; only what the descriptor itself shows
// to be a regular file is kept. -1 with the reason otherwise (a FIFO without a reader and a
// socket refuse the open itself).
int open_log(const char* path, const char*& why) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = errno == ENXIO ? kNotRegular : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    why = fstat(fd, &st) != 0 ? std::strerror(errno) : S_ISREG(st.st_mode) ? nullptr : kNotRegular;
    if (why) {
        close(fd);
        return -1;
    }
    return fd;
}

// Appends text to the log file, after date when there is one. Uses no stdio stream and no
// tracked memory, so the way out may call it too.
void append_to_file(const char* text, const char* date) {
    const char* path = log_path ? log_path : "debug.log";
    const char* why = nullptr;
    int fd = open_log(path, why);
    if (fd < 0) {
        if (!open_failure_told) {
            open_failure_told = true;
            std::fprintf(stderr, "Log file %s cannot be opened: %s.\n", path, why);
        }
        return;
    }
    char blank[] = " ";
    iovec parts[3] = {{const_cast<char*>(date), std::strlen(date)},
                      {blank, *date ? size_t{1} : size_t{0}},
                      {const_cast<char*>(text), std::strlen(text)}};
    iovec* part = parts;
    int left = 3, error = 0;
    for (; left > 0 && part->iov_len == 0; --left) ++part;  // writev of nothing gives 0 too
    while (left > 0) {
        ssize_t n = writev(fd, part, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a full disk loses the rest of the line for the file
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        size_t done = static_cast<size_t>(n);
        for (; left > 0 && done >= part->iov_len; --left, ++part) done -= part->iov_len;
        if (left > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
    close(fd);
    if (error && !write_failure_told) {
        write_failure_told = true;
        std::fprintf(stderr, "Log file %s cannot be written: %s.\n", path, std::strerror(error));
    }
}

// Without "debug-append" the earlier log is removed at start; only a regular file or a link is.
// A FIFO, a device, a socket or a folder at the name is left as it is, and the log is then named
// as one that cannot be opened.
void remove_old_log(const char* path) {
    struct stat st {};
    if (lstat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) unlink(path);
}

// Copies text to standard output, after date when there is one; false when the reader has
// closed its end of the pipe, which ends the copy (the file goes on).
bool copy_to_stdout(const char* text, const char* date) {
    if (*date) std::printf("%s ", date);
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 && errno == EPIPE) {
        log_flags.fetch_and(~SYS_LOG_STDOUT);
        std::clearerr(stdout);
        return false;
    }
    return true;
}

// Writes the line in line_buffer; called with the log lock held. Allocates no tracked
// memory: the allocation log line of "debug-memalloc" would need this lock again. The file
// comes first, so that a standard output that takes nothing more (a full pipe nobody reads)
// never keeps a line from it.
void emit_line(bool stamp) {
    char date[32] = "";
    if (stamp) sys_format_date(date, sizeof date);
    append_to_file(line_buffer, date);
    if (log_flags.load() & SYS_LOG_STDOUT) copy_to_stdout(line_buffer, date);
}

void write_line(bool stamp, const char* prefix, const char* format, va_list args) {
    pthread_mutex_lock(&log_lock);
    size_t used = 0;
    if (prefix) {
        used = std::strlen(prefix);
        std::memcpy(line_buffer, prefix, used);
    }
    std::vsnprintf(line_buffer + used, kLineSize - 1 - used, format, args);
    line_buffer[kLineSize - 1] = 0;
    emit_line(stamp);
    pthread_mutex_unlock(&log_lock);
}

}  // namespace

void SYS_SetError(int32_t code) { last_error.store(code); }
void SYS_ClearError() { last_error.store(0); }
int32_t SYS_GetError() { return last_error.exchange(0); }

errCallback_t SYS_SetErrorCallback(errCallback_t callback) {
    error_callback = callback;
    return callback;
}

void SYS_SetErrorPath(int32_t code, const char* path) {
    SYS_SetError(code);
    if (path && error_callback) error_callback(code, path);
}

void SYS_Log(int32_t stamp, const char* format, ...) {
    int32_t flags = log_flags.load();
    if (!(flags & SYS_LOG_ON) || !format) return;
    va_list args;
    va_start(args, format);
    write_line(stamp != 0 && (flags & SYS_LOG_STAMP), nullptr, format, args);
    va_end(args);
}

void SYS_LogLevel(int32_t level, const char* format, ...) {
    static const char* const prefixes[4] = {nullptr, "[wrn]", nullptr, "[err]"};
    int32_t flags = log_flags.load();
    if (!(flags & SYS_LOG_ON) || !format) return;
    if (level < 0 || level > 3) level = 2;
    if (level == 0 && !sys_log_switch.all) return;
    va_list args;
    va_start(args, format);
    write_line((flags & SYS_LOG_STAMP) != 0, prefixes[level], format, args);
    va_end(args);
}

void SYS_LogText(const char* text) { SYS_Log(1, "%s", text ? text : ""); }

int32_t SYS_LogSetFile(const char* path) {
    SYS_ClearError();
    if (!path) return sys_fail(ERR_INVALID_ARGUMENT);
    char* copy = SYS_StrDup(path);
    if (!copy) return sys_fail(ERR_NO_MEMORY);
    pthread_mutex_lock(&log_lock);
    char* old = log_path;
    log_path = copy;
    pthread_mutex_unlock(&log_lock);
    SYS_MEM_FREE(old);
    return 0;
}

int32_t SYS_LogSetFlags(int32_t flags) {
    SYS_ClearError();
    log_flags.store(flags);
    return 0;
}

void SYS_LogInit() {
    SYS_ClearError();
    sys_log_switch.all = switch_on("debug-all");
    sys_log_switch.file = switch_on("debug-file");
    sys_log_switch.dl = switch_on("debug-dl");
    sys_log_switch.info = switch_on("debug-info");
    sys_log_switch.cpu = switch_on("debug-cpu");
    sys_log_switch.base = switch_on("debug-base");
    sys_log_switch.xml = switch_on("debug-xml");

    int32_t flags = log_flags.load();
    if (switch_on("v")) flags = SYS_LOG_ON;
    if (switch_on("c")) flags = SYS_LOG_ON | SYS_LOG_STDOUT;
    if (flags == 0) return;
    if (switch_on("debug-ts")) flags |= SYS_LOG_STAMP;

    if (!log_path) {
        const char* name = sys_cfg_string("debug-log");
        log_path = SYS_StrDup(name ? name : "debug.log");
    }
    // A relative path is taken in the program's directory now, once: the base module makes
    // that the working directory later, so the whole run goes to one file, and a file of that
    // name in the folder the program was started from is never removed or written.
    if (log_path && log_path[0] != '/') {
        char* resolved = SYS_PathGet(SYS_PATH_SYSTEM, log_path);
        if (resolved) {
            SYS_MEM_FREE(log_path);
            log_path = resolved;
        }
        SYS_ClearError();
    }
    if (!switch_on("debug-append") && log_path) remove_old_log(log_path);
    sys_log_switch.dlsymbols = switch_on("debug-dlsymbols");
    sys_log_switch.dlerrors = switch_on("debug-dlerrors");
    log_flags.store(flags);

    char date[32];
    sys_format_date(date, sizeof date);
    const char* program = sys_cfg_arg(0);
    SYS_Log(0, "\n\n");
    SYS_Log(1, "--- Velmorit application framework 0.85\n");
    SYS_Log(1, "--- started : %s\n", date);
    SYS_Log(1, "--- application : %s\n\n", program ? program : "");
    SYS_DetectSystem();
}

// Waits at most 100 ms for a line being written elsewhere: a thread stuck writing to a full
// pipe must not hold up the way out.
void sys_log_end_now(const char* lines) {
    if (!(log_flags.load() & SYS_LOG_ON)) return;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // When the lock does not come, the thread that holds it is stuck on its copy to standard
    // output, its file line written: the end goes to the file alone. Every line reaches the file
    // before any is copied, as the copy may be what blocks.
    bool locked = pthread_mutex_timedlock(&log_lock, &until) == 0;
    int32_t flags = log_flags.load();
    if (flags & SYS_LOG_ON) {
        char date[32] = "";
        if (flags & SYS_LOG_STAMP) sys_format_date(date, sizeof date);
        const char* end = "\n--- End of log.\n\n";
        if (lines && *lines) append_to_file(lines, date);
        append_to_file(end, date);
        bool copy = locked && (flags & SYS_LOG_STDOUT);
        if (copy && lines && *lines) copy = copy_to_stdout(lines, date);
        if (copy) copy_to_stdout(end, date);
    }
    log_flags.store(0);
    if (locked) pthread_mutex_unlock(&log_lock);
}

void sys_log_stop_line(char* out, size_t size, int32_t number) {
    std::snprintf(out, size, "[base][%s:%d:%s()]  ! stopped by %s (signal %d).\n", SYS_HERE,
                  sys_exit_signal_name(number), static_cast<int>(number));
}

void sys_log_end_by_signal(int32_t number) {
    char text[160];
    sys_log_stop_line(text, sizeof text, number);
    sys_log_end_now(text);
}

void SYS_LogDone() {
    SYS_ClearError();
    SYS_Log(1, "\n--- End of log.\n\n");
    pthread_mutex_lock(&log_lock);
    char* old = log_path;
    log_path = nullptr;
    log_flags.store(0);
    pthread_mutex_unlock(&log_lock);
    SYS_MEM_FREE(old);
}
