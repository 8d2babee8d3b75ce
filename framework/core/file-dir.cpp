#include "framework/core/file-dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/file-regularfile.h"
#include "framework/core/file-replace.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

SYS_List_p mounted = nullptr;  // SYS_DirPack_t records, the most recently mounted first

// The directories being listed, innermost first, so a symbolic link back to one of them is
// not followed again.
struct Ancestor {
    dev_t device;
    ino_t inode;
    const Ancestor* parent;
};

bool is_ancestor(const Ancestor* chain, const struct stat& st) {
    for (; chain; chain = chain->parent)
        if (chain->device == st.st_dev && chain->inode == st.st_ino) return true;
    return false;
}

// The real path, or "" when it cannot be resolved.
std::string real_path(const char* path) {
    char* real = realpath(path, nullptr);
    if (!real) return {};
    std::string text(real);
    std::free(real);
    return text;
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

// Lists the directory's regular files into the record, names led by prefix, in byte order,
// each subdirectory at its place. Names beginning with a dot are skipped. A symbolic link is
// followed only to what lies below the root's real path, and never back to a directory being
// listed; what cannot be read is skipped.
int32_t map_dir(SYS_DirPack_t* pack, const std::string& directory, const std::string& prefix,
                const Ancestor* chain) {
    DIR* dir = opendir(directory.c_str());
    if (!dir) return 0;
    struct stat self {};
    if (fstat(dirfd(dir), &self) != 0) {
        closedir(dir);
        return 0;
    }
    const Ancestor here{self.st_dev, self.st_ino, chain};
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = directory + "/" + name;
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode) &&
            (stat(path.c_str(), &st) != 0 || !sys_path_lies_under(real_path(path.c_str()), pack->real)))
            continue;
        int32_t result = 0;
        if (S_ISDIR(st.st_mode)) {
            if (!is_ancestor(&here, st)) result = map_dir(pack, path, relative, &here);
        } else if (S_ISREG(st.st_mode)) {
            result = add_entry(pack, relative.c_str(), static_cast<int32_t>(st.st_size));
        }
        if (result != 0) return -1;
    }
    return 0;
}

// The newest mounted directory that lists the name exactly, or null.
const SYS_DirPack_t* listing_of(const char* name) {
    for (SYS_List_p node = mounted; node; node = node->next) {
        auto* pack = static_cast<const SYS_DirPack_t*>(node->data);
        for (int32_t i = 0; i < pack->count; ++i)
            if (std::strcmp(pack->entries[i]->name, name) == 0) return pack;
    }
    return nullptr;
}

void release_pack(SYS_DirPack_t*& pack) {
    for (int32_t i = 0; i < pack->count; ++i) {
        SYS_MEM_FREE(pack->entries[i]->name);
        SYS_MEM_FREE(pack->entries[i]);
    }
    SYS_MEM_FREE(pack->entries);
    SYS_MEM_FREE(pack->root);
    SYS_MEM_FREE(pack->real);
    SYS_MEM_FREE(pack);
}

int32_t dir_mount(const char* path) {
    struct stat st {};
    if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    for (SYS_List_p node = mounted; node; node = node->next)
        if (std::strcmp(static_cast<SYS_DirPack_t*>(node->data)->root, path) == 0) return 0;
    SYS_LogLevel(2 * sys_log_switch.file, "[file-dir][%s:%d:%s()] open new pack: %s\n", SYS_HERE, path);
    auto* pack = static_cast<SYS_DirPack_t*>(SYS_MemGet(sizeof(SYS_DirPack_t), "SYS_FilePackOpen_dir"));
    if (!pack) return sys_fail(ERR_NO_MEMORY);
    pack->root = SYS_StrDup(path);
    if (!pack->root || SYS_FileMapDir(pack->root, pack->root, pack) != 0) {
        int32_t code = pack->root ? SYS_GetError() : ERR_NO_MEMORY;
        release_pack(pack);
        return sys_fail(code);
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

// Whether a listed file still lies below its root's real path, so that a link put in its
// place after the mount does not lead out. A missing file is judged by its folder, where a
// write would create it.
bool still_inside(const char* name, const char* path) {
    const SYS_DirPack_t* pack = listing_of(name);
    std::string real = real_path(path);
    if (real.empty()) {
        const char* slash = std::strrchr(path, '/');
        real = real_path(std::string(path, slash ? static_cast<size_t>(slash - path) : 0).c_str());
        if (real.empty()) return true;  // nothing there: the regular open fails on its own
    }
    return pack && sys_path_lies_under(real, pack->real);
}

// Opens root/name for the open flags so that what is opened lies below the root's real path,
// as the opened descriptors show: the folder is opened and checked first, an existing file is
// looked up in it (after links), checked, and only then opened for reading or writing through
// the descriptor it was checked on; a missing file is made in the folder, never through a
// link. A write empties the file only once it has passed.
int open_below(const char* path, int32_t flags, void* context) {
    const char* real_root = static_cast<const char*>(context);
    const char* slash = std::strrchr(path, '/');
    std::string folder_path = slash ? std::string(path, static_cast<size_t>(slash - path)) : ".";
    const char* base = slash ? slash + 1 : path;
    int folder = open(folder_path.empty() ? "/" : folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    if (!sys_fd_lies_under(folder, real_root)) {
        close(folder);
        errno = EACCES;
        return -1;
    }
    const bool writing = flags & (SYS_FILE_WRITE | SYS_FILE_APPEND);
    const int access = (flags & SYS_FILE_WRITE)    ? O_RDWR
                       : (flags & SYS_FILE_APPEND) ? O_WRONLY | O_APPEND
                                                   : O_RDONLY;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        int found = openat(folder, base, O_PATH | O_CLOEXEC);
        if (found >= 0) {
            struct stat seen {
            }, opened{};
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", found);
            bool fits =
                fstat(found, &seen) == 0 && S_ISREG(seen.st_mode) && sys_fd_lies_under(found, real_root);
            fd = fits ? open(link, access | O_NOCTTY | O_CLOEXEC) : -1;
            int error = fits ? errno : EACCES;
            close(found);
            if (fd >= 0 &&
                (fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)) {
                close(fd);
                fd = -1;
                error = EACCES;
            }
            errno = error;
            break;
        }
        if (errno != ENOENT || !writing) break;
        fd = openat(folder, base, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    int error = errno;
    close(folder);
    if (fd >= 0 && (flags & SYS_FILE_WRITE) && ftruncate(fd, 0) != 0) {
        error = errno;
        close(fd);
        fd = -1;
    }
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
    int32_t result = sys_file_open_reg_with(file, open_below, pack->real);
    file->path = given;
    SYS_MEM_FREE(real);
    return result;
}

int32_t dir_size(const char* path) {
    char* real = path ? SYS_FileFind(path) : nullptr;
    if (!real) return -1;
    struct stat st {};
    bool found = still_inside(path, real) && stat(real, &st) == 0;
    int32_t size = found ? static_cast<int32_t>(st.st_size) : -1;
    SYS_MEM_FREE(real);
    return size;
}

}  // namespace

const char* sys_dir_real_root(const char* name) {
    const SYS_DirPack_t* pack = name ? listing_of(name) : nullptr;
    return pack ? pack->real : nullptr;
}

char* SYS_FileFind(const char* name) {
    const SYS_DirPack_t* pack = name ? listing_of(name) : nullptr;
    if (!pack) return nullptr;
    size_t bytes = std::strlen(pack->root) + std::strlen(name) + 2;
    auto* real = static_cast<char*>(SYS_MemGet(static_cast<int32_t>(bytes), "SYS_FileFind"));
    if (real) std::snprintf(real, bytes, "%s/%s", pack->root, name);
    return real;
}

int32_t SYS_FileMapDir(const char* root, const char* directory, SYS_DirPack_t* pack) {
    if (!root || !directory || !pack) return sys_fail(ERR_INVALID_ARGUMENT);
    std::string_view below(directory);
    if (!below.starts_with(root)) return sys_fail(ERR_INVALID_ARGUMENT);
    below.remove_prefix(std::strlen(root));
    if (!below.empty() && below.front() != '/') return sys_fail(ERR_INVALID_ARGUMENT);
    while (below.starts_with('/')) below.remove_prefix(1);
    if (!pack->real) {
        std::string real = real_path(root);
        if (real.empty()) return sys_fail(ERR_NO_FILE);
        pack->real = SYS_StrDup(real.c_str());
        if (!pack->real) return sys_fail(ERR_NO_MEMORY);
    }
    return map_dir(pack, directory, std::string(below), nullptr);
}

const SYS_FileHandler_t SYS_DirPackHandler = {
    "Dir pack handler", dir_mount,      dir_open,        sys_stdio_seek, sys_stdio_read,
    sys_stdio_gets,     sys_stdio_puts, sys_stdio_write, sys_stdio_eof,  sys_stdio_tell,
    sys_stdio_close,    dir_exists,     dir_size,
};
