// The VMPK layout on bytes: the 12-byte header and the records of the unpacked catalog, each
// checked against the pack file's size before anyone uses it.
#pragma once
#include <cstdint>

constexpr int32_t SYS_PACK_HEADER_SIZE = 12;
constexpr int32_t SYS_PACK_RECORD_SIZE = 11;  // without the name
constexpr uint8_t SYS_PACK_FLAG_Z = 0x01;     // the entry's data is a compressed block

struct SYS_PackHeader_t {
    uint32_t count;    // number of entries
    uint32_t catalog;  // offset of the catalog's block from the start of the file
};

// One catalog record; the name points into the catalog and is not zero-terminated.
struct SYS_PackRecord_t {
    uint32_t stored;  // bytes of the entry's data in the file
    uint32_t offset;  // of the data from the start of the file
    uint8_t flags;
    uint16_t name_length;
    const char* name;
};

// Reads the header from the first length bytes of a file of file_size bytes: 0, or -1 with
// code 12 when the magic is wrong or the catalog cannot lie inside the file. *why names the
// fault for the log.
int32_t sys_pack_read_header(const void* bytes, int64_t length, int64_t file_size, SYS_PackHeader_t* header,
                             const char** why);

// Walks an unpacked catalog that must hold exactly count records, each with its data inside a
// file of file_size bytes, and hands every record to visit (when not null) in order; a visit
// that returns non-zero stops the walk with that result. -1 with code 12 and *why set when the
// records do not fit. With a null visit it only checks, so a caller can check before it
// allocates.
int32_t sys_pack_walk_catalog(const void* catalog, int32_t length, uint32_t count, int64_t file_size,
                              int32_t (*visit)(void* context, const SYS_PackRecord_t* record), void* context,
                              const char** why);
