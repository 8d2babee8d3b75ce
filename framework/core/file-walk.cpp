#include "framework/core/file-walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
// -1 with errno otherwise (0 when another folder is there now).
int open_parent(int fd, dev_t device, ino_t inode) {
    int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return -1;
    struct stat st {};
    int error = fstat(parent, &st) != 0 ? errno : 0;
    if (error == 0 && st.st_dev == device && st.st_ino == inode) return parent;
    close(parent);
    errno = error;
    return -1;
}

}  // namespace

SysFolderWalk::~SysFolderWalk() {
    for (Frame& f : frames_)
        if (f.fd >= 0) close(f.fd);
}

int SysFolderWalk::enter(int fd, const std::string& name) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        return error;
    }
    if (entered_before(st.st_dev, st.st_ino)) {
        close(fd);
        return ELOOP;
    }
    const size_t parent_length = path_.size();
    const size_t depth = frames_.size();
    const size_t seen_count = seen_folders_.size();
    try {
        std::vector<std::string> names;
        if (int error = read_names(fd, names)) {
            close(fd);
            return error;
        }
        size_t parent = frames_.empty() ? seen_count : frames_.back().seen;
        seen_folders_.push_back({parent, name});
        seen_.emplace(std::make_pair(st.st_dev, st.st_ino), seen_count);
        if (!frames_.empty() && !path_.empty()) path_ += '/';
        path_ += name;
        frames_.push_back({fd, st.st_dev, st.st_ino, std::move(names), 0, parent_length, seen_count});
        entered_.emplace(st.st_dev, st.st_ino);
    } catch (const std::bad_alloc&) {
        seen_.erase({st.st_dev, st.st_ino});
        seen_folders_.resize(seen_count);
        frames_.resize(depth);
        path_.resize(parent_length);
        close(fd);
        return ENOMEM;
    }
    close_outer();
    return 0;
}

bool SysFolderWalk::entered_before(dev_t device, ino_t inode, std::string* path) const {
    auto found = seen_.find({device, inode});
    if (found == seen_.end()) return false;
    if (path) {
        // The names from the folder back to the first one, joined from the first as path_ is.
        std::vector<const std::string*> names;
        for (size_t at = found->second;; at = seen_folders_[at].parent) {
            names.push_back(&seen_folders_[at].name);
            if (seen_folders_[at].parent == at) break;
        }
        path->clear();
        for (size_t i = names.size(); i-- > 0;) {
            if (!path->empty()) *path += '/';
            *path += *names[i];
        }
    }
    return true;
}

// Closes the descriptor of the folder that has just left the innermost ones kept open, when the
// folder inside it leads back to it by "..". The first folder entered stays open.
void SysFolderWalk::close_outer() {
    if (frames_.size() <= kOpenFolders + 1) return;
    Frame& outer = frames_[frames_.size() - 1 - kOpenFolders];
    const Frame& inner = frames_[frames_.size() - kOpenFolders];
    if (outer.fd < 0 || inner.fd < 0) return;
    int parent = open_parent(inner.fd, outer.device, outer.inode);
    if (parent < 0) return;  // kept: entered through a link, or moved
    close(parent);
    close(outer.fd);
    outer.fd = -1;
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
        Frame& parent = frames_[frames_.size() - 2];
        if (parent.fd < 0) {
            parent.fd = open_parent(top.fd, parent.device, parent.inode);
            if (parent.fd < 0) {
                error_ = errno;
                where_ = path_.substr(0, top.parent_length);
                why_ = error_ ? std::strerror(error_) : "moved while the walk was inside it";
                return false;
            }
        }
    }
    close(top.fd);
    entered_.erase(entered_.find({top.device, top.inode}));
    path_.resize(top.parent_length);
    frames_.pop_back();
    return true;
}
