// The pack handler: entries of mounted VMPK packs, read-only. Packs mounted later are searched
// first; an entry is read whole (and unpacked) into a buffer of its own at every open.
#pragma once
#include <cstdint>

#include "framework/core/file.h"

struct SYS_PackEntry_t {
    uint32_t stored;  // bytes of the entry in the file
    uint32_t size;    // unpacked size
    uint32_t offset;  // of the data from the start of the file
    uint8_t flags;    // SYS_PACK_FLAG_Z when the data is a compressed block
    char* name;       // tracked, zero-terminated
};

struct SYS_Pack_t {
    char* path;       // tracked copy of the pack's path
    SYS_File_p file;  // open for the life of the process
    int32_t count;
    SYS_PackEntry_t* entries;  // tracked array of count
};

extern const SYS_FileHandler_t SYS_PackHandler;

// The newest mounted pack with an entry of exactly this name, or null.
SYS_Pack_t* SYS_FilePackFind(const char* name);

// The bytes of an entry open through the pack handler, which they belong to until the file is
// closed: readers that want the whole entry use them where they lie. False for any other file.
bool sys_pack_file_bytes(SYS_File_p file, const uint8_t** data, int32_t* size);

// Releases every mounted pack and closes its file: for tests and the fuzz target only, since
// the program keeps its packs until it ends.
void sys_pack_unmount_all();

// Why the last mount that found a file refused it ("catalog does not unpack", ...); null when
// the last mount succeeded or found no file. A constant text.
const char* sys_pack_refusal();

// For tests: a hook the mount calls with the path between its check that the path names a
// regular file and its first read of it, so a test can put something else at that name there.
// Null (the default) calls nothing.
using SysPackMountHook = void (*)(void* context, const char* path);
void sys_pack_mount_set_hook(SysPackMountHook hook, void* context);
