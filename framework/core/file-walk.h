// The walk of a folder tree of any depth by descriptors, on a stack of its own rather than the
// call stack. A folder's names (those not beginning with a dot, in byte order) are read whole
// when it is entered, so afterwards its descriptor serves only to open its entries. Only the
// innermost folders keep their descriptors; an outer folder is opened again when the walk comes
// back to it, as ".." of the folder below it, and is taken only when it is the very folder that
// was entered (same device and inode). So a tree of any depth needs a bounded number of
// descriptors, and the walk never goes through a name that could have been swapped for a link.
// Each folder (by device and inode) is entered at most once in a walk, so a tree whose links or
// mounts lead to the same folder again and again is walked in the time of its real size.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class SysFolderWalk {
public:
    // Folders whose descriptors stay open besides the first one entered.
    static constexpr size_t kOpenFolders = 32;

    SysFolderWalk() = default;
    SysFolderWalk(const SysFolderWalk&) = delete;
    SysFolderWalk& operator=(const SysFolderWalk&) = delete;
    ~SysFolderWalk();

    // Reads the names of the folder open on fd (opened for reading), which the walk takes over
    // and closes, and makes it the current folder, named name in the current one (the first
    // folder entered takes its name as the walk's leading path, which may be ""). 0, or the
    // errno of the failure (fd is closed then and the current folder stays as it was); ELOOP for
    // a folder this walk has entered before.
    int enter(int fd, const std::string& name);

    // The next name of the current folder, after leaving the folders that are done. False when
    // the walk is over, or when an outer folder could not be opened again (failed() then).
    bool next(std::string& name);

    // The current folder's descriptor, usable for the *at calls.
    int folder() const { return frames_.empty() ? -1 : frames_.back().fd; }
    // The current folder's path from the walk's leading path.
    const std::string& path() const { return path_; }
    // The path of an entry of the current folder.
    std::string path_of(const std::string& name) const { return path_.empty() ? name : path_ + "/" + name; }
    // Whether the folder of that device and inode is one the walk is inside of.
    bool inside(dev_t device, ino_t inode) const { return entered_.count({device, inode}) != 0; }
    // Whether the folder of that device and inode was entered before in this walk; path then
    // receives the path it was entered by, from the walk's leading path.
    bool entered_before(dev_t device, ino_t inode, std::string* path = nullptr) const;

    // After next() gave false: whether it failed, the folder it could not open again, and why.
    bool failed() const { return !why_.empty(); }
    const std::string& where() const { return where_; }
    const std::string& why() const { return why_; }
    // The errno of that failure, or 0 when the folder was there but was another one.
    int error() const { return error_; }

private:
    struct Frame {
        int fd;  // -1 while closed
        dev_t device;
        ino_t inode;
        std::vector<std::string> names;
        size_t next;
        size_t parent_length;  // the length of path_ in the folder it was entered from
        size_t seen;           // its index in seen_folders_
    };
    // A folder entered, by the one it was entered from and its name there: the path of each is
    // made again only when asked for, so that a deep tree keeps one name per folder.
    struct Seen {
        size_t parent;  // index in seen_folders_; the first folder entered is its own
        std::string name;
    };

    bool leave();
    void close_outer();

    std::vector<Frame> frames_;
    std::multiset<std::pair<dev_t, ino_t>> entered_;
    std::map<std::pair<dev_t, ino_t>, size_t> seen_;  // every folder entered, to its index
    std::vector<Seen> seen_folders_;
    std::string path_;
    std::string where_, why_;
    int error_ = 0;
};
