// The directory handler: a mounted directory stands in for a pack. Mounting lists every
// regular file below it once; its names are then served from the disk.
#pragma once
#include <cstdint>

#include "framework/core/file-replace.h"
#include "framework/core/file.h"

// One name of a folder of a mounted directory, under its own name: a regular file, or a folder
// (the folder's own entry, or a link to a folder below the root). Each folder is listed once;
// every name that leads to it is an entry of the folder it stands in, so memory grows with the
// names a folder holds, not with their depth.
struct SYS_DirEntry_t {
    int32_t folder;  // the folder it stands in; 0 is the root
    int32_t name;    // offset of its own name, zero-terminated, in the record's names
    int32_t size;    // a file's size at mount time; -1 for a folder
    int32_t target;  // the folder a folder's name leads to; -1 for a file
};

struct SYS_DirPack_t {
    char* root;     // the directory path as given to the mount
    char* real;     // its real path at mount time, null when too long for the system to name
    SysFolderId id;   // the folder it opened: nothing outside it is served
    bool identified;  // id is known
    int32_t count;  // regular files found (through links as well)
    int32_t entry_count;
    int32_t entry_capacity;
    SYS_DirEntry_t* entries;  // tracked array of entry_capacity, grown by half again when full
    int32_t folder_count;     // folders listed, the root included
    int32_t names_size;
    int32_t names_capacity;
    char* names;         // every entry's own name, one after the other
    int32_t slot_count;  // a power of two, at least twice entry_count
    int32_t* slots;      // hash of (folder, own name): the entry's index + 1, 0 when free
};

extern const SYS_FileHandler_t SYS_DirPackHandler;

// A test's hook, null otherwise, so a test can swap what lies at a name at the moment given:
// SYS_DIR_HOOK_LOOK when the directory handler is about to look at what a name leads to (a name
// relative to the root in the mount's walk, the root-led path of a listed name afterwards, once
// its folder is open), SYS_DIR_HOOK_OPEN when the mount's walk has judged what a name leads to a
// folder to list and is about to open it.
enum : int32_t { SYS_DIR_HOOK_LOOK = 0, SYS_DIR_HOOK_OPEN = 1 };
extern void (*sys_dir_open_hook)(const char* name, int32_t moment);

// Why the last mount of a folder failed once it was found to be a folder (the reason, after the
// folder below the root where the listing stopped, if any); null when it did not fail so.
const char* sys_dir_refusal();

// How much finding the record's entries costs in its hash, a test's measure of how evenly the names
// spread: the slots that finding every entry once probes in all, and the longest run of taken
// slots, which is what finding a name that is not there probes at most.
struct SYS_DirProbes_t {
    int64_t total;
    int32_t longest;
};
SYS_DirProbes_t sys_dir_probes(const SYS_DirPack_t* pack);

// "root/name" of the newest mounted directory that lists the name exactly (a new tracked
// text), or null.
char* SYS_FileFind(const char* name);
// Whether something other than a folder lies at the name below a mounted directory's root: a
// listed file, or what the mount did not list (a FIFO, a device, a link leading nowhere or out
// of the root, a file made since).
bool sys_dir_present(const char* name);
// The newest mounted directory that lists the name, or null.
const SYS_DirPack_t* sys_dir_listing(const char* name);
// The root of a mounted directory, as the checks of what lies below it know it.
SysRoot sys_dir_root(const SYS_DirPack_t* pack);
// Lists the regular files below directory (root or a directory below it) into the record,
// names relative to root, to any depth, each folder once: a name that leads to a folder met
// before (through a link) is an entry that leads to where it is listed; the record's real path
// and identity are taken from root when the record has none yet. When the walk cannot go on, the
// folder and the reason are logged and -1 returned: code 5 when descriptors or memory ran out (or
// the record would pass 2 GiB), 1 when a folder moved away while it was being listed.
int32_t SYS_FileMapDir(const char* root, const char* directory, SYS_DirPack_t* pack);
