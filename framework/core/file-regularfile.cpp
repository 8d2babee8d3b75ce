#include "framework/core/file-regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

FILE* stream(SYS_File_p file) { return static_cast<FILE*>(file->handle); }

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// The stdio mode of the open flags: "rt", "rb", "at", "ab", "wt+" or "wb+".
void mode_of(int32_t flags, char* mode) {
    int n = 0;
    mode[n++] = (flags & SYS_FILE_WRITE) ? 'w' : (flags & SYS_FILE_APPEND) ? 'a' : 'r';
    mode[n++] = (flags & SYS_FILE_TEXT) ? 't' : 'b';
    if (flags & SYS_FILE_WRITE) mode[n++] = '+';
    mode[n] = 0;
}

int32_t regular_exists(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0 ? 0 : -1;
}

// Only a regular file has a size to give; a FIFO, a device or a folder has none. A size past
// the 32-bit result is refused with code 6, never wrapped.
int32_t regular_size(const char* path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (st.st_size > INT32_MAX) return sys_fail(ERR_RANGE);
    return static_cast<int32_t>(st.st_size);
}

bool writing(SYS_File_p file) { return file->flags & (SYS_FILE_WRITE | SYS_FILE_APPEND); }

// The flags of open(2) for the open flags, without O_TRUNC: a file is emptied only once it is
// known to be a regular file.
int open_flags(int32_t flags) {
    if (flags & SYS_FILE_WRITE) return O_RDWR | O_CREAT;
    if (flags & SYS_FILE_APPEND) return O_WRONLY | O_CREAT | O_APPEND;
    return O_RDONLY;
}

// Opens the path without waiting: a FIFO opened for reading would wait for a writer, one opened
// for appending for a reader. A FIFO without reader or a socket refuses the open itself.
int open_on_disk(const char* path, int32_t flags, void*) {
    int fd = open(path, open_flags(flags) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENXIO) return SYS_FILE_NOT_REGULAR;
    return fd;
}

// The stream of a descriptor that names a regular file, emptied for a write open and back in
// blocking mode; null with the reason (a system error, or "not a regular file") otherwise.
FILE* stream_of(int fd, int32_t flags, const char* mode, struct stat& st, const char*& why) {
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if ((flags & SYS_FILE_WRITE) && ftruncate(fd, 0) != 0) {
        error = errno;
    } else {
        st.st_size = (flags & SYS_FILE_WRITE) ? 0 : st.st_size;
        int status = fcntl(fd, F_GETFL);
        if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) error = errno;
    }
    FILE* f = nullptr;
    if (!error && !why) {
        // stdio is given the mode without its "t": the descriptor is open already.
        char plain[4];
        int n = 0;
        for (const char* m = mode; *m; ++m)
            if (*m != 't') plain[n++] = *m;
        plain[n] = 0;
        f = fdopen(fd, plain);
        if (!f) error = errno;
    }
    if (!f) {
        close(fd);
        if (error) why = std::strerror(error);
    }
    errno = error;
    return f;
}

// A write that fails leaves the file cut short: it is logged where it is met and reported with
// code 9, and every later write of that stream fails as well, so no data lands behind the gap.
int32_t write_failed(SYS_File_p file, int error) {
    SYS_LogLevel(1, "[file-regularfile][%s:%d:%s()] %s: write failed: %s\n", SYS_HERE, file->path,
                 std::strerror(error));
    return sys_fail(ERR_WRITE_OPEN);
}

}  // namespace

int32_t sys_stdio_seek(SYS_File_p file, int32_t position) {
    return std::fseek(stream(file), position, SEEK_SET);
}

int32_t sys_stdio_read(SYS_File_p file, void* buffer, int32_t length) {
    if (length <= 0) return 0;
    return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(length), stream(file)));
}

// One line; a line ending (CR, LF or CR LF) is cut off.
char* sys_stdio_gets(SYS_File_p file, char* buffer, int32_t size) {
    if (size <= 0 || !std::fgets(buffer, size, stream(file))) return nullptr;
    size_t length = std::strlen(buffer);
    if (length >= 1 && is_line_end(buffer[length - 1])) buffer[length - 1] = 0;
    if (length >= 2 && is_line_end(buffer[length - 2])) buffer[length - 2] = 0;
    return buffer;
}

int32_t sys_stdio_puts(SYS_File_p file, const char* text) {
    FILE* f = stream(file);
    if (std::ferror(f)) return sys_fail(ERR_WRITE_OPEN);
    return std::fputs(text, f) < 0 ? write_failed(file, errno) : 0;
}

int32_t sys_stdio_write(SYS_File_p file, const void* buffer, int32_t length) {
    if (length < 0) return -1;
    FILE* f = stream(file);
    if (std::ferror(f)) return sys_fail(ERR_WRITE_OPEN);
    size_t n = static_cast<size_t>(length);
    return std::fwrite(buffer, 1, n, f) == n ? 0 : write_failed(file, errno);
}

int32_t sys_stdio_eof(SYS_File_p file) { return std::feof(stream(file)); }

int32_t sys_stdio_tell(SYS_File_p file) { return static_cast<int32_t>(std::ftell(stream(file))); }

// What is still in the stream's buffer meets the disk here: a file written that does not reach
// it whole leaves code 9, logged when no write met the failure before.
int32_t sys_stdio_close(SYS_File_p file) {
    FILE* f = stream(file);
    file->handle = nullptr;
    if (!writing(file)) return std::fclose(f);
    bool failed_before = std::ferror(f);
    int error = std::fflush(f) != 0 ? errno : 0;
    if (std::fclose(f) != 0 && !error) error = errno;
    if (failed_before) return sys_fail(ERR_WRITE_OPEN);
    return error ? write_failed(file, error) : 0;
}

bool sys_present_at(int folder, const char* name) {
    struct stat st {};
    if (!name || fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode) && fstatat(folder, name, &st, 0) != 0) return true;
    return !S_ISDIR(st.st_mode);
}

// A read open stores code 1 when it fails, a write or append open code 9. Nothing but a regular
// file is opened, and the open never waits: a FIFO, a device or a folder at the name is refused.
int32_t SYS_FileOpen_reg(SYS_File_p file) { return sys_file_open_reg_with(file, open_on_disk, nullptr); }

int32_t sys_file_open_reg_with(SYS_File_p file, SysFileOpener opener, void* context) {
    SYS_ClearError();
    char* converted = SYS_StrDup(file->path);
    if (!converted) return sys_fail(ERR_NO_MEMORY);
    SYS_StrReplaceChar(converted, '\\', '/');
    const int32_t level = 2 * sys_log_switch.file;
    SYS_LogLevel(level, "[file-regularfile][%s:%d:%s()] [SYS_FileOpen_reg] open : %s -> %s\n", SYS_HERE,
                 file->path, converted);
    char mode[4];
    mode_of(file->flags, mode);
    int fd = opener(converted, file->flags, context);
    int error = errno;
    const char* why = nullptr;
    struct stat st {};
    FILE* f = nullptr;
    if (fd >= 0) {
        f = stream_of(fd, file->flags, mode, st, why);
        error = errno;
    } else if (fd == SYS_FILE_NOT_REGULAR) {
        why = "not a regular file";
        error = 0;
    } else {
        why = std::strerror(error);
    }
    if (!f) {
        SYS_LogLevel(level, "[file-regularfile][%s:%d:%s()] file open error: %s (%s) -> %s (%d)\n", SYS_HERE,
                     file->path, mode, why, error);
        SYS_MEM_FREE(converted);
        return sys_fail(writing(file) ? ERR_WRITE_OPEN : ERR_NO_FILE);
    }
    file->handle = f;
    file->size = st.st_size <= INT32_MAX ? static_cast<int32_t>(st.st_size) : -1;  // -1: past 32 bits
    SYS_MEM_FREE(converted);
    return 0;
}

const SYS_FileHandler_t SYS_RegularFileHandler = {
    "Regular file handler", nullptr,        SYS_FileOpen_reg, sys_stdio_seek, sys_stdio_read,
    sys_stdio_gets,         sys_stdio_puts, sys_stdio_write,  sys_stdio_eof,  sys_stdio_tell,
    sys_stdio_close,        regular_exists, regular_size,
};
