#include "framework/core/file-regularfile.h"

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

int32_t regular_size(const char* path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0) return -1;
    return static_cast<int32_t>(st.st_size);
}

// The stream of the opener's descriptor; stdio is given the mode without its "t".
FILE* open_descriptor(const char* path, int32_t flags, const char* mode, SysFileOpener opener,
                      void* context) {
    int fd = opener(path, flags, context);
    if (fd < 0) return nullptr;
    char plain[4];
    int n = 0;
    for (const char* m = mode; *m; ++m)
        if (*m != 't') plain[n++] = *m;
    plain[n] = 0;
    FILE* f = fdopen(fd, plain);
    if (!f) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return f;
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
    std::fputs(text, stream(file));
    return 0;
}

int32_t sys_stdio_write(SYS_File_p file, const void* buffer, int32_t length) {
    if (length < 0) return -1;
    size_t n = static_cast<size_t>(length);
    return std::fwrite(buffer, 1, n, stream(file)) == n ? 0 : -1;
}

int32_t sys_stdio_eof(SYS_File_p file) { return std::feof(stream(file)); }

int32_t sys_stdio_tell(SYS_File_p file) { return static_cast<int32_t>(std::ftell(stream(file))); }

int32_t sys_stdio_close(SYS_File_p file) {
    int32_t result = std::fclose(stream(file));
    file->handle = nullptr;
    return result;
}

// A directory is refused: stdio would open it and every read would fail. A failed read open
// stores code 1, a failed write or append open code 9.
int32_t SYS_FileOpen_reg(SYS_File_p file) { return sys_file_open_reg_with(file, nullptr, nullptr); }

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
    FILE* f =
        opener ? open_descriptor(converted, file->flags, mode, opener, context) : std::fopen(converted, mode);
    struct stat st {};
    bool have_stat = f && fstat(fileno(f), &st) == 0;
    if (have_stat && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        f = nullptr;
        errno = EISDIR;
    }
    if (!f) {
        int error = errno;
        SYS_LogLevel(level, "[file-regularfile][%s:%d:%s()] file open error: %s (%s) -> %s (%d)\n", SYS_HERE,
                     file->path, mode, std::strerror(error), error);
        SYS_MEM_FREE(converted);
        return sys_fail((file->flags & (SYS_FILE_WRITE | SYS_FILE_APPEND)) ? ERR_WRITE_OPEN : ERR_NO_FILE);
    }
    file->handle = f;
    file->size = have_stat ? static_cast<int32_t>(st.st_size) : -1;
    SYS_MEM_FREE(converted);
    return 0;
}

const SYS_FileHandler_t SYS_RegularFileHandler = {
    "Regular file handler", nullptr,        SYS_FileOpen_reg, sys_stdio_seek, sys_stdio_read,
    sys_stdio_gets,         sys_stdio_puts, sys_stdio_write,  sys_stdio_eof,  sys_stdio_tell,
    sys_stdio_close,        regular_exists, regular_size,
};
