#include "framework/core/z.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

// Compression level for the next SYS_ZCompress.
int32_t z_level = 9;

// Deflate never expands data by more than this ratio; an announced size beyond it is a lie.
constexpr uint64_t kMaxRatio = 1032;
// Room for the zlib header and trailer around the shortest deflate data.
constexpr uint64_t kRatioSlack = 64;

uint32_t read_u32_le(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void write_u32_le(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Ends the deflate stream and releases the work buffer on every path out of SYS_ZCompress.
struct DeflateScope {
    z_stream stream{};
    bool started = false;
    unsigned char* work = nullptr;
    ~DeflateScope() {
        if (started) deflateEnd(&stream);
        SYS_MEM_FREE(work);
    }
};

}  // namespace

void SYS_ZSetLevel(uint32_t level) {
    SYS_ClearError();
    if (level > 9) {
        SYS_SetError(ERR_RANGE);
        return;
    }
    z_level = static_cast<int32_t>(level);
}

int32_t SYS_ZCompress(const void* data, int32_t length, void** block, int32_t* size) {
    SYS_ClearError();
    if (!data || length <= 0 || !block || !size) return sys_fail(ERR_INVALID_ARGUMENT);
    // 0.1 % and 12 bytes more than the input: room for deflate's stored blocks.
    int64_t capacity = static_cast<int64_t>(std::nearbyint(static_cast<float>(length) * 1.001f)) + 12;
    if (capacity > INT32_MAX - SYS_Z_HEADER_SIZE) return sys_fail(ERR_NO_MEMORY);
    DeflateScope scope;
    scope.work = static_cast<unsigned char*>(SYS_MemGet(static_cast<int32_t>(capacity), "z compress tmp"));
    if (!scope.work) return sys_fail(ERR_NO_MEMORY);
    z_stream& s = scope.stream;
    if (deflateInit2(&s, z_level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return sys_fail(ERR_COMPRESSION);
    scope.started = true;
    s.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    s.avail_in = static_cast<uInt>(length);
    s.next_out = scope.work;
    s.avail_out = static_cast<uInt>(capacity);
    int rc = Z_OK;
    while (s.avail_in > 0 && rc == Z_OK) rc = deflate(&s, Z_NO_FLUSH);
    // Only the end of the stream means every byte reached the buffer; a plain "ok" from the
    // finishing call would leave a truncated block.
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) return sys_fail(ERR_COMPRESSION);
    int32_t packed = static_cast<int32_t>(capacity - s.avail_out);
    auto* out = static_cast<unsigned char*>(SYS_MemGet(packed + SYS_Z_HEADER_SIZE, "z compress"));
    if (!out) return sys_fail(ERR_NO_MEMORY);
    write_u32_le(out, static_cast<uint32_t>(length));
    write_u32_le(out + 4, static_cast<uint32_t>(packed));
    write_u32_le(out + 8, static_cast<uint32_t>(crc32(0, scope.work, static_cast<uInt>(packed))));
    std::memcpy(out + SYS_Z_HEADER_SIZE, scope.work, static_cast<size_t>(packed));
    *block = out;
    *size = packed + SYS_Z_HEADER_SIZE;
    return 0;
}

int32_t sys_z_unpacked_size(const void* header, int64_t length) {
    if (!header || length < SYS_Z_HEADER_SIZE) return sys_fail(ERR_COMPRESSION);
    auto* h = static_cast<const unsigned char*>(header);
    uint64_t unpacked = read_u32_le(h);
    uint64_t packed = read_u32_le(h + 4);
    if (packed > static_cast<uint64_t>(length - SYS_Z_HEADER_SIZE)) return sys_fail(ERR_COMPRESSION);
    if (unpacked > SYS_Z_MAX_UNPACKED || unpacked > packed * kMaxRatio + kRatioSlack)
        return sys_fail(ERR_COMPRESSION);
    return static_cast<int32_t>(unpacked);
}

int32_t SYS_ZUncompress(const void* block, int32_t length, void** out, int32_t* size) {
    SYS_ClearError();
    if (!block || length < 0 || !out || !size) return sys_fail(ERR_INVALID_ARGUMENT);
    *out = nullptr;
    int32_t unpacked = sys_z_unpacked_size(block, length);
    if (unpacked < 0) return -1;
    auto* h = static_cast<const unsigned char*>(block);
    uint32_t packed = read_u32_le(h + 4);
    // A block of unpacked size 0 cannot be allocated, so it never unpacks.
    auto* dest = static_cast<unsigned char*>(SYS_MemGet(unpacked, "z uncompress"));
    if (!dest) return sys_fail(ERR_NO_MEMORY);
    *size = unpacked;
    z_stream s{};
    s.next_in = const_cast<Bytef*>(h + SYS_Z_HEADER_SIZE);
    s.avail_in = packed;
    s.next_out = dest;
    s.avail_out = static_cast<uInt>(unpacked);
    if (inflateInit(&s) != Z_OK) {
        SYS_MEM_FREE(dest);
        return sys_fail(ERR_COMPRESSION);
    }
    int rc = Z_OK;
    while (s.avail_in > 0) {
        rc = inflate(&s, Z_SYNC_FLUSH);
        if (rc != Z_OK) break;
    }
    inflateEnd(&s);
    // A stream that ends before filling the announced size would hand out a zero tail as data.
    if (rc != Z_STREAM_END || s.avail_out != 0) {
        SYS_MEM_FREE(dest);
        return sys_fail(ERR_COMPRESSION);
    }
    *out = dest;
    return 0;
}

int32_t SYS_ZCrc32(const void* data, int32_t length) {
    SYS_ClearError();
    if (!data || length <= 0) return sys_fail(ERR_INVALID_ARGUMENT);
    return static_cast<int32_t>(crc32(0, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

int32_t SYS_ZAdler32(const void* data, int32_t length) {
    SYS_ClearError();
    if (!data || length <= 0) return sys_fail(ERR_INVALID_ARGUMENT);
    return static_cast<int32_t>(adler32(1, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}
