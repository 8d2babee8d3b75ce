#include "tests/support/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace vxtest {

namespace {

bool write_at(int folder, const std::string& name, const std::string& data) {
    int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return close(fd) == 0 && ok;
}

// A folder as met: which one it is, and the mount it lies on (the kernel's mount id, or its
// device where the kernel gives none, which a folder mounted again on its own device shares).
struct Met {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t mount = 0;
};

bool met(int fd, Met& folder) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) != 0) return false;
    folder.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    folder.inode = sx.stx_ino;
    folder.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : folder.device;
    return true;
}

// Reads the open folder once: removes each entry that is no folder and adds each subfolder's name
// to subfolders. False when the folder cannot be read or an entry cannot be removed.
bool clear_files(int folder, std::vector<std::string>& subfolders) {
    int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0) close(copy);
        return false;
    }
    bool ok = true;
    while (const dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (e->d_type == DT_DIR) {
            subfolders.emplace_back(name);
            continue;
        }
        // Linux refuses to unlink a folder with EISDIR: a type the listing does not give costs no
        // call of its own.
        if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) continue;
        if (errno == EISDIR)
            subfolders.emplace_back(name);
        else
            ok = false;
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

// Goes down the tree a folder at a time: each folder is read once as it is entered, its files
// removed and its subfolders' names kept with it on a stack of its own, with which folder it is;
// one without subfolders still to go is removed from its parent, reached again by "..". So calls
// grow with the entries, no call recurses per level, and two descriptors at most are open. A folder
// on another mount than the tree's (a folder mounted in it), or the tree itself on another mount
// than the folder it is named in, is left as it is: nothing the tree does not hold is emptied. A
// parent reached by ".." that is not the folder it went down from (a folder of the tree moved
// elsewhere meanwhile) ends the removal: nothing outside the tree is touched. Entries put in a
// folder after it was read are left. False when anything stays.
bool remove_tree(const std::string& path) { return remove_tree_at(AT_FDCWD, path); }

bool remove_tree_at(int dir, const std::string& name) {
    int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return unlinkat(dir, name.c_str(), 0) == 0 ||
               faccessat(dir, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0;
    struct Level {
        std::string name;                // in the folder of the level above
        Met folder;                      // which folder it is
        std::vector<std::string> still;  // its subfolders still to go
    };
    std::vector<Level> down(1);
    Met above;
    if (!met(fd, down[0].folder) ||
        (dir != AT_FDCWD && (!met(dir, above) || above.mount != down[0].folder.mount))) {
        close(fd);
        return false;
    }
    const uint64_t mount = down[0].folder.mount;
    bool whole = clear_files(fd, down[0].still);
    for (;;) {
        Level& level = down.back();
        if (!level.still.empty()) {
            std::string sub = std::move(level.still.back());
            level.still.pop_back();
            int next = openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                // Gone, or no longer a folder: then removed as a file.
                if (errno != ENOENT && unlinkat(fd, sub.c_str(), 0) != 0 && errno != ENOENT) whole = false;
                continue;
            }
            Met folder;
            if (!met(next, folder) || folder.mount != mount) {
                close(next);
                whole = false;
                continue;
            }
            close(fd);
            fd = next;
            down.push_back({std::move(sub), folder, {}});
            whole = clear_files(fd, down.back().still) && whole;
            continue;
        }
        if (down.size() == 1) {
            close(fd);
            return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 && whole;
        }
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        const Met& from = down[down.size() - 2].folder;
        Met there;
        if (fd < 0 || !met(fd, there) || there.device != from.device || there.inode != from.inode) break;
        if (unlinkat(fd, level.name.c_str(), AT_REMOVEDIR) != 0) whole = false;
        down.pop_back();
    }
    if (fd >= 0) close(fd);
    return false;
}

}  // namespace vxtest
