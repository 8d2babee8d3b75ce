#include "tools/assetkit/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/core/file-replace.h"

namespace assetkit {

namespace {

// The whole regular file at path; false with the reason when it cannot be read.
bool read_whole(const std::string& path, std::string& data, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    const char* reason = nullptr;
    if (fd < 0 || fstat(fd, &info) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        reason = "not a regular file";
    for (char buffer[65536]; !reason;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, static_cast<size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            reason = std::strerror(errno);
    }
    if (fd >= 0) close(fd);
    if (reason && why) *why = std::string("cannot read: ") + reason;
    return !reason;
}

}  // namespace

bool write_file(const std::string& path, const void* data, size_t size, std::string* why) {
    SysReplacement out;
    if (out.open(path.c_str()) == 0 && out.write(data, size) == 0 && out.commit() == 0) return true;
    if (why) *why = out.reason();
    return false;
}

bool copy_file(const std::string& from, const std::string& to, std::string* why) {
    std::string data;
    return read_whole(from, data, why) && write_file(to, data.data(), data.size(), why);
}

}  // namespace assetkit
