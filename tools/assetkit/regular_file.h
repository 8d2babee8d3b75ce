// How the tools open the files they read: without waiting, so that a FIFO at a name
// never holds a tool, and only what the opened descriptor shows to be a regular file.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace assetkit {

// The descriptor of path opened with flags and O_NONBLOCK, back in blocking mode, when it names
// a regular file; -1 with errno set otherwise (EINVAL for what is not a regular file).
inline int open_regular(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO) errno = EINVAL;  // a FIFO without a reader, a socket
        return -1;
    }
    struct stat st {};
    int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The whole of a regular file; false when it cannot be opened or read.
inline bool read_regular(const std::string& path, std::vector<uint8_t>& data) {
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return false;
    data.clear();
    uint8_t buffer[65536];
    ssize_t n;
    struct stat st {};
    try {
        // The room for the whole file is taken at once, so a file larger than the memory the
        // process may take is refused before any of it is read.
        if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
        while ((n = read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            data.insert(data.end(), buffer, buffer + n);
        }
    } catch (const std::bad_alloc&) {  // a file larger than the memory the process may take
        close(fd);
        data.clear();
        data.shrink_to_fit();
        errno = ENOMEM;
        return false;
    }
    int error = errno;
    close(fd);
    errno = error;
    return n == 0;
}

}  // namespace assetkit
