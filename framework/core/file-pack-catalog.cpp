/*
 * Parses a VMPK pack's header and its unpacked catalog from raw bytes, refusing any record whose
 * data would fall outside the file. ByteReader steps through one buffer with little-endian reads,
 * and refuse stores the reason and sets the not-a-pack error. The catalog walk takes its expected
 * record count as a parameter.
 */
#include "framework/core/file-pack-catalog.h"

#include <cstring>

#include "framework/core/bytes.h"
#include "framework/core/errors.h"

namespace {

// Little-endian reads in order over one buffer: a read past the end fails and leaves the
// position alone.
struct ByteReader {
    byte_reader in;
    int64_t at = 0;

    template <class T>
    bool next(T* v, int64_t width, bool (byte_reader::*read)(int64_t, uint32_t*) const) {
        uint32_t x = 0;
        if (!(in.*read)(at, &x)) return false;
        *v = static_cast<T>(x);
        at += width;
        return true;
    }
    bool u8(uint8_t* v) { return next(v, 1, &byte_reader::u8); }
    bool u16(uint16_t* v) { return next(v, 2, &byte_reader::u16le); }
    bool u32(uint32_t* v) { return next(v, 4, &byte_reader::u32le); }
    bool skip(int64_t n, const unsigned char** start) {
        const uint8_t* p = in.bytes(at, n);
        if (!p) return false;
        *start = p;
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
    // Starts at 4, past the magic; since length is at least 12, both u32 reads below always
    // succeed.
    ByteReader r{byte_reader(static_cast<const uint8_t*>(bytes), length), 4};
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
    // Rejects absurd counts before looping: a 100-byte catalog can hold at most 9 records of 11
    // bytes, and dividing avoids the overflow a multiplication could cause.
    if (count > static_cast<uint32_t>(length) / SYS_PACK_RECORD_SIZE)
        return refuse(why, "more entries than the catalog holds");
    ByteReader r{byte_reader(static_cast<const uint8_t*>(catalog), length)};
    for (uint32_t i = 0; i < count; ++i) {
        SYS_PackRecord_t record{};
        const unsigned char* name = nullptr;
        if (!r.u32(&record.stored) || !r.u32(&record.offset) || !r.u8(&record.flags) ||
            !r.u16(&record.name_length) || !r.skip(record.name_length, &name))
            return refuse(why, "catalog record cut short");
        record.name = reinterpret_cast<const char*>(name);
        // Summed in 64 bits so two 32-bit values cannot wrap, e.g. offset 0xFFFFFFF0 plus 0x20
        // stored.
        if (static_cast<int64_t>(record.offset) + record.stored > file_size)
            return refuse(why, "entry data outside the file");
        if (visit) {
            int32_t rc = visit(context, &record);
            // Returned unchanged, not through refuse, so *why is left untouched.
            if (rc) return rc;
        }
    }
    // Leftover bytes mean the catalog holds more records than count, which is refused just like a
    // short one.
    if (r.at != r.in.size()) return refuse(why, "fewer entries than the catalog holds");
    return 0;
}
