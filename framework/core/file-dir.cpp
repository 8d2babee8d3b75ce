#include "framework/core/file-dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/core/file-regularfile.h"
#include "framework/core/file-replace.h"
#include "framework/core/file-walk.h"
#include "framework/core/hash.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

SYS_List_p mounted = nullptr;  // SYS_DirPack_t records, the most recently mounted first
char refusal[1200];            // why the last mount of a folder failed; empty when it did not

void hook(const char* name, int32_t moment) {
    if (sys_dir_open_hook) sys_dir_open_hook(name, moment);
}

// Grows a tracked array to hold at least need elements, by half again; false when it cannot, or
// when it would pass 2 GiB.
template <class T>
bool reserve(T*& array, int32_t& capacity, int64_t need) {
    if (need <= capacity) return true;
    int64_t grown = std::max<int64_t>(need, std::max<int64_t>(16, capacity + capacity / 2));
    const int64_t most = INT32_MAX / static_cast<int64_t>(sizeof(T));
    if (need > most) return false;
    grown = std::min(grown, most);
    if (!SYS_MEM_REALLOC(array, static_cast<int32_t>(grown * static_cast<int64_t>(sizeof(T))),
                         "SYS_FileMapDir"))
        return false;
    capacity = static_cast<int32_t>(grown);
    return true;
}

// Keyed: the names come from the folder, and whoever puts files there must not be able to choose
// names that share a run of slots.
uint32_t hash_of(int32_t folder, std::string_view name) {
    return static_cast<uint32_t>(sys_hash(static_cast<uint32_t>(folder), name.data(), name.size()));
}

// The index of the folder's entry of that own name, or -1.
int32_t find_entry(const SYS_DirPack_t* pack, int32_t folder, std::string_view name) {
    if (pack->slot_count == 0) return -1;
    const uint32_t mask = static_cast<uint32_t>(pack->slot_count) - 1;
    for (uint32_t at = hash_of(folder, name) & mask;; at = (at + 1) & mask) {
        int32_t slot = pack->slots[at];
        if (slot == 0) return -1;
        const SYS_DirEntry_t& e = pack->entries[slot - 1];
        if (e.folder == folder && std::string_view(pack->names + e.name) == name) return slot - 1;
    }
}

void put_slot(SYS_DirPack_t* pack, int32_t index) {
    const SYS_DirEntry_t& e = pack->entries[index];
    const uint32_t mask = static_cast<uint32_t>(pack->slot_count) - 1;
    uint32_t at = hash_of(e.folder, pack->names + e.name) & mask;
    while (pack->slots[at] != 0) at = (at + 1) & mask;
    pack->slots[at] = index + 1;
}

// Doubles the hash when it is half full; false when it cannot.
bool grow_slots(SYS_DirPack_t* pack) {
    if (static_cast<int64_t>(pack->entry_count + 1) * 2 <= pack->slot_count) return true;
    int64_t count = pack->slot_count ? static_cast<int64_t>(pack->slot_count) * 2 : 64;
    if (count * static_cast<int64_t>(sizeof(int32_t)) > INT32_MAX) return false;
    auto* slots = static_cast<int32_t*>(
        SYS_MemGet(static_cast<int32_t>(count * static_cast<int64_t>(sizeof(int32_t))), "SYS_FileMapDir"));
    if (!slots) return false;
    std::memset(slots, 0, static_cast<size_t>(count) * sizeof(int32_t));
    SYS_MEM_FREE(pack->slots);
    pack->slots = slots;
    pack->slot_count = static_cast<int32_t>(count);
    for (int32_t i = 0; i < pack->entry_count; ++i) put_slot(pack, i);
    return true;
}

// Adds the folder's entry of that own name: a file of that size (target -1) or a name of the
// folder target (size -1). The index of the entry, or -1 with code 5 when the record cannot
// take it.
int32_t add_entry(SYS_DirPack_t* pack, int32_t folder, std::string_view name, int32_t size, int32_t target) {
    int64_t names_need = static_cast<int64_t>(pack->names_size) + static_cast<int64_t>(name.size()) + 1;
    if (!reserve(pack->entries, pack->entry_capacity, static_cast<int64_t>(pack->entry_count) + 1) ||
        !reserve(pack->names, pack->names_capacity, names_need) || !grow_slots(pack))
        return sys_fail(ERR_NO_MEMORY);
    std::memcpy(pack->names + pack->names_size, name.data(), name.size());
    pack->names[pack->names_size + static_cast<int32_t>(name.size())] = '\0';
    int32_t index = pack->entry_count++;
    pack->entries[index] = {folder, pack->names_size, size, target};
    pack->names_size = static_cast<int32_t>(names_need);
    put_slot(pack, index);
    if (target < 0) ++pack->count;
    return index;
}

// A new folder, named name in the folder parent; its number, or -1 with code 5.
int32_t add_folder(SYS_DirPack_t* pack, int32_t parent, std::string_view name) {
    if (pack->folder_count == INT32_MAX) return sys_fail(ERR_NO_MEMORY);
    int32_t folder = pack->folder_count;
    if (add_entry(pack, parent, name, -1, folder) < 0) return -1;
    ++pack->folder_count;
    return folder;
}

// The folder that the root-led path names by the record's folders, made when missing; -1 when a
// part is a file, or with code 5.
int32_t folder_at(SYS_DirPack_t* pack, std::string_view path) {
    if (pack->folder_count == 0) pack->folder_count = 1;  // the root
    int32_t folder = 0;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty()) continue;
        int32_t found = find_entry(pack, folder, part);
        if (found >= 0 && pack->entries[found].target < 0) return sys_fail(ERR_INVALID_ARGUMENT);
        folder = found >= 0 ? pack->entries[found].target : add_folder(pack, folder, part);
        if (folder < 0) return -1;
    }
    return folder;
}

// Whether a failure is a want of descriptors or memory, which fails the mount: leaving out what
// could not be opened then would report a mount with missing files as a success.
bool exhausted(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// Where and why the mount's walk could not go on, and the mount's code for it: 5 when
// descriptors or memory ran out, 1 when a folder moved away while the walk was inside it.
struct WalkStop {
    std::string place;
    std::string why;
    int32_t code = 0;
    int32_t at(const std::string& where, const char* reason, int error) {
        place = where;
        why = reason;
        code = exhausted(error) ? ERR_NO_MEMORY : ERR_NO_FILE;
        return -1;
    }
};

// A name below the mounted folder that cannot be looked at or opened is left out of the listing;
// the log says which and why.
void left_out(const SYS_DirPack_t* pack, const std::string& path, int error) {
    SYS_LogLevel(2 * sys_log_switch.file, "[file-dir][%s:%d:%s()] left out %s/%s: %s\n", SYS_HERE, pack->root,
                 path.c_str(), std::strerror(error));
}

// Closes fd, keeping errno; -1.
int drop(int fd) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
}

// What the name in the open folder leads to, opened as an O_PATH descriptor, with st of that
// descriptor; below tells whether it lies below the root, judged on what was opened. A link is
// followed to be judged. What the climbs found on either side of the root (by identity) is kept in
// found, so that each folder is climbed through once, however many names lead into it.
int look_at(int folder, const std::string& name, const SysRoot& root, SysFoldersBelow& found, struct stat& st,
            bool& below) {
    int entry = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return -1;
    below = fstat(entry, &st) == 0;
    if (below && !S_ISLNK(st.st_mode)) {
        // A name that is no link lies where its folder lies, a folder (or a mount's root) too.
        int judged = sys_fd_lies_under(folder, root, &found);
        below = judged == 1;
        return judged < 0 && exhausted(errno) ? drop(entry) : entry;
    }
    close(entry);
    if (!below) return -1;
    entry = openat(folder, name.c_str(), O_PATH | O_CLOEXEC);
    if (entry < 0) return -1;
    int judged = fstat(entry, &st) == 0 ? sys_entry_lies_under(folder, name.c_str(), entry, root, &found) : 0;
    below = judged == 1;
    return judged < 0 && exhausted(errno) ? drop(entry) : entry;
}

// Whether the open folder lies below the root still.
bool still_below(int folder, const SysRoot& root, SysFoldersBelow& found) {
    return sys_fd_lies_under(folder, root, &found) == 1;
}

// Lists the regular files below the open folder (an O_PATH descriptor found below the root)
// into the record under the folder at prefix, to any depth. Every name is opened relative to its
// folder and judged on what was opened: a symbolic link is followed only to what lies below the
// root, and a subfolder is listed through the descriptor that was judged. Each folder (by device,
// inode and the mount it is met on, so that a folder bind-mounted at a second place is listed
// there too) is listed once: a name that leads to a folder met before, a loop back to
// a folder being listed among them, is an entry leading to where it is listed, so links between
// folders never multiply the listing and every name they make that passes no folder twice is
// still found. What cannot be opened is left out, and the log names it; a want of descriptors or
// memory stops the walk at its place.
int32_t walk_tree(SYS_DirPack_t* pack, int path_fd, const std::string& prefix, WalkStop& stop) {
    const SysRoot root = sys_dir_root(pack);
    SysFoldersBelow found;
    if (sys_fd_lies_under(path_fd, root, &found) != 1) return 0;  // without /proc nothing can be judged
    int first = openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = first < 0 ? errno : 0;
    SysFolderWalk::Key top{};
    if (!error) error = SysFolderWalk::key_of(first, top);
    SysFolderWalk walk;
    if (!error) {
        error = walk.enter(first, prefix);
        first = -1;
    }
    if (first >= 0) close(first);
    // The folder mounted (or mapped) must be read; one below it that cannot be is left out.
    if (error) return stop.at(prefix, std::strerror(error), error);
    try {
        // The record's folder of each folder the walk is inside of, and of every folder listed.
        std::vector<int32_t> inside{folder_at(pack, prefix)};
        if (inside.back() < 0)
            return SYS_GetError() == ERR_NO_MEMORY ? stop.at(prefix, "out of memory", ENOMEM) : 0;
        std::map<SysFolderWalk::Key, int32_t> listed{{top, inside.back()}};
        std::string name;
        std::string moved_out;  // the first folder found outside the root while it was listed
        while (walk.next(name)) {
            inside.resize(walk.depth());
            const int32_t here = inside.back();
            if (sys_dir_open_hook) hook(walk.path_of(name).c_str(), SYS_DIR_HOOK_LOOK);
            struct stat st {};
            bool below = false;
            int entry = look_at(walk.folder(), name, root, found, st, below);
            if (entry < 0) {
                if (exhausted(errno)) return stop.at(walk.path_of(name), std::strerror(errno), errno);
                left_out(pack, walk.path_of(name), errno);
                continue;
            }
            // Nothing judged outside is listed; when the folder itself has gone out of the root,
            // the mount fails once the walk is done, unless the walk names the folder it left.
            if (!below && moved_out.empty() && !still_below(walk.folder(), root, found))
                moved_out = walk.path();
            int32_t result = 0;
            if (below && S_ISREG(st.st_mode)) {
                result = add_entry(pack, here, name, static_cast<int32_t>(st.st_size), -1);
            } else if (!below || !S_ISDIR(st.st_mode)) {
                // left out: what lies outside, what is neither file nor folder
            } else if (SysFolderWalk::Key key{}; (error = SysFolderWalk::key_of(entry, key)) != 0) {
                left_out(pack, walk.path_of(name), error);
            } else if (auto met = listed.find(key); met != listed.end()) {
                result = add_entry(pack, here, name, -1, met->second);
            } else {
                if (sys_dir_open_hook) hook(walk.path_of(name).c_str(), SYS_DIR_HOOK_OPEN);
                int sub = openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                error = sub < 0 ? errno : walk.enter(sub, name);
                if (!error) {
                    // The walk is in the new folder now; its entry goes into the one above.
                    int32_t folder = add_folder(pack, here, name);
                    result = folder;
                    if (folder >= 0) {
                        inside.push_back(folder);
                        listed.emplace(key, folder);
                    }
                } else if (sub >= 0 || exhausted(error)) {
                    // A folder that cannot be opened is left out; one opened is listed whole.
                    close(entry);
                    return stop.at(walk.path_of(name), std::strerror(error), error);
                } else {
                    left_out(pack, walk.path_of(name), error);
                }
            }
            close(entry);
            if (result < 0) return stop.at(walk.path(), "out of memory", ENOMEM);
        }
        if (walk.failed()) return stop.at(walk.where(), walk.why().c_str(), walk.error());
        if (!moved_out.empty()) return stop.at(moved_out, "moved while the walk was inside it", 0);
    } catch (const std::bad_alloc&) {
        return stop.at(walk.path(), "out of memory", ENOMEM);
    }
    return 0;
}

// The walk of the tree; when it stops, the place is logged with the reason (once the walk's
// descriptors are closed, so the log can open its file) and the mount fails with the code.
int32_t map_tree(SYS_DirPack_t* pack, int path_fd, const std::string& prefix) {
    WalkStop stop;
    if (walk_tree(pack, path_fd, prefix, stop) == 0) return 0;
    if (!stop.code) return -1;
    std::string shown = stop.place.size() > 1000 ? stop.place.substr(0, 1000) + "..." : stop.place;
    SYS_LogLevel(2 * sys_log_switch.file, "[file-dir][%s:%d:%s()] cannot list %s/%s: %s\n", SYS_HERE,
                 pack->root, shown.c_str(), stop.why.c_str());
    if (shown.empty())
        std::snprintf(refusal, sizeof refusal, "%s", stop.why.c_str());
    else
        std::snprintf(refusal, sizeof refusal, "%s: %s", shown.c_str(), stop.why.c_str());
    return sys_fail(stop.code);
}

// The folders a name's way has passed, to cut loops: a few kept in place, more in a set.
class Passed {
public:
    // False when the folder was passed before.
    bool pass(int32_t folder) {
        if (std::find(few_, few_ + count_, folder) != few_ + count_) return false;
        if (count_ < kFew) {
            few_[count_++] = folder;
            return true;
        }
        return more_.insert(folder).second;
    }

private:
    static constexpr int kFew = 64;
    int32_t few_[kFew];
    int count_ = 0;
    std::unordered_set<int32_t> more_;
};

// Whether the directory lists the name: its parts, split at every slash, lead from the root
// folder by folder (through any link to a folder below the root, as on disk) to a file, and the
// way passes no folder twice (a loop is cut, as the walk cuts it).
bool lists(const SYS_DirPack_t* pack, const char* name) {
    std::string_view rest(name);
    int32_t folder = 0;
    try {
        Passed passed;
        for (;;) {
            size_t slash = rest.find('/');
            int32_t found = find_entry(pack, folder, rest.substr(0, slash));
            if (found < 0 || !passed.pass(folder)) return false;
            const SYS_DirEntry_t& e = pack->entries[found];
            if (slash == std::string_view::npos) return e.target < 0;
            if (e.target < 0) return false;
            folder = e.target;
            rest.remove_prefix(slash + 1);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The newest mounted directory that lists the name, or null.
const SYS_DirPack_t* listing_of(const char* name) {
    for (SYS_List_p node = mounted; node; node = node->next) {
        auto* pack = static_cast<const SYS_DirPack_t*>(node->data);
        if (lists(pack, name)) return pack;
    }
    return nullptr;
}

void release_pack(SYS_DirPack_t*& pack) {
    SYS_MEM_FREE(pack->entries);
    SYS_MEM_FREE(pack->names);
    SYS_MEM_FREE(pack->slots);
    SYS_MEM_FREE(pack->root);
    SYS_MEM_FREE(pack->real);
    SYS_MEM_FREE(pack);
}

// Takes the identity and the real path of the open root into the record unless it has them; a
// root deeper than the system names has none.
int32_t take_real_path(SYS_DirPack_t* pack, int root, const char* path) {
    if (pack->identified) return 0;
    if (sys_folder_id(root, pack->id) != 0) return sys_fail(ERR_NO_FILE);
    std::string real = sys_fd_real_path(root);
    if (real.empty() && errno != ENAMETOOLONG) {  // without /proc: nothing will be found below it anyway
        char* resolved = realpath(path, nullptr);
        if (!resolved) return sys_fail(ERR_NO_FILE);
        real = resolved;
        std::free(resolved);
    }
    pack->real = real.empty() ? nullptr : SYS_StrDup(real.c_str());
    if (!real.empty() && !pack->real) return sys_fail(ERR_NO_MEMORY);
    pack->identified = true;
    return 0;
}

// The root is opened once; the walk, and the root's identity and real path that everything
// served must lie below, come from that descriptor. What is not a folder is left to the pack handler.
int32_t dir_mount(const char* path) {
    refusal[0] = '\0';
    int root = path ? open(path, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (root < 0) return -1;
    for (SYS_List_p node = mounted; node; node = node->next)
        if (std::strcmp(static_cast<SYS_DirPack_t*>(node->data)->root, path) == 0) {
            close(root);
            return 0;
        }
    SYS_LogLevel(2 * sys_log_switch.file, "[file-dir][%s:%d:%s()] open new pack: %s\n", SYS_HERE, path);
    auto* pack = static_cast<SYS_DirPack_t*>(SYS_MemGet(sizeof(SYS_DirPack_t), "SYS_FilePackOpen_dir"));
    if (!pack) {
        close(root);
        return sys_fail(ERR_NO_MEMORY);
    }
    pack->root = SYS_StrDup(path);
    int32_t result = pack->root ? take_real_path(pack, root, path) : sys_fail(ERR_NO_MEMORY);
    if (result == 0) result = map_tree(pack, root, "");
    close(root);
    if (result != 0) {
        int32_t code = SYS_GetError();
        release_pack(pack);
        return sys_fail(code ? code : ERR_NO_MEMORY);
    }
    SYS_List_p head = SYS_ListAddFirst(mounted, pack);
    if (!head) {
        release_pack(pack);
        return sys_fail(ERR_NO_MEMORY);
    }
    mounted = head;
    return 0;
}

int32_t dir_exists(const char* path) {
    SYS_ClearError();
    return path && listing_of(path) ? 0 : -1;
}

// The folder of a root-led path too long for the system to open by its path, opened from the
// root one part at a time, as the mount's walk went down: a part that is no link lies below the
// root by the way to it; a link is followed only to a folder found below the root. -1 with errno
// set otherwise.
int open_long_folder(std::string_view folder_path, const SYS_DirPack_t* pack) {
    std::string_view root(pack->root);
    if (!folder_path.starts_with(root) || folder_path.size() <= root.size() ||
        folder_path[root.size()] != '/') {
        errno = ENAMETOOLONG;
        return -1;
    }
    const SysRoot root_of = sys_dir_root(pack);
    int folder = open(pack->root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0 && sys_fd_lies_under(folder, root_of) != 1) {
        close(folder);
        errno = EACCES;
        return -1;
    }
    std::string_view rest = folder_path.substr(root.size());
    while (folder >= 0 && !rest.empty()) {
        size_t slash = rest.find('/');
        std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        int next = openat(folder, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        int error = next < 0 ? errno : fstat(next, &st) != 0 ? errno : 0;
        if (!error && S_ISLNK(st.st_mode)) {
            close(next);
            next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            error = next < 0 ? errno : sys_fd_lies_under(next, root_of) == 1 ? 0 : EACCES;
        } else if (!error && !S_ISDIR(st.st_mode)) {
            error = ENOTDIR;
        }
        if (error && next >= 0) close(next);
        close(folder);
        folder = error ? -1 : next;
        errno = error;
    }
    return folder;
}

// The folder of a root-led path, opened and found below the root; base points at the path's
// last part. -1 with errno set otherwise.
int open_folder_below(const char* path, const SYS_DirPack_t* pack, const char*& base) {
    const char* slash = std::strrchr(path, '/');
    std::string folder_path = slash ? std::string(path, static_cast<size_t>(slash - path)) : ".";
    base = slash ? slash + 1 : path;
    int folder = open(folder_path.empty() ? "/" : folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 && errno == ENAMETOOLONG) return open_long_folder(folder_path, pack);
    if (folder < 0) return -1;
    if (sys_fd_lies_under(folder, sys_dir_root(pack)) != 1) {
        close(folder);
        errno = EACCES;
        return -1;
    }
    return folder;
}

// What the name base of the open folder (one found below the root) leads to, opened as an
// O_PATH descriptor: what is no link lies below the root with its folder; a link is followed and
// kept only when it leads below the root. st receives its kind and size. -1 with errno ENOENT
// when nothing is there, EACCES when it leads out of the root.
int find_below(int folder, const char* base, const SysRoot& root, struct stat& st) {
    int found = openat(folder, base, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) return -1;
    if (fstat(found, &st) == 0 && !S_ISLNK(st.st_mode)) return found;
    close(found);
    found = openat(folder, base, O_PATH | O_CLOEXEC);
    if (found < 0) return -1;
    if (fstat(found, &st) != 0 || sys_entry_lies_under(folder, base, found, root) != 1) {
        close(found);
        errno = EACCES;
        return -1;
    }
    return found;
}

// A listed name's open: the record that lists it and its root-led path as listed. The regular
// open turns backslashes into slashes; a listed name is a name on disk, backslashes and all, and
// so is the root's own path, so the open goes by this path rather than the converted one.
struct ListedOpen {
    const SYS_DirPack_t* pack;
    const char* path;
};

// Opens a root-led path for the open flags so that what is opened lies below the root's real
// path, as the opened descriptors show: the folder is opened and checked first; an existing file
// is found in it, checked, and opened for reading or writing through the descriptor it was
// checked on, and only a regular file is; a missing file is made in the folder, never through a
// link.
int open_below(const char* path, int32_t flags, void* context) {
    const auto* pack = static_cast<const ListedOpen*>(context)->pack;
    path = static_cast<const ListedOpen*>(context)->path;
    const SysRoot root = sys_dir_root(pack);
    const char* base = nullptr;
    int folder = open_folder_below(path, pack, base);
    if (folder < 0) return -1;
    hook(path, SYS_DIR_HOOK_LOOK);
    const bool writing = flags & (SYS_FILE_WRITE | SYS_FILE_APPEND);
    const int access = (flags & SYS_FILE_WRITE)    ? O_RDWR
                       : (flags & SYS_FILE_APPEND) ? O_WRONLY | O_APPEND
                                                   : O_RDONLY;
    int fd = -1, error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat seen {};
        int found = find_below(folder, base, root, seen);
        if (found >= 0) {
            if (!S_ISREG(seen.st_mode)) {
                fd = S_ISDIR(seen.st_mode) ? -1 : SYS_FILE_NOT_REGULAR;
                error = S_ISDIR(seen.st_mode) ? EISDIR : 0;
            } else {
                char link[64];
                std::snprintf(link, sizeof link, "/proc/self/fd/%d", found);
                fd = open(link, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                error = errno;
                struct stat opened {};
                if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev ||
                                opened.st_ino != seen.st_ino)) {
                    close(fd);
                    fd = -1;
                    error = EACCES;
                }
            }
            close(found);
            break;
        }
        error = errno;
        if (error != ENOENT || !writing) break;
        fd = openat(folder, base, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0666);
        error = errno;
        if (fd >= 0 || error != EEXIST) break;
    }
    close(folder);
    errno = error;
    return fd;
}

int32_t dir_open(SYS_File_p file) {
    char* real = SYS_FileFind(file->path);
    SYS_ClearError();
    SYS_LogLevel(2 * sys_log_switch.file, "[file-dir][%s:%d:%s()] [SYS_FileOpen_dir] open : %s -> %s\n",
                 SYS_HERE, file->path, real ? real : "(null)");
    if (!real) return sys_fail(ERR_NO_FILE);
    const SYS_DirPack_t* pack = listing_of(file->path);
    char* given = file->path;
    file->path = real;
    ListedOpen listed{pack, real};
    int32_t result = sys_file_open_reg_with(file, open_below, &listed);
    file->path = given;
    SYS_MEM_FREE(real);
    return result;
}

// The size of the regular file that the listed name leads to below the root, found as an open
// would find it; -1 for anything else, with code 6 for a size past the 32-bit result.
int32_t dir_size(const char* path) {
    const SYS_DirPack_t* pack = path ? listing_of(path) : nullptr;
    char* real = pack ? SYS_FileFind(path) : nullptr;
    if (!real) return -1;
    int32_t size = -1;
    const char* base = nullptr;
    int folder = open_folder_below(real, pack, base);
    if (folder >= 0) {
        hook(real, SYS_DIR_HOOK_LOOK);
        struct stat st {};
        int found = find_below(folder, base, sys_dir_root(pack), st);
        if (found >= 0) {
            if (S_ISREG(st.st_mode)) size = st.st_size <= INT32_MAX ? static_cast<int32_t>(st.st_size) : -2;
            close(found);
        }
        close(folder);
    }
    SYS_MEM_FREE(real);
    return size == -2 ? sys_fail(ERR_RANGE) : size;
}

}  // namespace

void (*sys_dir_open_hook)(const char* name, int32_t moment) = nullptr;

const char* sys_dir_refusal() { return refusal[0] ? refusal : nullptr; }

SYS_DirProbes_t sys_dir_probes(const SYS_DirPack_t* pack) {
    SYS_DirProbes_t probes{0, 0};
    if (!pack || pack->slot_count == 0) return probes;
    const uint32_t mask = static_cast<uint32_t>(pack->slot_count) - 1;
    for (int32_t i = 0; i < pack->entry_count; ++i) {
        const SYS_DirEntry_t& e = pack->entries[i];
        const uint32_t home = hash_of(e.folder, pack->names + e.name) & mask;
        uint32_t at = home;
        while (pack->slots[at] != i + 1) at = (at + 1) & mask;
        probes.total += ((at - home) & mask) + 1;
    }
    // Runs of taken slots; one may wrap from the end of the slots to their start.
    int32_t run = 0;
    for (int64_t at = 0; at < 2 * static_cast<int64_t>(pack->slot_count); ++at) {
        run = pack->slots[at & mask] != 0 ? run + 1 : 0;
        probes.longest = std::max(probes.longest, std::min(run, pack->slot_count));
    }
    return probes;
}

const SYS_DirPack_t* sys_dir_listing(const char* name) { return name ? listing_of(name) : nullptr; }

SysRoot sys_dir_root(const SYS_DirPack_t* pack) { return {pack->id, pack->real}; }

bool sys_dir_present(const char* name) {
    if (!name) return false;
    for (SYS_List_p node = mounted; node; node = node->next) {
        auto* pack = static_cast<const SYS_DirPack_t*>(node->data);
        if (lists(pack, name)) return true;
        std::string real = std::string(pack->root) + "/" + name;
        const char* base = nullptr;
        int folder = open_folder_below(real.c_str(), pack, base);
        if (folder < 0) continue;
        bool present = sys_present_at(folder, base);
        close(folder);
        if (present) return true;
    }
    return false;
}

char* SYS_FileFind(const char* name) {
    const SYS_DirPack_t* pack = name ? listing_of(name) : nullptr;
    if (!pack) return nullptr;
    size_t bytes = std::strlen(pack->root) + std::strlen(name) + 2;
    auto* real = static_cast<char*>(SYS_MemGet(static_cast<int32_t>(bytes), "SYS_FileFind"));
    if (real) std::snprintf(real, bytes, "%s/%s", pack->root, name);
    return real;
}

// The directory is opened and must lie below the root, whose identity and real path are taken
// from the opened root when the record has none yet.
int32_t SYS_FileMapDir(const char* root, const char* directory, SYS_DirPack_t* pack) {
    if (!root || !directory || !pack) return sys_fail(ERR_INVALID_ARGUMENT);
    std::string_view below(directory);
    if (!below.starts_with(root)) return sys_fail(ERR_INVALID_ARGUMENT);
    below.remove_prefix(std::strlen(root));
    if (!below.empty() && below.front() != '/') return sys_fail(ERR_INVALID_ARGUMENT);
    while (below.starts_with('/')) below.remove_prefix(1);
    int root_fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return sys_fail(ERR_NO_FILE);
    int32_t result = take_real_path(pack, root_fd, root);
    close(root_fd);
    if (result != 0) return -1;
    int folder = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
    result = map_tree(pack, folder, std::string(below));
    close(folder);
    return result;
}

const SYS_FileHandler_t SYS_DirPackHandler = {
    "Dir pack handler", dir_mount,      dir_open,        sys_stdio_seek, sys_stdio_read,
    sys_stdio_gets,     sys_stdio_puts, sys_stdio_write, sys_stdio_eof,  sys_stdio_tell,
    sys_stdio_close,    dir_exists,     dir_size,
};
