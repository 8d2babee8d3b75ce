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
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/file-regularfile.h"
#include "framework/core/file-replace.h"
#include "framework/core/file-walk.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

SYS_List_p mounted = nullptr;  // SYS_DirPack_t records, the most recently mounted first

void hook(const char* name, int32_t moment) {
    if (sys_dir_open_hook) sys_dir_open_hook(name, moment);
}

int32_t add_entry(SYS_DirPack_t* pack, const char* name, int32_t size) {
    auto* entry = static_cast<SYS_DirEntry_t*>(SYS_MemGet(sizeof(SYS_DirEntry_t), "SYS_FileMapDir"));
    char* copy = SYS_StrDup(name);
    int32_t bytes = static_cast<int32_t>(sizeof(SYS_DirEntry_t*)) * (pack->count + 1);
    if (!entry || !copy || !SYS_MEM_REALLOC(pack->entries, bytes, "SYS_FileMapDir")) {
        SYS_MEM_FREE(entry);
        SYS_MEM_FREE(copy);
        return sys_fail(ERR_NO_MEMORY);
    }
    entry->name = copy;
    entry->size = size;
    pack->entries[pack->count++] = entry;
    return 0;
}

int32_t add_alias(SYS_DirPack_t* pack, const std::string& name, const std::string& target) {
    auto* alias = static_cast<SYS_DirAlias_t*>(SYS_MemGet(sizeof(SYS_DirAlias_t), "SYS_FileMapDir"));
    char* name_copy = SYS_StrDup(name.c_str());
    char* target_copy = SYS_StrDup(target.c_str());
    int32_t bytes = static_cast<int32_t>(sizeof(SYS_DirAlias_t*)) * (pack->alias_count + 1);
    if (!alias || !name_copy || !target_copy || !SYS_MEM_REALLOC(pack->aliases, bytes, "SYS_FileMapDir")) {
        SYS_MEM_FREE(alias);
        SYS_MEM_FREE(name_copy);
        SYS_MEM_FREE(target_copy);
        return sys_fail(ERR_NO_MEMORY);
    }
    alias->name = name_copy;
    alias->target = target_copy;
    pack->aliases[pack->alias_count++] = alias;
    return 0;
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

// What the name in the open folder leads to, opened as an O_PATH descriptor, with st of that
// descriptor; below tells whether it lies below the root's real path, judged by the real path
// of what was opened. A link is followed to be judged. A name that is no link and whose path is
// too long for the system to name lies below the root by the walk's way to it, from the root by
// descriptors. -1 with errno when nothing could be opened.
int look_at(int folder, const std::string& name, const char* real_root, struct stat& st, bool& below) {
    int entry = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) return -1;
    below = fstat(entry, &st) == 0;
    if (below && !S_ISLNK(st.st_mode)) {
        std::string real = sys_fd_real_path(entry);
        below = real.empty() ? errno == ENAMETOOLONG : sys_path_lies_under(real, real_root);
        return entry;
    }
    close(entry);
    if (!below) return -1;
    entry = openat(folder, name.c_str(), O_PATH | O_CLOEXEC);
    if (entry < 0) return -1;
    below = fstat(entry, &st) == 0 && sys_fd_lies_under(entry, real_root);
    return entry;
}

// Lists the regular files below the open folder (an O_PATH descriptor found below the root)
// into the record, names led by prefix, in byte order, each subfolder's files at its place, to
// any depth. Every name is opened relative to its folder and judged on what was opened: a
// symbolic link is followed only to what lies below the root's real path, never back to a
// folder being listed, and a subfolder is listed through the descriptor that was judged. Each
// folder is listed once: one met again under another name becomes an alias of the name it is
// listed under, so links between folders never multiply the listing. What cannot be opened is
// left out; a want of descriptors or memory stops the walk at its place.
int32_t walk_tree(SYS_DirPack_t* pack, int path_fd, const std::string& prefix, WalkStop& stop) {
    if (!sys_fd_lies_under(path_fd, pack->real)) return 0;  // without /proc nothing can be judged
    int first = openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = first < 0 ? errno : 0;
    SysFolderWalk walk;
    if (!error) error = walk.enter(first, prefix);
    if (exhausted(error)) return stop.at(prefix, std::strerror(error), error);
    if (error) return 0;  // a folder that cannot be read lists nothing
    try {
        std::string name;
        while (walk.next(name)) {
            std::string relative = walk.path_of(name);
            hook(relative.c_str(), SYS_DIR_HOOK_LOOK);
            struct stat st {};
            bool below = false;
            int entry = look_at(walk.folder(), name, pack->real, st, below);
            if (entry < 0) {
                if (exhausted(errno)) return stop.at(relative, std::strerror(errno), errno);
                continue;
            }
            int32_t result = 0;
            std::string listed;
            if (below && S_ISREG(st.st_mode)) {
                result = add_entry(pack, relative.c_str(), static_cast<int32_t>(st.st_size));
            } else if (!below || !S_ISDIR(st.st_mode) || walk.inside(st.st_dev, st.st_ino)) {
                // left out: what lies outside, what is neither file nor folder, a loop
            } else if (walk.entered_before(st.st_dev, st.st_ino, &listed)) {
                result = add_alias(pack, relative, listed);
            } else {
                hook(relative.c_str(), SYS_DIR_HOOK_OPEN);
                int sub = openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                error = sub < 0 ? errno : walk.enter(sub, name);
                // A folder that cannot be opened is left out; one opened is listed whole.
                if (error && (sub >= 0 || exhausted(error)))
                    result = stop.at(relative, std::strerror(error), error);
            }
            close(entry);
            if (result != 0) return -1;
        }
    } catch (const std::bad_alloc&) {
        return stop.at(walk.path(), "out of memory", ENOMEM);
    }
    if (walk.failed()) return stop.at(walk.where(), walk.why().c_str(), walk.error());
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
    return sys_fail(stop.code);
}

bool has_entry(const SYS_DirPack_t* pack, const char* name) {
    for (int32_t i = 0; i < pack->count; ++i)
        if (std::strcmp(pack->entries[i]->name, name) == 0) return true;
    return false;
}

// The alias that the name lies below, or null. Aliases are never below one another: the walk
// does not go into a folder it records as an alias.
const SYS_DirAlias_t* alias_above(const SYS_DirPack_t* pack, std::string_view name) {
    for (int32_t i = 0; i < pack->alias_count; ++i) {
        std::string_view alias(pack->aliases[i]->name);
        if (name.size() > alias.size() && name.starts_with(alias) && name[alias.size()] == '/')
            return pack->aliases[i];
    }
    return nullptr;
}

// Whether the directory lists the name exactly, or through its aliases: the part up to an alias
// is put back by the folder's listed path until a listed name comes out. Every turn uses up at
// least one part of what followed the alias, so the turns end.
bool lists(const SYS_DirPack_t* pack, const char* name) {
    if (has_entry(pack, name)) return true;
    if (pack->alias_count == 0) return false;
    try {
        std::string current(name);
        for (size_t turns = std::count(current.begin(), current.end(), '/'); turns > 0; --turns) {
            const SYS_DirAlias_t* alias = alias_above(pack, current);
            if (!alias) return false;
            std::string rest = current.substr(std::strlen(alias->name) + 1);
            current = *alias->target ? std::string(alias->target) + "/" + rest : rest;
            if (has_entry(pack, current.c_str())) return true;
        }
    } catch (const std::bad_alloc&) {
    }
    return false;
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
    for (int32_t i = 0; i < pack->count; ++i) {
        SYS_MEM_FREE(pack->entries[i]->name);
        SYS_MEM_FREE(pack->entries[i]);
    }
    SYS_MEM_FREE(pack->entries);
    for (int32_t i = 0; i < pack->alias_count; ++i) {
        SYS_MEM_FREE(pack->aliases[i]->name);
        SYS_MEM_FREE(pack->aliases[i]->target);
        SYS_MEM_FREE(pack->aliases[i]);
    }
    SYS_MEM_FREE(pack->aliases);
    SYS_MEM_FREE(pack->root);
    SYS_MEM_FREE(pack->real);
    SYS_MEM_FREE(pack);
}

// Takes the real path of the open root into the record unless it has one.
int32_t take_real_path(SYS_DirPack_t* pack, int root, const char* path) {
    if (pack->real) return 0;
    std::string real = sys_fd_real_path(root);
    if (real.empty()) {  // without /proc: nothing will be found below it anyway
        char* resolved = realpath(path, nullptr);
        if (!resolved) return sys_fail(ERR_NO_FILE);
        real = resolved;
        std::free(resolved);
    }
    pack->real = SYS_StrDup(real.c_str());
    return pack->real ? 0 : sys_fail(ERR_NO_MEMORY);
}

// The root is opened once; the walk, and the real path that everything served must lie below,
// come from that descriptor. What is not a folder is left to the pack handler.
int32_t dir_mount(const char* path) {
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
// root by the way to it; a link is followed only to a folder that the system names below the
// root. -1 with errno set otherwise.
int open_long_folder(std::string_view folder_path, const SYS_DirPack_t* pack) {
    std::string_view root(pack->root);
    if (!folder_path.starts_with(root) || folder_path.size() <= root.size() ||
        folder_path[root.size()] != '/') {
        errno = ENAMETOOLONG;
        return -1;
    }
    int folder = open(pack->root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0 && !sys_fd_lies_under(folder, pack->real)) {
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
            error = next < 0 ? errno : sys_fd_lies_under(next, pack->real) ? 0 : EACCES;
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
    if (!sys_fd_lies_under(folder, pack->real)) {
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
int find_below(int folder, const char* base, const char* real_root, struct stat& st) {
    int found = openat(folder, base, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) return -1;
    if (fstat(found, &st) == 0 && !S_ISLNK(st.st_mode)) return found;
    close(found);
    found = openat(folder, base, O_PATH | O_CLOEXEC);
    if (found < 0) return -1;
    if (fstat(found, &st) != 0 || !sys_fd_lies_under(found, real_root)) {
        close(found);
        errno = EACCES;
        return -1;
    }
    return found;
}

// Opens a root-led path for the open flags so that what is opened lies below the root's real
// path, as the opened descriptors show: the folder is opened and checked first; an existing file
// is found in it, checked, and opened for reading or writing through the descriptor it was
// checked on, and only a regular file is; a missing file is made in the folder, never through a
// link.
int open_below(const char* path, int32_t flags, void* context) {
    const auto* pack = static_cast<const SYS_DirPack_t*>(context);
    const char* real_root = pack->real;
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
        int found = find_below(folder, base, real_root, seen);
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
    int32_t result = sys_file_open_reg_with(file, open_below, const_cast<SYS_DirPack_t*>(pack));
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
        int found = find_below(folder, base, pack->real, st);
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

const char* sys_dir_real_root(const char* name) {
    const SYS_DirPack_t* pack = name ? listing_of(name) : nullptr;
    return pack ? pack->real : nullptr;
}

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

// The directory is opened and must lie below the root's real path, which is taken from the
// opened root when the record has none yet.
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
