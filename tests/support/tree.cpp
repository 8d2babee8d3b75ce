#include "tests/support/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/child.h"

namespace vxtest {

namespace {

bool write_at(int folder, const std::string& name, const std::string& data) {
    int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return close(fd) == 0 && ok;
}

// Removes every entry of the open folder that is no folder; the name of a subfolder left in it,
// or "" when none is left. False when the folder cannot be read or an entry cannot be removed.
bool clear_files(int folder, std::string& subfolder) {
    subfolder.clear();
    int copy = dup(folder);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0) close(copy);
        return false;
    }
    bool ok = true;
    while (const dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            if (subfolder.empty()) subfolder = name;
        } else if (unlinkat(folder, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

}  // namespace

bool make_deep_tree(const std::string& root, int levels, const std::vector<int>& file_levels) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0;
    for (int level = 0; ok; ++level) {
        for (int at : file_levels)
            if (at == level)
                ok = ok && write_at(fd, "f" + std::to_string(level) + ".txt", std::to_string(level));
        if (level == levels) break;
        int next = mkdirat(fd, "d", 0755) == 0
                       ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
        close(fd);
        fd = next;
        ok = ok && fd >= 0;
    }
    if (fd >= 0) close(fd);
    return ok;
}

bool make_link_tree(const std::string& root, int levels, int links, LinkTree shape) {
    bool ok = true;
    std::string folder = root;
    for (int level = 0; ok && level <= levels; ++level) {
        if (shape == LinkTree::kBelow && level > 0) folder += "/n";
        if (shape == LinkTree::kBeside) folder = root + "/f" + std::to_string(level);
        ok = (level == 0 && shape == LinkTree::kBelow) || mkdir(folder.c_str(), 0755) == 0;
        int fd = ok ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ok = fd >= 0 && write_at(fd, "x.txt", std::to_string(level));
        std::string target = shape == LinkTree::kBelow ? "n" : "../f" + std::to_string(level + 1);
        for (int link = 0; ok && level < levels && link < links; ++link)
            ok = symlinkat(target.c_str(), fd, ("l" + std::to_string(link)).c_str()) == 0;
        if (fd >= 0) close(fd);
    }
    return ok;
}

std::string deep_name(int level) {
    std::string name;
    name.reserve(2 * static_cast<size_t>(level) + 16);
    for (int i = 0; i < level; ++i) name += "d/";
    return name + "f" + std::to_string(level) + ".txt";
}

// Goes down to a folder without subfolders, emptying each folder it passes of its files,
// removes it from its parent (reached again by ".."), and goes on from the parent; only the
// names of the folders gone down through, with the device and inode of the folder each was met
// in, are kept, on a stack of their own. A parent reached by ".." that is not the folder it went
// down from (a folder of the tree moved elsewhere meanwhile) ends the removal: nothing outside
// the tree is touched.
bool remove_tree(const std::string& path) { return remove_tree_at(AT_FDCWD, path); }

bool remove_tree_at(int dir, const std::string& name) {
    const std::string& path = name;
    int fd = openat(dir, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return unlinkat(dir, path.c_str(), 0) == 0 ||
               faccessat(dir, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0;
    struct Level {
        std::string name;
        dev_t device;
        ino_t inode;
    };
    std::vector<Level> down;
    for (;;) {
        std::string subfolder;
        if (!clear_files(fd, subfolder)) break;
        if (!subfolder.empty()) {
            struct stat here {};
            if (fstat(fd, &here) != 0) break;
            int next = openat(fd, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) break;
            close(fd);
            fd = next;
            down.push_back({subfolder, here.st_dev, here.st_ino});
            continue;
        }
        if (down.empty()) {
            close(fd);
            return unlinkat(dir, path.c_str(), AT_REMOVEDIR) == 0;
        }
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        struct stat there {};
        if (fd < 0 || fstat(fd, &there) != 0 || there.st_dev != down.back().device ||
            there.st_ino != down.back().inode || unlinkat(fd, down.back().name.c_str(), AT_REMOVEDIR) != 0)
            break;
        down.pop_back();
    }
    if (fd >= 0) close(fd);
    return false;
}

}  // namespace vxtest
