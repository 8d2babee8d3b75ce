/*
 * Recognises a DICOM file by its 128 zero bytes and "DICM" marker, then walks its explicit-VR
 * little-endian elements, keeping the image geometry from group 0x0028 until the pixel data
 * element (7FE0,0010) ends the walk. The pixels are copied into a new bitmap only as 8-bit grey or
 * interleaved R, G, B; any other layout is refused.
 */
#include "framework/graphics/_dicom.h"

#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/read.h"

namespace {

// Value representations whose elements carry 2 reserved bytes and a 32-bit length.
bool long_form(const uint8_t* vr) {
    static const char* const kinds[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    // The two letters are compared byte by byte, since the value representation in the file has no
    // terminating zero.
    for (const char* k : kinds)
        if (vr[0] == k[0] && vr[1] == k[1]) return true;
    return false;
}

bool is_upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

int32_t dicomCheck(const uint8_t* buffer) {
    if (!buffer) return ERR_TX_NO_FILTER;
    // No size is passed, so the caller must supply at least 132 bytes.
    for (int32_t i = 0; i < 128; ++i)
        if (buffer[i]) return ERR_TX_NO_FILTER;
    return std::memcmp(buffer + 128, "DICM", 4) == 0 ? 0 : ERR_TX_NO_FILTER;
}

// Explicit-VR little-endian elements from byte 132 up to the pixel data: group, element, two
// letters of value representation, then a 16-bit length, or for the long forms 2 reserved bytes
// and a 32-bit length.
txBitmap* dicomRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    byte_reader in(buffer, size);
    if (!in.has(0, 132)) return sys_fail_null(ERR_TX_SHORT_DATA);
    uint32_t rows = 0, columns = 0, samples = 0, allocated = 8, planar = 0;
    const uint8_t* pixels = nullptr;
    int64_t pixel_bytes = 0;
    // The walk stops at the pixel data, so elements after it are never read.
    for (int64_t at = 132; at < in.size() && !pixels;) {
        uint32_t group = 0, element = 0, length = 0;
        const uint8_t* vr = in.bytes(at + 4, 2);
        if (!in.u16le(at, &group) || !in.u16le(at + 2, &element) || !vr) return sys_fail_null(ERR_TX_SHORT_DATA);
        if (!is_upper(vr[0]) || !is_upper(vr[1])) return sys_fail_null(ERR_TX_TYPE);  // implicit VR
        // For example, an "OW" element at byte 200 has its length at 208-211 and its value at 212,
        // while a "US" element has its length at 206-207 and its value at 208.
        int64_t header = long_form(vr) ? 12 : 8;
        if (!(header == 12 ? in.u32le(at + 8, &length) : in.u16le(at + 6, &length)))
            return sys_fail_null(ERR_TX_SHORT_DATA);
        if (length == 0xFFFFFFFFu) return sys_fail_null(ERR_TX_TYPE);  // undefined length: sequences, encapsulation
        int64_t value = at + header;
        if (!in.has(value, length)) return sys_fail_null(ERR_TX_SHORT_DATA);
        if (group == 0x0028) {
            uint32_t* field = element == 0x0002   ? &samples
                              : element == 0x0006 ? &planar
                              : element == 0x0010 ? &rows
                              : element == 0x0011 ? &columns
                              : element == 0x0100 ? &allocated
                                                  : nullptr;
            // Only the first 16 bits of each value are kept, and a value shorter than 2 bytes
            // refuses the file.
            if (field && (length < 2 || !in.u16le(value, field))) return sys_fail_null(ERR_TX_SHORT_DATA);
        } else if (group == 0x7FE0 && element == 0x0010) {
            pixels = in.bytes(value, length);
            pixel_bytes = length;
        }
        // The offset is 64-bit, so even a 32-bit length of up to 0xFFFFFFFE cannot wrap it.
        at = value + length;
    }
    if (!pixels || rows == 0 || columns == 0 || samples == 0) return sys_fail_null(ERR_TX_SHORT_DATA);
    // When the file gives no bits-allocated element, the default of 8 applies.
    if (allocated != 8 || (samples != 1 && samples != 3)) return sys_fail_null(ERR_TX_BPP);
    if (samples == 3 && planar != 0) return sys_fail_null(ERR_TX_TYPE);
    // Each factor came from 16 bits, so the product fits: 512 rows x 512 columns x 3 samples needs
    // 786,432 bytes, and any bytes beyond that are ignored.
    int64_t need = static_cast<int64_t>(rows) * columns * samples;
    if (pixel_bytes < need) return sys_fail_null(ERR_TX_SHORT_DATA);
    txBitmap* bitmap = tx_new_image("bmpRead: struct", "buffer", static_cast<int32_t>(columns),
                                    static_cast<int32_t>(rows), static_cast<int32_t>(samples * 8));
    if (!bitmap) return nullptr;
    std::memcpy(bitmap->data[0], pixels, need);
    // Colour samples are stored R, G, B.
    bitmap->type = samples == 3 ? 1 : 0;
    bitmap->subtype = samples == 3 ? 0 : 3;
    return bitmap;
}
