#include "framework/core/file-dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "framework/core/file-regularfile.h"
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

const char* name_below_root(const char* path, const char* root) {
    size_t length = std::strlen(root);
    return std::strlen(path) > length ? path + length + 1 : path + std::strlen(path);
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

int32_t map_dir(const char* root, const char* directory, SYS_DirPack_t* pack, const Ancestor* chain) {
    struct stat self {};
    if (stat(directory, &self) != 0) return 0;
    const Ancestor here{self.st_dev, self.st_ino, chain};
    char pattern[4096];
    int n = std::snprintf(pattern, sizeof pattern, "%s/*", directory);
    if (n < 0 || n >= static_cast<int>(sizeof pattern)) return 0;  // too deep to list
    SYS_Glob_p listing = nullptr;
    if (SYS_Glob(pattern, &listing) != 0) return -1;
    int32_t result = 0;
    for (int32_t i = 0; i < listing->count && result == 0; ++i) {
        const char* path = listing->paths[i];
        struct stat st {};
        if (stat(path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!is_ancestor(&here, st)) result = map_dir(root, path, pack, &here);
        } else if (S_ISREG(st.st_mode)) {
            result = add_entry(pack, name_below_root(path, root), static_cast<int32_t>(st.st_size));
        }
    }
    int32_t code = SYS_GetError();
    SYS_GlobFree(&listing);
    if (result != 0) return sys_fail(code);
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

int32_t dir_open(SYS_File_p file) {
    char* real = SYS_FileFind(file->path);
    SYS_ClearError();
    SYS_LogLevel(2 * sys_log_switch.file, "[file-dir][%s:%d:%s()] [SYS_FileOpen_dir] open : %s -> %s\n",
                 SYS_HERE, file->path, real ? real : "(null)");
    if (!real) return sys_fail(ERR_NO_FILE);
    char* given = file->path;
    file->path = real;
    int32_t result = SYS_FileOpen_reg(file);
    file->path = given;
    SYS_MEM_FREE(real);
    return result;
}

int32_t dir_size(const char* path) {
    char* real = path ? SYS_FileFind(path) : nullptr;
    if (!real) return -1;
    struct stat st {};
    int32_t size = stat(real, &st) == 0 ? static_cast<int32_t>(st.st_size) : -1;
    SYS_MEM_FREE(real);
    return size;
}

}  // namespace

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
    return map_dir(root, directory, pack, nullptr);
}

const SYS_FileHandler_t SYS_DirPackHandler = {
    "Dir pack handler", dir_mount,      dir_open,        sys_stdio_seek, sys_stdio_read,
    sys_stdio_gets,     sys_stdio_puts, sys_stdio_write, sys_stdio_eof,  sys_stdio_tell,
    sys_stdio_close,    dir_exists,     dir_size,
};
