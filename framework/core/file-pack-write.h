// Writes VMPK packs: the header, the entries' data in the given order from offset 12, each one
// stored as a compressed block only when that is smaller, and the catalog last as one block.
#pragma once
#include <cstdint>

struct SYS_PackItem_t {
    const char* name;  // relative path with "/", as the program asks for it
    const void* data;
    int32_t size;
};

// Writes count items to path, through a temporary file beside it that is renamed over it only
// when complete. 0, or -1 with code 10 (no items, a bad or repeated name), 5 or 8 (compression)
// or 9 (the file cannot be written, or path exists and is not a regular file; any earlier file
// at path is left as it was and no temporary file is left behind). A name is refused when it
// is empty, absolute, has a ".." part or is longer than 65535 bytes. When reason is given, it
// receives a short text of the fault.
int32_t SYS_PackWrite(const char* path, const SYS_PackItem_t* items, int32_t count, char* reason = nullptr,
                      int32_t reason_size = 0);

// Called for every name below the folder that is not packed, with a short text of why.
using SYS_PackSkip_f = void (*)(void* context, const char* name, const char* why);

// Packs every regular file below dir, named by its path relative to dir, in byte order of the
// names; names beginning with a dot are skipped, as the directory handler skips them. The walk
// goes by descriptors: each folder is opened in its parent's and each file in its folder, never
// through a link, and a file's bytes come from the descriptor its checks were made on. A
// symbolic link is packed only when what it opens is a regular file below the real path of the
// folder being packed; links to folders are not followed. What is left out (links out of the
// folder, links to folders, broken links, FIFOs, devices, sockets) is told to skipped, in byte
// order of the names. Every other fault the walk meets (a folder or file that cannot be opened,
// listed or read, a name longer than 65535 bytes, a folder moved away while the walk was inside
// it) fails the pack with the name and the reason: code 1 (10 for the name, 5 when memory runs
// out), and nothing is written. The walk goes to any depth with a bounded number of open
// descriptors. Codes of the writing as above.
int32_t SYS_PackWriteDir(const char* dir, const char* path, char* reason = nullptr, int32_t reason_size = 0,
                         SYS_PackSkip_f skipped = nullptr, void* context = nullptr);

// Moments of SYS_PackWriteDir's walk between a look at an entry and its use: the folder's
// listing named it and it is about to be looked at and opened; it was looked at without
// following a link (a file or a folder) and is about to be opened; or it passed its checks on
// the opened descriptor and is about to be read.
enum : int32_t { SYS_PACK_WALK_OPEN = 0, SYS_PACK_WALK_READ = 1, SYS_PACK_WALK_LOOKED = 2 };
using SysPackWalkHook = void (*)(void* context, const char* name, int32_t moment);
// For tests: a hook called at each moment with the entry's name, so a test can change the
// folder there. Null (the default) calls nothing.
void sys_pack_walk_set_hook(SysPackWalkHook hook, void* context);
