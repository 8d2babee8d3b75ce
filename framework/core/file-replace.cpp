#include "framework/core/file-replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Six letters or digits, different on every call.
std::string unique_suffix() {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30) +
                 static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull +
                 __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) * 0xBF58476D1CE4E5B9ull;
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        x ^= x >> 29;
        x *= 0x94D049BB133111EBull;
        suffix.push_back(digits[(x >> 32) % (sizeof digits - 1)]);
    }
    return suffix;
}

}  // namespace

SysReplacement::~SysReplacement() { abandon(); }

int SysReplacement::fail(const char* what) {
    int error = errno;
    reason_ = std::string(what) + ": " + std::strerror(error);
    abandon();
    return -1;
}

void SysReplacement::abandon() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

int SysReplacement::open(const char* path) {
    abandon();
    reason_.clear();
    target_ = path ? path : "";
    if (target_.empty()) {
        reason_ = "no path";
        return -1;
    }
    struct stat st {};
    bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        reason_ = "not a regular file";
        return -1;
    }
    if (exists) {
        if (char* real = realpath(path, nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = target_ + ".tmp-" + unique_suffix();
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temp_.clear();
        return fail("cannot create a temporary file");
    }
    // The replacement keeps the old file's permissions; a file made afresh gets 0666 less the umask.
    if (exists && fchmod(fd, st.st_mode & 07777) != 0) {
        close(fd);
        return fail("cannot set the permissions");
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        close(fd);
        return fail("cannot open");
    }
    return 0;
}

int SysReplacement::write(const void* data, size_t size) {
    if (!stream_) return -1;
    if (size && std::fwrite(data, 1, size, stream_) != size) return fail("write failed");
    return 0;
}

int SysReplacement::seek(long offset) {
    if (!stream_) return -1;
    return std::fseek(stream_, offset, SEEK_SET) == 0 ? 0 : fail("seek failed");
}

int SysReplacement::commit() {
    if (!stream_) return -1;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) return fail("write failed");
    if (fsync(fileno(stream_)) != 0) return fail("cannot flush to the disk");
    FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) return fail("write failed");
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return fail("cannot rename over the file");
    temp_.clear();
    return 0;
}
