// Preloaded into a test program by a test: counts the calls a removal of the folder named
// VX_COUNT_FOLDER makes, from its opening to its removal (opening, reading, stat and unlink calls),
// and adds the count as a line to the file VX_COUNT_FILE.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Counting starts when the folder named VX_COUNT_FOLDER is opened and stops when it is removed.
// calls holds the count in between.
bool counting = false;
long calls = 0;

// Resolves the next definition of the symbol after this preloaded library, so each wrapper can
// forward to it.
template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The name is compared whole, exactly as the caller passed it. A relative name such as "wide"
// matches, but the same folder given by a longer path does not.
bool is_counted(const char* name) {
    const char* folder = std::getenv("VX_COUNT_FOLDER");
    return folder && name && std::strcmp(name, folder) == 0;
}

void count() {
    if (counting) ++calls;
}

}  // namespace

extern "C" {

int openat(int folder, const char* name, int flags, ...) {
    static auto next = real<int (*)(int, const char*, int, ...)>("openat");
    va_list list;
    va_start(list, flags);
    // The mode argument is read only when O_CREAT or O_TMPFILE is set, the only cases in which a
    // caller passes it.
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(list, mode_t) : 0;
    va_end(list);
    // Each opening of the counted folder resets the count, so only the calls after its last
    // opening are reported. That opening itself is counted.
    if (is_counted(name)) counting = true, calls = 0;
    count();
    return next(folder, name, flags, mode);
}

int openat64(int folder, const char* name, int flags, ...) {
    va_list list;
    va_start(list, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(list, mode_t) : 0;
    va_end(list);
    // Forwards to the openat above, so the call is counted once there.
    return openat(folder, name, flags, mode);
}

int unlinkat(int folder, const char* name, int flags) {
    static auto next = real<int (*)(int, const char*, int)>("unlinkat");
    count();
    int r = next(folder, name, flags);
    // The line is written only after a successful removal of the counted folder as a directory.
    // Counting is switched off first, so the open and write below are never counted. O_APPEND
    // makes each such removal add one line.
    if (r == 0 && counting && (flags & AT_REMOVEDIR) && is_counted(name)) {
        counting = false;
        std::string line = std::to_string(calls) + "\n";
        const char* file = std::getenv("VX_COUNT_FILE");
        int fd = file ? open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
        if (fd >= 0) {
            ssize_t written = write(fd, line.data(), line.size());
            (void)written;
            close(fd);
        }
    }
    return r;
}

int fstatat(int folder, const char* name, struct stat* st, int flags) {
    static auto next = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    count();
    return next(folder, name, st, flags);
}

int fstatat64(int folder, const char* name, struct stat64* st, int flags) {
    // Each remaining stat or directory-reading call is counted, then forwarded. The real function
    // is looked up once, on the first call.
    static auto next = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    count();
    return next(folder, name, st, flags);
}

int fstat(int fd, struct stat* st) {
    static auto next = real<int (*)(int, struct stat*)>("fstat");
    count();
    return next(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    static auto next = real<int (*)(int, struct stat64*)>("fstat64");
    count();
    return next(fd, st);
}

int statx(int folder, const char* name, int flags, unsigned mask, struct statx* st) {
    static auto next = real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    count();
    return next(folder, name, flags, mask, st);
}

struct dirent* readdir(DIR* dir) {
    static auto next = real<struct dirent* (*)(DIR*)>("readdir");
    count();
    return next(dir);
}

struct dirent64* readdir64(DIR* dir) {
    static auto next = real<struct dirent64* (*)(DIR*)>("readdir64");
    count();
    return next(dir);
}

ssize_t getdents64(int fd, void* buffer, size_t size) {
    static auto next = real<ssize_t (*)(int, void*, size_t)>("getdents64");
    count();
    return next(fd, buffer, size);
}

}  // extern "C"
