#include "framework/core/file-walk.h"

#include "framework/core/file-replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The names of the open folder that do not begin with a dot, in byte order; 0 or the errno of
// the failure. The descriptor stays the caller's.
int read_names(int fd, std::vector<std::string>& names) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        int error = errno;
        if (copy >= 0) close(copy);
        return error;
    }
    int error = 0;
    try {
        errno = 0;
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            errno = 0;
        }
        error = errno;
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return error;
}

// The folder above the one open on fd, opened when it is the folder of that device and inode;
}  // namespace

SysFolderWalk::~SysFolderWalk() {
    for (Frame& f : frames_)
        if (f.fd >= 0) close(f.fd);
}

// The folder's key; 0, or the errno of the failure.
int SysFolderWalk::key_of(int fd, Key& key) {
    SysFolderId id{};
    if (int error = sys_folder_id(fd, id)) return error;
    key = {id.dev, id.ino, id.mount};
    return 0;
}

int SysFolderWalk::enter(int fd, const std::string& name) {
    Key key{};
    if (int error = key_of(fd, key)) {
        close(fd);
        return error;
    }
    if (seen_.count(key)) {
        close(fd);
        return ELOOP;
    }
    const size_t parent_length = path_.size();
    const size_t depth = frames_.size();
    try {
        std::vector<std::string> names;
        if (int error = read_names(fd, names)) {
            close(fd);
            return error;
        }
        seen_.insert(key);
        if (!frames_.empty() && !path_.empty()) path_ += '/';
        path_ += name;
        frames_.push_back({fd, key, name, std::move(names), 0, parent_length, false});
    } catch (const std::bad_alloc&) {
        seen_.erase(key);
        frames_.resize(depth);
        path_.resize(parent_length);
        close(fd);
        return ENOMEM;
    }
    close_outer();
    return 0;
}

bool SysFolderWalk::entered_before(int fd) const {
    Key key{};
    return key_of(fd, key) == 0 && seen_.count(key) != 0;
}

// Closes the descriptor of the folder that has just left the innermost ones kept open; the first
// folder entered stays open. Unless the folder inside it leads back to it by "..", it will be
// opened again by names.
void SysFolderWalk::close_outer() {
    if (frames_.size() <= kOpenFolders + 1) return;
    Frame& outer = frames_[frames_.size() - 1 - kOpenFolders];
    const Frame& inner = frames_[frames_.size() - kOpenFolders];
    if (outer.fd < 0 || inner.fd < 0) return;
    int parent = openat(inner.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    Key key{};
    outer.by_names = parent < 0 || key_of(parent, key) != 0 || !(key == outer.key);
    if (parent >= 0) close(parent);
    close(outer.fd);
    outer.fd = -1;
}

// Opens the closed folder frames_[index] again, the one the open folder after it was entered
// from: as ".." of that folder, or, when that folder was entered through a link, by the names
// that led to it from the nearest folder still open; each folder opened must be the very folder
// entered there, so one moved away is not taken. The innermost
// folders opened on the way stay open, so the walk back out of a long chain of links opens each
// folder a bounded number of times on average. 0, or the errno of the failure (0 with frames_[
// index].fd still -1 when another folder is there now).
int SysFolderWalk::reopen(size_t index) {
    Frame& frame = frames_[index];
    Key key{};
    if (!frame.by_names) {
        int parent = openat(frames_[index + 1].fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        int error = parent < 0 ? errno : key_of(parent, key);
        if (!error && key == frame.key) {
            frame.fd = parent;
            return 0;
        }
        if (parent >= 0) close(parent);
        return error;
    }
    size_t open = index;
    while (frames_[open].fd < 0) --open;  // the first folder entered is always open
    for (size_t at = open + 1; at <= index; ++at) {
        Frame& f = frames_[at];
        int fd = openat(frames_[at - 1].fd, f.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int error = fd < 0 ? errno : key_of(fd, key);
        if (fd >= 0 && !error && !(key == f.key)) error = -1;
        if (at - 1 > open && index - (at - 1) >= kOpenFolders) {
            close(frames_[at - 1].fd);
            frames_[at - 1].fd = -1;
        }
        if (error) {
            if (fd >= 0) close(fd);
            return error < 0 ? 0 : error;
        }
        f.fd = fd;
    }
    return 0;
}

bool SysFolderWalk::next(std::string& name) {
    while (!frames_.empty() && !failed()) {
        Frame& top = frames_.back();
        if (top.next < top.names.size()) {
            name = std::move(top.names[top.next++]);
            return true;
        }
        if (!leave()) return false;
    }
    return false;
}

// Leaves the current folder for the one it was entered from, which is opened again when its
// descriptor was closed; false when that fails.
bool SysFolderWalk::leave() {
    Frame& top = frames_.back();
    if (frames_.size() > 1) {
        const size_t index = frames_.size() - 2;
        if (frames_[index].fd < 0) {
            error_ = reopen(index);
            if (frames_[index].fd < 0) {
                where_ = path_.substr(0, top.parent_length);
                why_ = error_ ? std::strerror(error_) : "moved while the walk was inside it";
                return false;
            }
        }
    }
    close(top.fd);
    path_.resize(top.parent_length);
    frames_.pop_back();
    return true;
}
