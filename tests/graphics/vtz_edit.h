// Edits of a VTZ file as the loader's own writer made it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/core/pack_bytes.h"

namespace txtest {

// Whether level `level` of the file is stored as a compressed block (else raw).
inline bool vtz_level_packed(const std::string& vtz, int level) {
    size_t at = 14;
    for (int i = 0;; ++i) {
        int32_t length = 0;
        std::memcpy(&length, vtz.data() + at, 4);
        if (i == level) return length > 0;
        at += 4 + static_cast<size_t>(length < 0 ? -int64_t{length} : length);
    }
}

// The file with level `level` holding `extra` bytes after its blocks: a raw level gets them
// after its bytes, a compressed one is stored again as a block of its blocks and them.
inline std::string vtz_lengthen_level(const std::string& vtz, int level, const std::string& extra) {
    size_t at = 14;
    for (int i = 0;; ++i) {
        int32_t length = 0;
        std::memcpy(&length, vtz.data() + at, 4);
        size_t stored = static_cast<size_t>(length < 0 ? -int64_t{length} : length);
        if (i < level) {
            at += 4 + stored;
            continue;
        }
        std::string body = vtz.substr(at + 4, stored), record;
        if (length > 0) {
            void* unpacked = nullptr;
            int32_t size = 0;
            EXPECT_EQ(SYS_ZUncompress(body.data(), length, &unpacked, &size), 0);
            std::string blocks(static_cast<char*>(unpacked), static_cast<size_t>(size));
            SYS_MEM_FREE(unpacked);
            std::string packed = vxtest::z_block(blocks + extra);
            record = vxtest::u32(static_cast<uint32_t>(packed.size())) + packed;
        } else {
            body += extra;
            record = vxtest::u32(static_cast<uint32_t>(-static_cast<int32_t>(body.size()))) + body;
        }
        return vtz.substr(0, at) + record + vtz.substr(at + 4 + stored);
    }
}

}  // namespace txtest
