#include "framework/core/file-pack-catalog.h"

#include <cstring>

#include "framework/core/errors.h"

namespace {

// Bounds-checked little-endian reads over one buffer: a read past the end fails and leaves
// the position alone.
struct ByteReader {
    const unsigned char* data;
    int64_t length;
    int64_t at = 0;

    bool u8(uint8_t* v) {
        if (length - at < 1) return false;
        *v = data[at++];
        return true;
    }
    bool u16(uint16_t* v) {
        if (length - at < 2) return false;
        *v = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        at += 2;
        return true;
    }
    bool u32(uint32_t* v) {
        if (length - at < 4) return false;
        *v = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
             static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
        at += 4;
        return true;
    }
    bool skip(int64_t n, const unsigned char** start) {
        if (n < 0 || length - at < n) return false;
        *start = data + at;
        at += n;
        return true;
    }
};

int32_t refuse(const char** why, const char* text) {
    if (why) *why = text;
    return sys_fail(ERR_NOT_A_PACK);
}

}  // namespace

int32_t sys_pack_read_header(const void* bytes, int64_t length, int64_t file_size, SYS_PackHeader_t* header,
                             const char** why) {
    if (!bytes || length < SYS_PACK_HEADER_SIZE || std::memcmp(bytes, "VMPK", 4) != 0)
        return refuse(why, "no VMPK header");
    ByteReader r{static_cast<const unsigned char*>(bytes), length, 4};
    r.u32(&header->count);
    r.u32(&header->catalog);
    // The catalog's block needs at least its own header behind the offset.
    if (header->catalog < SYS_PACK_HEADER_SIZE || file_size - header->catalog < 12)
        return refuse(why, "catalog offset outside the file");
    return 0;
}

int32_t sys_pack_walk_catalog(const void* catalog, int32_t length, uint32_t count, int64_t file_size,
                              int32_t (*visit)(void* context, const SYS_PackRecord_t* record), void* context,
                              const char** why) {
    if (!catalog || length < 0) return refuse(why, "no catalog");
    if (count > static_cast<uint32_t>(length) / SYS_PACK_RECORD_SIZE)
        return refuse(why, "more entries than the catalog holds");
    ByteReader r{static_cast<const unsigned char*>(catalog), length};
    for (uint32_t i = 0; i < count; ++i) {
        SYS_PackRecord_t record{};
        const unsigned char* name = nullptr;
        if (!r.u32(&record.stored) || !r.u32(&record.offset) || !r.u8(&record.flags) ||
            !r.u16(&record.name_length) || !r.skip(record.name_length, &name))
            return refuse(why, "catalog record cut short");
        record.name = reinterpret_cast<const char*>(name);
        if (static_cast<int64_t>(record.offset) + record.stored > file_size)
            return refuse(why, "entry data outside the file");
        if (visit) {
            int32_t rc = visit(context, &record);
            if (rc) return rc;
        }
    }
    if (r.at != r.length) return refuse(why, "fewer entries than the catalog holds");
    return 0;
}
