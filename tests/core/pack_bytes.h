// Byte builders shared by the compressed-block and pack tests.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "framework/core/mem.h"
#include "framework/core/z.h"

namespace vxtest {

inline std::string u32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Bytes that do not compress, the same for the same seed.
inline std::string noise(size_t n, unsigned seed = 5) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// The framework's compressed block of the data.
inline std::string z_block(const std::string& data) {
    void* b = nullptr;
    int32_t size = 0;
    EXPECT_EQ(SYS_ZCompress(data.data(), static_cast<int32_t>(data.size()), &b, &size), 0);
    std::string s(static_cast<char*>(b), static_cast<size_t>(size));
    SYS_MEM_FREE(b);
    return s;
}

// A block that announces the size of data but whose whole, well-formed stream gives only the
// first `kept` bytes of it.
inline std::string z_block_cut(const std::string& data, size_t kept) {
    uLongf length = compressBound(kept);
    std::string stream(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                        reinterpret_cast<const Bytef*>(data.data()), kept, 9),
              Z_OK);
    stream.resize(length);
    auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stream.data()), length));
    return u32(static_cast<uint32_t>(data.size())) + u32(static_cast<uint32_t>(length)) + u32(crc) + stream;
}

// Blocks of data whose streams end short of the announced size.
struct ShortBlock {
    const char* what;
    std::string block;
};
inline std::vector<ShortBlock> short_z_blocks(const std::string& data) {
    return {{"empty stream", z_block_cut(data, 0)},
            {"a tenth", z_block_cut(data, data.size() / 10)},
            {"one byte short", z_block_cut(data, data.size() - 1)}};
}

// One catalog record: stored size, data offset, flags, name length (the name's own when
// negative) and the name.
inline std::string pack_record(uint32_t stored, uint32_t offset, uint8_t flags, const std::string& name,
                               int name_length = -1) {
    auto length = static_cast<uint16_t>(name_length < 0 ? name.size() : name_length);
    return u32(stored) + u32(offset) + std::string(1, static_cast<char>(flags)) +
           std::string(1, static_cast<char>(length)) + std::string(1, static_cast<char>(length >> 8)) + name;
}

}  // namespace vxtest
