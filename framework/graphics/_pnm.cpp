#include "framework/graphics/_pnm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/converters.h"
#include "framework/graphics/read.h"

namespace {

constexpr char kComment[] = "Created by Velmorit's PNM output filter";

bool line_is(const uint8_t* line, int64_t length, const char* text) {
    return length == static_cast<int64_t>(std::strlen(text)) && std::memcmp(line, text, length) == 0;
}

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// netpbm and ImageMagick end a comment at a carriage return as well as at a line feed and read
// what follows it as header again; a comment holding a carriage return anywhere but at its line's
// end would be read two ways, so it is refused.
bool comment_ends_with_its_line(const uint8_t* comment, int64_t length) {
    const void* cr = std::memchr(comment, '\r', length);
    return !cr || static_cast<const uint8_t*>(cr) == comment + length - 1;
}

// One decimal number of the size line after any white space, within 1 to INT32_MAX; a number
// past the 32-bit range is refused, not wrapped into a small one. Moves `at` past its digits.
bool read_number(const uint8_t* line, int64_t length, int64_t& at, int32_t* value) {
    while (at < length && is_space(line[at])) ++at;
    int64_t first = at, number = 0;
    for (; at < length && line[at] >= '0' && line[at] <= '9'; ++at) {
        number = number * 10 + (line[at] - '0');
        if (number > INT32_MAX) return false;
    }
    if (at == first || number < 1) return false;
    *value = static_cast<int32_t>(number);
    return true;
}

// The size line holds exactly two numbers, "width height", and after them only white space and
// a comment. A third number there would make the next line, which starts the samples of a file
// of another depth, the maximum value; such a line is refused whatever it holds.
bool read_size(const uint8_t* line, int64_t length, int32_t* width, int32_t* height) {
    int64_t at = 0;
    if (!read_number(line, length, at, width)) return false;
    if (at >= length || !is_space(line[at]) || !read_number(line, length, at, height)) return false;
    while (at < length && is_space(line[at])) ++at;
    return at == length || (line[at] == '#' && comment_ends_with_its_line(line + at, length - at));
}

}  // namespace

int32_t pnmCheck(const uint8_t* buffer) {
    return buffer && (std::memcmp(buffer, "P6\n", 3) == 0 || std::memcmp(buffer, "P5\n", 3) == 0) ? 0
                                                                                                  : ERR_TX_NO_FILTER;
}

// The header is three lines ended by a line feed: the magic, "width height" (nothing more) and
// the maximum sample value, which must be "255" (any other is a sample size this reader does not
// take); lines starting with "#" are comments wherever they stand, and a comment may end the size
// line. The pixels follow the third line, one byte a sample.
txBitmap* pnmRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    byte_reader in(buffer, size);
    int64_t at = 0;
    int32_t kind = 0, width = 0, height = 0, lines = 0;
    while (lines < 3) {
        const uint8_t* start = in.bytes(at, 1);
        if (!start) return sys_fail_null(ERR_TX_SHORT_DATA);  // the header ends early
        auto* end = static_cast<const uint8_t*>(std::memchr(start, '\n', in.size() - at));
        if (!end) return sys_fail_null(ERR_TX_SHORT_DATA);
        int64_t length = end - start;
        at += length + 1;
        if (length > 0 && start[0] == '#') {
            if (!comment_ends_with_its_line(start, length)) return sys_fail_null(ERR_TX_NO_FILTER);
            continue;
        }
        ++lines;
        if (lines == 1) {
            if (length != 2 || start[0] != 'P' || start[1] < '1' || start[1] > '6') return sys_fail_null(ERR_TX_NO_FILTER);
            kind = start[1] - '0';
        } else if (lines == 2) {
            if (!read_size(start, length, &width, &height)) return sys_fail_null(ERR_TX_NO_FILTER);
        } else if (!line_is(start, length, "255")) {
            return sys_fail_null(ERR_TX_NO_FILTER);
        }
    }
    if (kind < 5) return sys_fail_null(ERR_TX_NO_FILTER);
    int32_t p = kind == 5 ? 1 : 3;
    const uint8_t* pixels = in.bytes(at, size_product(width, height, p));
    if (!pixels) return sys_fail_null(ERR_TX_SHORT_DATA);
    txBitmap* bitmap = tx_new_image("pnmRead: struct", "bmpRead: bitmap", width, height, p * 8);
    if (!bitmap) return nullptr;
    bitmap->type = 0;
    bitmap->subtype = kind == 5 ? 3 : 0;
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][pnm][%s:%d:%s()] PNM: %s\n", SYS_HERE, tx_path());
        SYS_Log(1, "[TL][pnm][%s:%d:%s()]  size: %dx%d bits: %d\n", SYS_HERE, width, height, p * 8);
        SYS_Log(1, "[TL][pnm][%s:%d:%s()]  imagesize[0]: %lu\n", SYS_HERE,
                static_cast<unsigned long>(bitmap->sizes[0]));
    }
    std::memcpy(bitmap->data[0], pixels, bitmap->sizes[0]);
    if (p == 3) txSwapRB(bitmap);  // the file holds R, G, B
    return bitmap;
}

// The file holds R, G, B: a B, G, R bitmap (tx_bgr_order) is written with R and B exchanged.
int32_t pnmWrite(const char* path, txBitmap* bitmap) {
    SYS_ClearError();
    if (!path || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    if (bitmap->subtype != 0 && bitmap->subtype != 1 && bitmap->subtype != 3) return sys_fail(ERR_TX_NO_FILTER);
    int32_t p = bitmap->subtype == 3 ? 1 : 3;
    int64_t pixels = tx_level0_samples(bitmap, p);
    if (pixels < 0) return sys_fail(ERR_TX_BPP);
    char header[160];
    int n = std::snprintf(header, sizeof header, "%s\n# %s\n%d %d\n255\n", p == 1 ? "P5" : "P6", kComment,
                          bitmap->width, bitmap->height);
    int64_t total = n + pixels * p;
    if (total > INT32_MAX) return sys_fail(ERR_INVALID_ARGUMENT);
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][pnm][%s:%d:%s()] filename ( write ): %s\n", SYS_HERE, path);
        SYS_Log(1, "[TL][pnm][%s:%d:%s()]  size: %dx%d\n", SYS_HERE, bitmap->width, bitmap->height);
        SYS_Log(1, "[TL][pnm][%s:%d:%s()]  bits: %d\n", SYS_HERE, bitmap->bits);
        SYS_Log(1, "[TL][pnm][%s:%d:%s()]  imagesize[0]: %u\n", SYS_HERE, static_cast<uint32_t>(pixels * p));
        SYS_Log(1, "[TL][pnm][%s:%d:%s()]  comment: %s\n", SYS_HERE, kComment);
    }
    auto* file = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(total), "pnmWrite"));
    if (!file) return sys_fail(ERR_NO_MEMORY);
    std::memcpy(file, header, n);
    uint8_t* out = file + n;
    std::memcpy(out, bitmap->data[0], pixels * p);
    if (p == 3 && tx_bgr_order(bitmap))
        for (int64_t i = 0; i < pixels; ++i) std::swap(out[i * 3], out[i * 3 + 2]);
    int32_t result = tx_write_file(path, file, total, ERR_WRITE_OPEN, ERR_WRITE_OPEN);
    SYS_MEM_FREE(file);
    return result;
}
