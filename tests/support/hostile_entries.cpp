/*
 * Builds, at a given path, entries that code walking a folder must survive; each kind is made by
 * its own case of make_hostile_entry using plain system calls. hostile_entries lists the kinds for
 * a test to loop over, and name_of labels each one. remove_hostile_entry undoes any kind,
 * including the locked folder made beside a link. run_as_nobody lets a child meet that locked
 * folder as a user other than its owner.
 */
#include "tests/support/hostile_entries.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/tree.h"

namespace vxtest {

namespace {

// 3 shifted left by 30 bytes, which is 3 GiB, beyond any 32-bit size.
constexpr off_t kHugeSize = off_t{3} << 30;

// Fills why, when it is given, with the step and strerror of the current errno, then returns false
// so a failing step can return this call directly.
bool failed(std::string* why, const std::string& what) {
    if (why) *why = what + ": " + std::strerror(errno);
    return false;
}

// Example: "d/link" gives "d/.locked-link"; a path with no slash, "link", gives "./.locked-link".
std::string locked_folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "/.locked-" + base;
}

}  // namespace

std::vector<HostileEntry> hostile_entries() {
    return {HostileEntry::kLinkToItself, HostileEntry::kLongTargetName, HostileEntry::kLinkIntoLockedFolder,
            HostileEntry::kFifo,         HostileEntry::kLinkToDevice,   HostileEntry::kSparseHuge,
            HostileEntry::kDanglingLink};
}

const char* name_of(HostileEntry kind) {
    switch (kind) {
        case HostileEntry::kLinkToItself:
            return "a link to itself";
        case HostileEntry::kLongTargetName:
            return "a link whose target name has 300 bytes";
        case HostileEntry::kLinkIntoLockedFolder:
            return "a link into a folder the user may not search";
        case HostileEntry::kFifo:
            return "a FIFO";
        case HostileEntry::kLinkToDevice:
            return "a link to /dev/zero";
        case HostileEntry::kSparseHuge:
            return "a sparse file of 3 GB";
        case HostileEntry::kDanglingLink:
            return "a link that leads nowhere";
    }
    return "";
}

bool needs_other_user(HostileEntry kind) { return kind == HostileEntry::kLinkIntoLockedFolder; }

bool make_hostile_entry(const std::string& path, HostileEntry kind, std::string* why) {
    switch (kind) {
        case HostileEntry::kLinkToItself: {
            size_t slash = path.rfind('/');
            std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            // The target is the link's own base name, a relative path, so it resolves to the link
            // itself in the same folder.
            if (symlink(base.c_str(), path.c_str()) != 0) return failed(why, "symlink " + path);
            return true;
        }
        case HostileEntry::kLongTargetName:
            if (symlink(std::string(300, 'n').c_str(), path.c_str()) != 0)
                return failed(why, "symlink " + path);
            return true;
        case HostileEntry::kLinkIntoLockedFolder: {
            std::string locked = locked_folder_of(path);
            // Mode 0700 lets only the owner search the folder.
            if (mkdir(locked.c_str(), 0700) != 0) return failed(why, "mkdir " + locked);
            int fd = open((locked + "/file").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return failed(why, "create " + locked + "/file");
            bool written = write(fd, "locked\n", 7) == 7;
            // The descriptor is closed before the result is checked, so it is closed on both
            // paths.
            close(fd);
            if (!written) return failed(why, "write " + locked + "/file");
            size_t slash = locked.rfind('/');
            // The target is relative to the link's own folder, ".locked-<base>/file", so it leads
            // into the folder made beside the link.
            std::string target = locked.substr(slash + 1) + "/file";
            if (symlink(target.c_str(), path.c_str()) != 0) return failed(why, "symlink " + path);
            return true;
        }
        case HostileEntry::kFifo:
            if (mkfifo(path.c_str(), 0644) != 0) return failed(why, "mkfifo " + path);
            return true;
        case HostileEntry::kLinkToDevice:
            if (symlink("/dev/zero", path.c_str()) != 0) return failed(why, "symlink " + path);
            return true;
        case HostileEntry::kSparseHuge: {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return failed(why, "create " + path);
            bool made = ftruncate(fd, kHugeSize) == 0;
            // ftruncate's errno is saved across close, so failed reports ftruncate's reason.
            int error = errno;
            close(fd);
            errno = error;
            if (!made) return failed(why, "ftruncate " + path);
            return true;
        }
        case HostileEntry::kDanglingLink:
            if (symlink("no-such-file", path.c_str()) != 0) return failed(why, "symlink " + path);
            return true;
    }
    // Reached only for a value outside the enum, and why is left unchanged.
    return false;
}

void remove_hostile_entry(const std::string& path) {
    unlink(path.c_str());
    // The locked folder's name is tried for every kind, not only the link into it.
    remove_tree(locked_folder_of(path));
}

bool run_as_nobody() {
    const gid_t nobody_group = 65534;
    // setgroups and setgid come before setuid, because once the user id is no longer the
    // superuser's the groups can no longer be changed. The && chain stops at the first failure.
    return setgroups(0, nullptr) == 0 && setgid(nobody_group) == 0 && setuid(65534) == 0;
}

}  // namespace vxtest
