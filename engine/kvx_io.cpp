#include "engine/kvx_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "demo/modules/runtime.h"
#include "framework/core/file-replace.h"

namespace {

std::string path_of(const short_string& name) { return std::string(kvx_path(name).view()); }

void must_be_open(const kvx_io& f) {
    if (!f.file) run_error(f.open_error ? run_error_from_errno(f.open_error) : KVX_RTE_FILE_NOT_OPEN);
}

// Drops a file being written: its temporary file is removed, the old file stays.
void discard(kvx_io& f) {
    delete f.out;
    f.out = nullptr;
}

}  // namespace

short_string kvx_path(const short_string& name) {
    short_string path = name;
    for (int32_t i = 0; i < path.size(); ++i) {
        if (path.chars[i] == '\\') path.chars[i] = '/';
    }
    return path;
}

bool kvx_io_open_read(kvx_io& f, const short_string& name) {
    f = kvx_io{};
    errno = 0;
    // Opened without waiting, so that a FIFO at the name never holds the program. Only what the
    // descriptor shows to be a regular file is read; anything else (a folder, a FIFO, a device)
    // fails as reading a folder does.
    int fd = open(path_of(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        f.open_error = errno ? errno : ENOENT;
        return false;
    }
    struct stat st {};
    int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
    if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    std::FILE* file = error == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        f.open_error = error != 0 ? error : errno;
        close(fd);
        return false;
    }
    f.file = file;
    f.size = st.st_size;
    return true;
}

void kvx_io_create(kvx_io& f, const short_string& name) {
    f = kvx_io{};
    f.out = new SysReplacement;
    // What lies at the name and is not a regular file (a FIFO, a device, a folder) is refused
    // without its system error, and stops the program as a folder does; every other failure
    // sets its own.
    errno = EISDIR;
    if (f.out->open(path_of(name).c_str()) != 0) {
        int error = errno;
        discard(f);
        run_error(run_error_from_errno(error));
    }
}

void kvx_io_read(kvx_io& f, void* data, int64_t n) {
    must_be_open(f);
    if (n < 0 || n > kvx_io_remaining(f)) run_error(RTE_DISK_READ);
    if (n > 0 && std::fread(data, 1, static_cast<size_t>(n), f.file) != static_cast<size_t>(n)) {
        run_error(RTE_DISK_READ);
    }
    f.position += n;
}

void kvx_io_skip(kvx_io& f, int64_t n) {
    must_be_open(f);
    if (n < 0 || n > kvx_io_remaining(f)) run_error(RTE_DISK_READ);
    if (std::fseek(f.file, static_cast<long>(f.position + n), SEEK_SET) != 0) run_error(RTE_DISK_READ);
    f.position += n;
}

bool kvx_io_eof(const kvx_io& f) {
    must_be_open(f);
    return f.position >= f.size;
}

int64_t kvx_io_remaining(const kvx_io& f) { return f.size - f.position; }

short_string kvx_io_read_line(kvx_io& f) {
    must_be_open(f);
    short_string line;
    int c;
    while (f.position < f.size && (c = std::fgetc(f.file)) != EOF) {
        ++f.position;
        if (c == '\n') break;
        char ch = static_cast<char>(c);
        line.append(std::string_view(&ch, 1));
    }
    return line;
}

void kvx_io_write(kvx_io& f, const void* data, int64_t n) {
    if (!f.out) must_be_open(f);
    if (n > 0 && (!f.out || f.out->write(data, static_cast<size_t>(n)) != 0)) {
        discard(f);
        run_error(RTE_DISK_WRITE);
    }
    f.position += n;
}

void kvx_io_write_text(kvx_io& f, std::string_view text) {
    kvx_io_write(f, text.data(), static_cast<int64_t>(text.size()));
}

void kvx_io_close(kvx_io& f) {
    if (f.out) {
        int failed = f.out->commit();
        discard(f);
        if (failed != 0) run_error(RTE_DISK_WRITE);
    }
    if (!f.file) return;
    int failed = std::fclose(f.file);
    f.file = nullptr;
    if (failed != 0) run_error(RTE_DISK_WRITE);
}
