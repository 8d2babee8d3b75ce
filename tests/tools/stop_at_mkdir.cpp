// Preloaded into a tool by a test: as the folder creation numbered VX_STOP_AT_MKDIR returns, the
// process sends itself the signal VX_STOP_SIGNAL, so the test stops the tool at the step where it
// has just made a folder, by construction rather than by timing. With VX_OPEN_COUNT set, the
// folders and files opened from then on are counted, and the count is written to that file as
// the process leaves through _exit: what the stop's cleanup cost, in steps rather than time.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int made = 0;
bool counting = false;
long opened = 0;

}  // namespace

extern "C" int mkdirat(int folder, const char* name, mode_t mode) {
    using Make = int (*)(int, const char*, mode_t);
    static Make real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "mkdirat"));
    int rc = real ? real(folder, name, mode) : -1;
    const char* at = std::getenv("VX_STOP_AT_MKDIR");
    const char* signal = std::getenv("VX_STOP_SIGNAL");
    if (rc == 0 && at && signal && ++made == std::atoi(at)) {
        counting = std::getenv("VX_OPEN_COUNT") != nullptr;
        raise(std::atoi(signal));
    }
    return rc;
}

extern "C" int openat(int folder, const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (counting) ++opened;
    return static_cast<int>(syscall(SYS_openat, folder, name, flags, mode));
}

extern "C" [[noreturn]] void _exit(int code) {
    if (const char* path = counting ? std::getenv("VX_OPEN_COUNT") : nullptr) {
        int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        char text[32];
        int size = std::snprintf(text, sizeof text, "%ld", opened);
        if (fd >= 0 && size > 0) {
            ssize_t written = write(fd, text, static_cast<size_t>(size));
            (void)written;
            close(fd);
        }
    }
    syscall(SYS_exit_group, code);
    __builtin_unreachable();
}
