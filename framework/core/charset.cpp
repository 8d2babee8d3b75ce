/*
 * Converts bytes from one character set to another through the SYS_Charsets row for that pair.
 * Each input byte indexes the row's map, and the code point found is written most significant byte
 * first, in the row's unit of 1, 2 or 4 bytes.
 */
#include "framework/core/charset.h"

#include "framework/core/log.h"

namespace {

const SYS_Charset_t* find_converter(int32_t from, int32_t to) {
    for (const SYS_Charset_t* row = SYS_Charsets; row->name; ++row)
        if (row->from == from && row->to == to) return row;
    return nullptr;
}

uint32_t code_point(const SYS_Charset_t* row, uint8_t byte) {
    switch (row->unit) {
        case 1:
            return static_cast<const uint8_t*>(row->map)[byte];
        case 2:
            return static_cast<const uint16_t*>(row->map)[byte];
        default:
            return static_cast<const uint32_t*>(row->map)[byte];
    }
}

}  // namespace

int32_t SYS_CharsetConvert(int32_t from, int32_t to, const uint8_t* input, int32_t length, uint8_t* output,
                           int32_t* output_size) {
    SYS_ClearError();
    const SYS_Charset_t* row = find_converter(from, to);
    if (!row || !row->map || (row->unit != 1 && row->unit != 2 && row->unit != 4))
        return sys_fail(ERR_NO_HANDLER);
    // The cap on length keeps unit * length inside int32; output must hold that many bytes.
    if (!output_size || length < 0 || length > INT32_MAX / row->unit || (length > 0 && (!input || !output)))
        return sys_fail(ERR_INVALID_ARGUMENT);
    for (int32_t i = 0; i < length; ++i) {
        uint32_t point = code_point(row, input[i]);
        // With unit 2, point 0x01A3 is written as 0x01 then 0xA3.
        for (int32_t b = row->unit - 1; b >= 0; --b) *output++ = static_cast<uint8_t>(point >> (8 * b));
    }
    *output_size = row->unit * length;
    return 0;
}
