// The directory handler: a mounted directory stands in for a pack. Mounting lists every
// regular file below it once; its names are then served from the disk.
#pragma once
#include <cstdint>

#include "framework/core/file.h"

struct SYS_DirEntry_t {
    char* name;    // path relative to the root, without the root and its slash
    int32_t size;  // size at mount time
};

// A name that leads to a folder listed under another name (a link to a folder inside the root):
// the folder is listed once, and a name below the alias is looked up below the target instead.
struct SYS_DirAlias_t {
    char* name;    // the alias, relative to the root
    char* target;  // the path the folder is listed under, relative to the root
};

struct SYS_DirPack_t {
    char* root;  // the directory path as given to the mount
    char* real;  // its real path at mount time: nothing outside it is served
    int32_t count;
    SYS_DirEntry_t** entries;
    int32_t alias_count;
    SYS_DirAlias_t** aliases;
};

extern const SYS_FileHandler_t SYS_DirPackHandler;

// A test's hook, null otherwise, so a test can swap what lies at a name at the moment given:
// SYS_DIR_HOOK_LOOK when the directory handler is about to look at what a name leads to (a name
// relative to the root in the mount's walk, the root-led path of a listed name afterwards, once
// its folder is open), SYS_DIR_HOOK_OPEN when the mount's walk has judged what a name leads to a
// folder to list and is about to open it.
enum : int32_t { SYS_DIR_HOOK_LOOK = 0, SYS_DIR_HOOK_OPEN = 1 };
extern void (*sys_dir_open_hook)(const char* name, int32_t moment);

// "root/name" of the newest mounted directory that lists the name exactly (a new tracked
// text), or null.
char* SYS_FileFind(const char* name);
// Whether something other than a folder lies at the name below a mounted directory's root: a
// listed file, or what the mount did not list (a FIFO, a device, a link leading nowhere or out
// of the root, a file made since).
bool sys_dir_present(const char* name);
// The real path of the root of the newest mounted directory that lists the name, or null.
const char* sys_dir_real_root(const char* name);
// Lists the regular files below directory (root or a directory below it) into the record,
// names relative to root, to any depth, each folder once: a folder met again (through a link) is
// recorded as an alias of the name it was listed under; the record's real path is resolved from
// root when it is null. When the walk cannot go on, the folder and the reason are logged and -1
// returned: code 5 when descriptors or memory ran out, 1 when a folder moved away while it was
// being listed.
int32_t SYS_FileMapDir(const char* root, const char* directory, SYS_DirPack_t* pack);
