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
// names; names beginning with a dot are skipped, as the directory handler skips them. A
// symbolic link is packed only when it names a regular file below dir's real path; links to
// folders are not followed. What is left out (links out of the folder, links to folders,
// broken links, FIFOs, devices, sockets) is told to skipped, in byte order of the names. Codes
// as above, and 1 when dir cannot be read.
int32_t SYS_PackWriteDir(const char* dir, const char* path, char* reason = nullptr, int32_t reason_size = 0,
                         SYS_PackSkip_f skipped = nullptr, void* context = nullptr);
