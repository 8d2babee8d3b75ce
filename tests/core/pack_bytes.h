// Byte builders shared by the compressed-block and pack tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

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

// One catalog record: stored size, data offset, flags, name length (the name's own when
// negative) and the name.
inline std::string pack_record(uint32_t stored, uint32_t offset, uint8_t flags, const std::string& name,
                               int name_length = -1) {
    auto length = static_cast<uint16_t>(name_length < 0 ? name.size() : name_length);
    return u32(stored) + u32(offset) + std::string(1, static_cast<char>(flags)) +
           std::string(1, static_cast<char>(length)) + std::string(1, static_cast<char>(length >> 8)) + name;
}

}  // namespace vxtest
