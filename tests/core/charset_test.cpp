/*
 * Checks SYS_CharsetConvert against the system iconv library. Each row of the SYS_Charsets table
 * must name an ISO-8859 part and a UCS width. Each row must also turn all 256 byte values into
 * exactly what iconv produces in big-endian UCS-2 or UCS-4. A few single bytes must give fixed
 * code points. Empty input, pairs without a handler and bad arguments must give set results and
 * error codes.
 */
#include "framework/core/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/log.h"

namespace {

// iconv's conversion of the bytes, or an empty result when iconv fails.
std::vector<uint8_t> iconv_convert(const std::string& from, const std::string& to,
                                   const std::vector<uint8_t>& in) {
    // iconv_open takes the target first and the source second, the reverse of this helper's
    // argument order. A failed open returns (iconv_t)-1 rather than null.
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Four output bytes per input byte is room for UCS-4, the widest target used here, so one
    // iconv call converts everything. For example, 256 input bytes get 1024.
    std::vector<uint8_t> out(in.size() * 4);
    // iconv takes a non-const char** for its input, so the constness has to be cast away.
    char* in_at = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    char* out_at = reinterpret_cast<char*>(out.data());
    size_t in_left = in.size(), out_left = out.size();
    size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
    iconv_close(cd);
    // A partial conversion, with input bytes left over, also counts as failure, so callers get an
    // empty result instead of a short one.
    if (done == static_cast<size_t>(-1) || in_left != 0) return {};
    // out_left is the unused tail of the buffer, so cutting it off keeps only the bytes iconv
    // wrote.
    out.resize(out.size() - out_left);
    return out;
}

TEST(Charset, EveryTableEqualsIconv) {
    // The parts in the table's row order. The row index mod 9 picks the part, so row 11 is part 4
    // converted to UCS-4.
    const int32_t parts[] = {1, 2, 4, 5, 9, 10, 13, 14, 15};
    std::vector<uint8_t> all_bytes(256);
    for (int i = 0; i < 256; ++i) all_bytes[i] = static_cast<uint8_t>(i);

    int rows = 0;
    // The table ends with a row whose name is null. rows counts the rows seen and doubles as the
    // index into parts.
    for (const SYS_Charset_t* row = SYS_Charsets; row->name; ++row, ++rows) {
        // The rows come in a fixed order: the nine parts to UCS-2, then the same to UCS-4.
        ASSERT_LT(rows, 18);
        int32_t part = parts[rows % 9];
        // Rows 0 to 8 convert to 2-byte units and rows 9 to 17 to 4-byte units.
        int32_t unit = rows < 9 ? 2 : 4;
        EXPECT_EQ(row->name, "ISO8859" + std::to_string(part) + " to UCS" + std::to_string(unit));
        EXPECT_EQ(row->from, part);
        EXPECT_EQ(row->to, unit == 2 ? SYS_CHARSET_UCS2 : SYS_CHARSET_UCS4);
        EXPECT_EQ(row->unit, unit);

        std::vector<uint8_t> expect =
            iconv_convert("ISO-8859-" + std::to_string(part), unit == 2 ? "UCS-2BE" : "UCS-4BE", all_bytes);
        // The comparison below only means something when iconv converts all 256 bytes, so a
        // charset iconv lacks stops at this row.
        ASSERT_EQ(expect.size(), 256u * unit) << row->name;
        // One extra guard byte filled with 0xEE reveals any write beyond 256 * unit bytes.
        std::vector<uint8_t> out(256 * unit + 1, 0xEE);
        // size starts at -1, so a call that never sets it fails the size check.
        int32_t size = -1;
        ASSERT_EQ(SYS_CharsetConvert(row->from, row->to, all_bytes.data(), 256, out.data(), &size), 0);
        EXPECT_EQ(size, 256 * unit);
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the output";
        out.pop_back();
        EXPECT_EQ(out, expect) << row->name;
    }
    // Combined with the ASSERT inside the loop, this pins the table to exactly 18 rows.
    EXPECT_EQ(rows, 18);
}

TEST(Charset, KnownCodePoints) {
    struct Case {
        int32_t from, to;
        uint8_t byte;
        std::vector<uint8_t> expect;
    };
    const Case cases[] = {
        {15, SYS_CHARSET_UCS2, 0xA4, {0x20, 0xAC}},  // the euro sign
        {1, SYS_CHARSET_UCS2, 0xA4, {0x00, 0xA4}},
        {5, SYS_CHARSET_UCS4, 0xA1, {0x00, 0x00, 0x04, 0x01}},
    };
    for (const Case& c : cases) {
        // out has room for one UCS-4 unit. Only the first size bytes are compared, so the reported
        // width is checked as well.
        uint8_t out[4] = {};
        int32_t size = 0;
        ASSERT_EQ(SYS_CharsetConvert(c.from, c.to, &c.byte, 1, out, &size), 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), c.expect);
    }
}

TEST(Charset, EmptyInputAndErrors) {
    uint8_t out[4] = {0x55, 0x55, 0x55, 0x55};
    int32_t size = 99;
    const uint8_t in[1] = {'a'};
    // A zero length succeeds, sets size to 0 and writes nothing to out.
    EXPECT_EQ(SYS_CharsetConvert(1, SYS_CHARSET_UCS2, in, 0, out, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(out[0], 0x55);

    // Each pair lacks a handler: a part not covered, an unknown target, a UCS source, and zeros.
    // Each must fail with ERR_NO_HANDLER and leave size at 99.
    const int32_t unknown[][2] = {{3, SYS_CHARSET_UCS2}, {1, 8}, {SYS_CHARSET_UCS2, 1}, {0, 0}};
    for (auto& pair : unknown) {
        size = 99;
        EXPECT_EQ(SYS_CharsetConvert(pair[0], pair[1], in, 1, out, &size), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
        EXPECT_EQ(size, 99);
    }
    // A null size pointer and a negative length count as argument errors, not as missing handlers.
    EXPECT_EQ(SYS_CharsetConvert(1, SYS_CHARSET_UCS2, in, 1, out, nullptr), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_CharsetConvert(1, SYS_CHARSET_UCS2, in, -1, out, &size), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

}  // namespace
