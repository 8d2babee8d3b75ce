// The walk of a folder tree of any depth by descriptors, on a stack of its own rather than the
// call stack. A folder's names (those not beginning with a dot, in byte order) are read whole
// when it is entered, so afterwards its descriptor serves only to open its entries. Only the
// innermost folders keep their descriptors; an outer folder is opened again when the walk comes
// back to it, as ".." of the folder below it or, for one entered through a link, by the names
// that led to it from the nearest folder still open, and is taken only when it is the very
// folder that was entered (same device, inode and mount). So a tree of any depth, through links
// or not, needs a bounded number of descriptors, and what the walk is in is always what it
// entered.
// Each folder (by device, inode and mount) is entered at most once in a walk, so a tree whose links
// lead to the same folder again and again is walked in the time of its real size.
#pragma once
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

class SysFolderWalk {
public:
    // Folders whose descriptors stay open besides the first one entered.
    static constexpr size_t kOpenFolders = 32;

    // A folder by its device, inode and the id of the mount it was met on (0 where the system
    // does not tell).
    struct Key {
        dev_t device;
        ino_t inode;
        uint64_t mount;
        auto operator<=>(const Key&) const = default;
    };
    // The key of the folder (or file) open on fd; 0, or the errno of the failure.
    static int key_of(int fd, Key& key);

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
    // How many folders deep the current folder lies; the first one entered is 1.
    size_t depth() const { return frames_.size(); }
    // The current folder's path from the walk's leading path.
    const std::string& path() const { return path_; }
    // The path of an entry of the current folder.
    std::string path_of(const std::string& name) const { return path_.empty() ? name : path_ + "/" + name; }
    // Whether the folder open on fd was entered before in this walk at the same mount: a folder
    // moved while the walk runs, or met again through a link. The same folder bind-mounted at
    // another place is another mount, and is entered there as well.
    bool entered_before(int fd) const;

    // After next() gave false: whether it failed, the folder it could not open again, and why.
    bool failed() const { return !why_.empty(); }
    const std::string& where() const { return where_; }
    const std::string& why() const { return why_; }
    // The errno of that failure, or 0 when the folder was there but was another one.
    int error() const { return error_; }

private:
    struct Frame {
        int fd;  // -1 while closed
        Key key;
        std::string name;  // its name in the folder it was entered from
        std::vector<std::string> names;
        size_t next;
        size_t parent_length;  // the length of path_ in the folder it was entered from
        bool by_names;         // opened again by names: the folder after it was entered through a link
    };

    bool leave();
    void close_outer();
    int reopen(size_t index);

    std::vector<Frame> frames_;
    std::set<Key> seen_;  // every folder entered
    std::string path_;
    std::string where_, why_;
    int error_ = 0;
};
