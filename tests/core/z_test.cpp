/*
 * Tests packing and unpacking of blocks against zlib itself. A block, as built here, is three
 * 4-byte fields (unpacked size, stream length, CRC-32 of the stream) followed by a zlib stream.
 * block_of builds blocks with chosen header values, and unpack wraps SYS_ZUncompress, recording
 * the return value, the error code, the size and whether the output pointer was cleared, then
 * freeing any output. Table tests cover compression levels, malformed headers, short and overlong
 * streams, argument errors and the two checksums, each checking that no tracked block is left.
 */
#include "framework/core/z.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/core/pack_bytes.h"

namespace {

using vxtest::noise;
using vxtest::u32;

// compress2 writes at level 9 into a buffer of compressBound bytes and reports the real length
// through size, which the resize then keeps.
std::string zlib_stream(const std::string& data) {
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              data.size(), 9);
    out.resize(size);
    return out;
}

// A block with an announced size of our choosing around a stream.
std::string block_of(uint32_t unpacked, const std::string& stream, uint32_t packed_field) {
    return u32(unpacked) + u32(packed_field) + u32(0) + stream;
}
std::string block_of(uint32_t unpacked, const std::string& stream) {
    // The usual case announces the real stream length.
    return block_of(unpacked, stream, static_cast<uint32_t>(stream.size()));
}

struct Unpacked {
    int32_t rc, code, size;
    std::string data;
    bool out_null;
};

Unpacked unpack(const std::string& block) {
    // Both outputs start as non-null, impossible values so the test can see whether a failing call
    // cleared them.
    void* out = reinterpret_cast<void*>(1);
    int32_t size = -7;
    Unpacked u{};
    u.rc = SYS_ZUncompress(block.data(), static_cast<int32_t>(block.size()), &out, &size);
    u.code = SYS_GetError();
    u.size = size;
    u.out_null = out == nullptr;
    // Output is copied and freed only when present, and SYS_MEM_FREE also clears the local
    // pointer.
    if (out) {
        u.data.assign(static_cast<char*>(out), static_cast<size_t>(size));
        SYS_MEM_FREE(out);
    }
    return u;
}

uint32_t field(const std::string& block, int at) {
    uint32_t v;
    // memcpy reads the field in host byte order and avoids an unaligned 4-byte load.
    std::memcpy(&v, block.data() + at, 4);
    return v;
}

TEST(Z, AbcBlockLayoutAndRoundTrip) {
    std::string block = vxtest::z_block("abc");
    ASSERT_GT(block.size(), 12u);
    EXPECT_EQ(field(block, 0), 3u);
    // The stream length equals the block size minus the 12-byte header.
    EXPECT_EQ(field(block, 4), block.size() - 12);
    EXPECT_EQ(field(block, 8), crc32(0, reinterpret_cast<const Bytef*>(block.data() + 12), block.size() - 12));
    Unpacked u = unpack(block);
    EXPECT_EQ(u.rc, 0);
    EXPECT_EQ(u.size, 3);
    EXPECT_EQ(u.data, "abc");
}

TEST(Z, RoundTripsAtEveryLevel) {
    // The inputs are one byte, incompressible noise, 1 MiB of zeros, and noise followed by more
    // noise, together exceeding any single small buffer.
    const std::string inputs[] = {"x", noise(100000), std::string(1 << 20, '\0'), noise(70000) + noise(70000)};
    int32_t live = sys_mem_live_count();
    for (uint32_t level : {0u, 1u, 9u}) {
        // The level is shared state that persists between calls, so the test restores level 9
        // afterwards.
        SYS_ZSetLevel(level);
        for (const auto& in : inputs) {
            std::string block = vxtest::z_block(in);
            Unpacked u = unpack(block);
            ASSERT_EQ(u.rc, 0) << level << " " << in.size();
            EXPECT_EQ(u.data, in);
        }
    }
    SYS_ZSetLevel(9);
    EXPECT_EQ(sys_mem_live_count(), live);
}

TEST(Z, LevelOutOfRangeKeepsTheOldLevel) {
    std::string text(10000, 'a');
    SYS_ZSetLevel(0);
    size_t stored = vxtest::z_block(text).size();
    // Level 10 is out of range, so the test expects ERR_RANGE and the unchanged block size at
    // level 0 to show that the old level was kept.
    SYS_ZSetLevel(10);
    EXPECT_EQ(SYS_GetError(), ERR_RANGE);
    EXPECT_EQ(vxtest::z_block(text).size(), stored);
    SYS_ZSetLevel(9);
    EXPECT_LT(vxtest::z_block(text).size(), stored);
}

TEST(Z, MalformedBlocksTable) {
    std::string hello = zlib_stream("hello world");
    std::string big = zlib_stream(std::string(5000, 'q'));
    std::string good = block_of(11, hello);
    std::string bad_crc = good;
    // Only the checksum field changes, and the first case expects unpacking to succeed anyway.
    bad_crc[8] ^= 0x5A;
    struct Case {
        const char* what;
        std::string block;
        int32_t rc, code;
    };
    // Every failing case expects ERR_COMPRESSION except an announced size of 0, which reports
    // ERR_NO_MEMORY.
    const Case cases[] = {
        {"changed crc still unpacks", bad_crc, 0, 0},
        {"stream longer than announced", block_of(10, hello), -1, ERR_COMPRESSION},
        {"unpacked size 0", block_of(0, hello), -1, ERR_NO_MEMORY},
        {"truncated stream", block_of(5000, big.substr(0, big.size() / 2)), -1, ERR_COMPRESSION},
        {"packed size past the block", block_of(11, hello, static_cast<uint32_t>(hello.size() + 1)), -1,
         ERR_COMPRESSION},
        {"shorter than a header", good.substr(0, 11), -1, ERR_COMPRESSION},
        {"empty", std::string(), -1, ERR_COMPRESSION},
        {"size beyond deflate's ratio", block_of(static_cast<uint32_t>(hello.size()) * 1032 + 65, hello), -1,
         ERR_COMPRESSION},
        {"size beyond the cap", block_of(SYS_Z_MAX_UNPACKED + 1, std::string(1100000, 'x')), -1,
         ERR_COMPRESSION},
        {"garbage stream", block_of(11, std::string(20, '\x7f')), -1, ERR_COMPRESSION},
        {"no stream at all", block_of(11, ""), -1, ERR_COMPRESSION},
    };
    int32_t live = sys_mem_live_count();
    for (const auto& c : cases) {
        Unpacked u = unpack(c.block);
        EXPECT_EQ(u.rc, c.rc) << c.what;
        EXPECT_EQ(u.code, c.code) << c.what;
        if (c.rc < 0) {
            // On any failure, the output pointer must have been reset from its sentinel to null.
            EXPECT_TRUE(u.out_null) << c.what;
        }
    }
    EXPECT_EQ(sys_mem_live_count(), live);
}

// A stream that ends before the announced size is refused like a broken one, never handed out
// with a zero tail; bytes after the end of a whole stream are ignored.
TEST(Z, StreamMustFillTheAnnouncedSize) {
    // The data is 10000 bytes: 4000 of noise followed by 6000 repeated bytes.
    const std::string data = noise(4000) + std::string(6000, 'z');
    struct Case {
        std::string what, block;
        int32_t rc, code;
    };
    // Exactly 10000 succeeds even with junk after the stream; 9999 gives the stream more data than
    // the announced size, and 10001 leaves the stream one byte short.
    std::vector<Case> cases = {
        {"whole", block_of(10000, zlib_stream(data)), 0, 0},
        {"whole with trailing bytes", block_of(10000, zlib_stream(data) + "junk"), 0, 0},
        {"one byte over", block_of(9999, zlib_stream(data)), -1, ERR_COMPRESSION},
        {"short with trailing bytes", block_of(10001, zlib_stream(data) + "junk"), -1, ERR_COMPRESSION},
    };
    // The helper adds further cut-short blocks, and every one of them must be refused.
    for (const auto& s : vxtest::short_z_blocks(data))
        cases.push_back({s.what, s.block, -1, ERR_COMPRESSION});
    int32_t live = sys_mem_live_count();
    for (const auto& c : cases) {
        Unpacked u = unpack(c.block);
        EXPECT_EQ(u.rc, c.rc) << c.what;
        EXPECT_EQ(u.code, c.code) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(u.data, data) << c.what;
        } else {
            EXPECT_TRUE(u.out_null) << c.what;
        }
    }
    EXPECT_EQ(sys_mem_live_count(), live);
}

TEST(Z, ArgumentsAndChecksums) {
    void* out = nullptr;
    int32_t size = 0;
    char byte = 1;
    std::string good = block_of(11, zlib_stream("hello world"));
    // Compressing is refused for a null source, a length of 0 or less, or a null output pointer.
    EXPECT_EQ(SYS_ZCompress(nullptr, 3, &out, &size), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    for (int32_t length : {0, -1}) {
        EXPECT_EQ(SYS_ZCompress(&byte, length, &out, &size), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(SYS_ZCompress(&byte, 1, nullptr, &size), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    // Unpacking is refused for a null block, a negative length or a null output pointer.
    EXPECT_EQ(SYS_ZUncompress(nullptr, 12, &out, &size), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_ZUncompress(good.data(), -1, &out, &size), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_ZUncompress(good.data(), static_cast<int32_t>(good.size()), nullptr, &size), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);

    // The checksums come back as int32_t, so they are cast to compare them with the known values
    // for "abc".
    EXPECT_EQ(static_cast<uint32_t>(SYS_ZCrc32("abc", 3)), 0x352441C2u);
    EXPECT_EQ(static_cast<uint32_t>(SYS_ZAdler32("abc", 3)), 0x024D0127u);
    EXPECT_EQ(SYS_ZCrc32(nullptr, 3), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    // A length of 0 is rejected with -1 rather than returning the checksum of nothing.
    EXPECT_EQ(SYS_ZAdler32("abc", 0), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

}  // namespace
