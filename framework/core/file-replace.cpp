#include "framework/core/file-replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char kTempMark[] = ".tmp-";
constexpr size_t kSuffixLength = 6;
constexpr size_t kTempExtra = sizeof kTempMark - 1 + kSuffixLength;

// The temporary files under way, for sys_replace_remove_temps. A slot is 0 free, 1 being
// filled, 2 naming a temporary file of folder.
struct TempSlot {
    int state;
    int folder;
    char name[NAME_MAX + 1];
};
TempSlot temp_slots[16];

int claim_slot(int folder, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < static_cast<int>(sizeof temp_slots / sizeof temp_slots[0]); ++i) {
        int expected = 0;
        TempSlot& slot = temp_slots[i];
        if (!__atomic_compare_exchange_n(&slot.state, &expected, 1, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_RELAXED))
            continue;
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        __atomic_store_n(&slot.state, 2, __ATOMIC_RELEASE);
        return i;
    }
    return -1;
}

void release_slot(int& index) {
    if (index >= 0) __atomic_store_n(&temp_slots[index].state, 0, __ATOMIC_RELEASE);
    index = -1;
}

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
    for (size_t i = 0; i < kSuffixLength; ++i) {
        x ^= x >> 29;
        x *= 0x94D049BB133111EBull;
        suffix.push_back(digits[(x >> 32) % (sizeof digits - 1)]);
    }
    return suffix;
}

// The process's umask, read without changing it where the system tells it.
mode_t current_umask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// The stem of the temporary name: the entry's name, cut so that the temporary name fits
// wherever the entry's own name fits.
std::string temp_stem(int folder, const std::string& base) {
    long max = fpathconf(folder, _PC_NAME_MAX);
    if (max <= 0 || max > NAME_MAX) max = NAME_MAX;
    size_t room = static_cast<size_t>(max) - kTempExtra;
    return base.size() > room ? base.substr(0, room) : base;
}

}  // namespace

bool sys_path_lies_under(const std::string& real, const std::string& root) {
    if (root.empty() || real.compare(0, root.size(), root) != 0) return false;
    return real.size() == root.size() || root == "/" || real[root.size()] == '/';
}

std::string sys_fd_real_path(int fd) {
    char link[64], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0 || real[0] != '/') return {};
    return std::string(real, static_cast<size_t>(n));
}

bool sys_fd_lies_under(int fd, const char* root) {
    std::string real = sys_fd_real_path(fd);
    return root && !real.empty() && sys_path_lies_under(real, root);
}

void sys_replace_remove_temps() {
    for (TempSlot& slot : temp_slots)
        if (__atomic_load_n(&slot.state, __ATOMIC_ACQUIRE) == 2) unlinkat(slot.folder, slot.name, 0);
}

SysReplacement::~SysReplacement() { abandon(); }

int SysReplacement::fail(const char* what) {
    int error = errno;
    reason_ = std::string(what) + ": " + std::strerror(error);
    abandon();
    errno = error;
    return -1;
}

void SysReplacement::abandon() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    release_slot(slot_);
    if (!old_.empty()) unlinkat(folder_, old_.c_str(), 0);
    old_.clear();
    release_slot(old_slot_);
    if (own_folder_ && folder_ >= 0) close(folder_);
    folder_ = -1;
    own_folder_ = false;
}

int SysReplacement::open(const char* path, const char* root) {
    abandon();
    reason_.clear();
    std::string target = path ? path : "";
    if (target.empty()) {
        reason_ = "no path";
        return -1;
    }
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            reason_ = "not a regular file";
            return -1;
        }
        if (char* real = realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        reason_ = "not a regular file";
        return -1;
    }
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("cannot create a temporary file");
    if (root && !sys_fd_lies_under(fd, root)) {
        close(fd);
        reason_ = "not below the mounted folder";
        return -1;
    }
    return begin(fd, true, base, true);
}

int SysReplacement::open_at(int folder, const char* base) {
    abandon();
    reason_.clear();
    if (folder < 0 || !base || !*base || std::strchr(base, '/')) {
        reason_ = "no path";
        return -1;
    }
    return begin(folder, false, base, false);
}

int SysReplacement::begin(int folder, bool own_folder, const std::string& base, bool follows_links) {
    folder_ = folder;
    own_folder_ = own_folder;
    base_ = base;
    // The entry is looked at again in the folder that was opened: a link put in the place of a
    // file that open() resolved is not replaced.
    struct stat st {};
    bool exists = fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool regular = exists && S_ISREG(st.st_mode);
    if (exists && !regular && (follows_links || !S_ISLNK(st.st_mode))) {
        abandon();
        reason_ = "not a regular file";
        return -1;
    }
    mode_ = regular ? (st.st_mode & 0777) : (0666 & ~current_umask());
    std::string stem = temp_stem(folder, base);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = stem + kTempMark + unique_suffix();
        slot_ = claim_slot(folder, temp_);
        fd = openat(folder, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) release_slot(slot_);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temp_.clear();
        return fail("cannot create a temporary file");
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

// Everything of a commit but the rename: the temporary file is complete on the disk and closed.
int SysReplacement::finish() {
    if (!stream_) return -1;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) return fail("write failed");
    if (fsync(fileno(stream_)) != 0) return fail("cannot flush to the disk");
    if (fchmod(fileno(stream_), mode_) != 0) return fail("cannot set the permissions");
    FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) return fail("write failed");
    return 0;
}

int SysReplacement::commit() {
    if (finish() != 0) return -1;
    if (renameat(folder_, temp_.c_str(), folder_, base_.c_str()) != 0)
        return fail("cannot rename over the file");
    temp_.clear();
    abandon();
    return 0;
}

// A second name for the entry as it is, so that it can be put back; none when there is no
// entry yet.
int SysReplacement::keep_old() {
    std::string stem = temp_stem(folder_, base_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        old_ = stem + kTempMark + unique_suffix();
        old_slot_ = claim_slot(folder_, old_);
        if (linkat(folder_, base_.c_str(), folder_, old_.c_str(), 0) == 0) return 0;
        int error = errno;
        release_slot(old_slot_);
        old_.clear();
        if (error == ENOENT) return 0;
        if (error != EEXIST) {
            errno = error;
            return fail("cannot keep the old file");
        }
    }
    errno = EEXIST;
    return fail("cannot keep the old file");
}

// Undoes the rename of this replacement: the old entry back in its place, or none where there
// was none. The temporary name is gone already.
int SysReplacement::put_back_old() {
    int rc = old_.empty() ? unlinkat(folder_, base_.c_str(), 0)
                          : renameat(folder_, old_.c_str(), folder_, base_.c_str());
    if (rc != 0) {
        // The old content stays under its second name rather than being removed.
        reason_ = "cannot put the old file back: " + std::string(std::strerror(errno)) +
                  (old_.empty() ? "" : "; it is kept as " + old_);
        release_slot(old_slot_);
        old_.clear();
        return -1;
    }
    old_.clear();
    release_slot(old_slot_);
    return 0;
}

int sys_replace_together(SysReplacement* const* files, int count, std::string* reason) {
    auto give_up = [&](SysReplacement* failed) {
        if (reason) *reason = failed ? failed->reason() : "no file";
        for (int i = 0; i < count; ++i) files[i]->abandon();
        return -1;
    };
    if (!files || count <= 0) return give_up(nullptr);
    for (int i = 0; i < count; ++i)
        if (files[i]->finish() != 0) return give_up(files[i]);
    // The last file's old entry is never touched before every other file is in place.
    for (int i = 0; i + 1 < count; ++i)
        if (files[i]->keep_old() != 0) return give_up(files[i]);
    for (int i = 0; i < count; ++i) {
        SysReplacement& f = *files[i];
        if (renameat(f.folder_, f.temp_.c_str(), f.folder_, f.base_.c_str()) == 0) {
            f.temp_.clear();
            release_slot(f.slot_);
            continue;
        }
        int error = errno;
        std::string why = f.base_ + ": cannot rename over the file: " + std::strerror(error);
        for (int j = i - 1; j >= 0; --j)
            if (files[j]->put_back_old() != 0) why += "; " + files[j]->base_ + ": " + files[j]->reason();
        for (int j = 0; j < count; ++j) files[j]->abandon();
        if (reason) *reason = why;
        errno = error;
        return -1;
    }
    for (int i = 0; i < count; ++i) files[i]->abandon();
    return 0;
}
