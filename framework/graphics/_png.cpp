#include "framework/graphics/_png.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/converters.h"
#include "framework/graphics/read.h"

// libpng reports errors by longjmp. Everything a jump must not lose lives in a heap record whose
// pointer is set before setjmp, and no object with a destructor lives across it.
namespace {

struct ReadState {
    png_structp png;
    png_infop info;
    png_infop end;
    const uint8_t* data;
    int64_t size;
    int64_t at;
    bool short_data;  // the file ended before what it announced
    int32_t code;     // set before a deliberate failure
    txBitmap* bitmap;
    png_bytep* rows;
};

struct WriteState {
    png_structp png;
    png_infop info;
    uint8_t* out;  // the encoded file, grown with realloc
    size_t size;
    size_t capacity;
    png_bytep* rows;
};

void on_error(png_structp png, png_const_charp message) {
    if (tx_option(TX_VERBOSE)) SYS_Log(1, "[TL][png][%s:%d:%s()]  ! %s\n", SYS_HERE, message);
    png_longjmp(png, 1);
}

// The messages libpng gives when the image data ends before its last row: the image is refused
// as shorter than its header says, whatever follows the cut.
bool tells_of_missing_data(png_const_charp message) {
    static const char* const missing[] = {"Not enough image data", "Not enough compressed data",
                                          "Truncated compressed data in IDAT"};
    for (const char* m : missing)
        if (std::strcmp(message, m) == 0) return true;
    return false;
}

void on_read_error(png_structp png, png_const_charp message) {
    if (tells_of_missing_data(message)) static_cast<ReadState*>(png_get_error_ptr(png))->short_data = true;
    on_error(png, message);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, size_t length) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    if (length > static_cast<uint64_t>(s->size - s->at)) {
        s->short_data = true;
        png_error(png, "data shorter than announced");
    }
    std::memcpy(out, s->data + s->at, length);
    s->at += static_cast<int64_t>(length);
}

void write_bytes(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
    if (length > s->capacity - s->size) {
        size_t capacity = (s->capacity + length) * 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(s->out, capacity));
        if (!grown) png_error(png, "out of memory");
        s->out = grown;
        s->capacity = capacity;
    }
    std::memcpy(s->out + s->size, data, length);
    s->size += length;
}

void flush_nothing(png_structp) {}

// libpng allocates and clears the length a text, calibration or palette-suggestion chunk claims
// before it reads the chunk's bytes, so a file of a few bytes claiming 2 GB would cost 2 GB before
// its short read is seen. Every chunk up to IEND must lie inside the file's bytes: a file where
// one does not is refused by the read anyway, and is refused here before the library sees it.
bool chunks_lie_within(const byte_reader& in) {
    for (int64_t at = 8; in.has(at, 8);) {
        const uint8_t* header = in.bytes(at, 8);
        uint32_t length =
            static_cast<uint32_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        if (!in.has(at + 8, int64_t{length} + 4)) return false;  // the data and the checksum
        if (std::memcmp(header + 4, "IEND", 4) == 0) break;
        at += 12 + int64_t{length};
    }
    return true;  // a chunk header cut short is the library's to refuse
}

// Decodes into s->bitmap; false after a library error or a refused size.
bool decode(ReadState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_read_fn(s->png, s, read_bytes);
    png_set_sig_bytes(s->png, 8);
    s->at = 8;
    png_read_info(s->png, s->info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(s->png, s->info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    // Deflate packs at most about 1032:1; more pixels than that than the file can hold is a lie.
    // The stored rows are checked before the library sets up buffers of their width, the rows
    // as decoded (a colour key adds a channel) before the image is allocated.
    auto more_than_the_data = [s](int64_t row_bytes, int64_t rows) {
        return size_product(row_bytes + 1, rows) > 1100 * s->size + 65536;
    };
    if (width == 0 || height == 0 ||
        more_than_the_data(static_cast<int64_t>(png_get_rowbytes(s->png, s->info)), height)) {
        s->code = ERR_TX_SHORT_DATA;
        return false;
    }
    // A colour key of a grey or colour image becomes an alpha channel; a palette's transparency
    // goes into its entries below.
    bool key = colour != PNG_COLOR_TYPE_PALETTE && png_get_valid(s->png, s->info, PNG_INFO_tRNS);
    if (key) png_set_tRNS_to_alpha(s->png);
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    depth = png_get_bit_depth(s->png, s->info);
    int64_t row_bytes = static_cast<int64_t>(png_get_rowbytes(s->png, s->info));
    int64_t total = size_product(row_bytes, height);
    if (total > INT32_MAX || more_than_the_data(row_bytes, height)) {
        s->code = ERR_TX_SHORT_DATA;
        return false;
    }
    s->bitmap = tx_new_bitmap("pngRead: struct");
    if (s->bitmap) s->bitmap->data[0] = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(total), "pngRead: bitmap"));
    s->rows = static_cast<png_bytep*>(SYS_MemGet(static_cast<int32_t>(height * sizeof(png_bytep)), "pngRead: row"));
    if (!s->bitmap || !s->bitmap->data[0] || !s->rows) {
        s->code = ERR_NO_MEMORY;
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = s->bitmap->data[0] + y * row_bytes;
    png_read_image(s->png, s->rows);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        s->bitmap->palette = static_cast<uint8_t*>(SYS_MemGet(1024, "pngRead: palette"));
        if (!s->bitmap->palette) {
            s->code = ERR_NO_MEMORY;
            return false;
        }
        if (png_get_PLTE(s->png, s->info, &entries, &count) == PNG_INFO_PLTE)
            for (int i = 0; i < count && i < 256; ++i) {
                s->bitmap->palette[4 * i] = entries[i].red;
                s->bitmap->palette[4 * i + 1] = entries[i].green;
                s->bitmap->palette[4 * i + 2] = entries[i].blue;
            }
        // Transparency: byte 3 of every entry is its alpha, 255 past the listed ones.
        png_bytep alpha = nullptr;
        int listed = 0;
        if (png_get_tRNS(s->png, s->info, &alpha, &listed, nullptr) == PNG_INFO_tRNS && alpha && listed > 0) {
            for (int i = 0; i < 256; ++i) s->bitmap->palette[4 * i + 3] = i < listed ? alpha[i] : 255;
            s->bitmap->channels = 4;
        } else {
            s->bitmap->channels = 3;
        }
    }
    png_read_end(s->png, s->end);
    int32_t channels = png_get_channels(s->png, s->info);
    int32_t bits = depth * channels;
    txBitmap* b = s->bitmap;
    if (colour != PNG_COLOR_TYPE_PALETTE) b->channels = channels;
    b->width = static_cast<int32_t>(width);
    b->height = static_cast<int32_t>(height);
    b->bits = bits;
    b->levels = 1;
    b->sizes[0] = static_cast<int32_t>(total);  // rows of packed samples are padded to bytes
    b->type = 1;
    // 16-bit grey and alpha (32 bits) is no 32-bit colour image: it has no subtype.
    b->subtype = bits == 24 && channels == 3   ? 0
                 : bits == 32 && channels == 4 ? 2
                 : bits == 8                   ? (colour == PNG_COLOR_TYPE_PALETTE ? 4 : 3)
                                               : -1;
    return true;
}

// Encodes level 0 into s->out; false after a library error.
bool encode(WriteState* s, const txBitmap* bitmap, int32_t colour, bool bgr) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_write_fn(s->png, s, write_bytes, flush_nothing);
    png_set_compression_level(s->png, tx_option(TX_PNG_LEVEL));
    png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(bitmap->width), static_cast<png_uint_32>(bitmap->height), 8,
                 colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    if (bgr) png_set_bgr(s->png);
    int64_t stride = static_cast<int64_t>(bitmap->width) * (bitmap->bits / 8);
    for (int32_t y = 0; y < bitmap->height; ++y) s->rows[y] = bitmap->data[0] + y * stride;
    png_write_image(s->png, s->rows);
    png_write_end(s->png, s->info);
    return true;
}

}  // namespace

int32_t pngCheck(const uint8_t* buffer) {
    return buffer && buffer[0] == 137 && buffer[1] == 'P' && buffer[2] == 'N' && buffer[3] == 'G' ? 0
                                                                                                : ERR_TX_NO_FILTER;
}

txBitmap* pngRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    if (!buffer || size < 8 || !chunks_lie_within(byte_reader(buffer, size)))
        return sys_fail_null(ERR_TX_SHORT_DATA);
    auto* s = static_cast<ReadState*>(std::calloc(1, sizeof(ReadState)));
    if (!s) return sys_fail_null(ERR_NO_MEMORY);
    s->data = buffer;
    s->size = size;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, on_read_error, on_warning);
    if (s->png) s->info = png_create_info_struct(s->png);
    if (s->png) s->end = png_create_info_struct(s->png);
    bool ok = s->info && s->end && decode(s);
    int32_t code = !s->png || !s->info || !s->end ? ERR_NO_MEMORY
                   : s->code                      ? s->code
                   : s->short_data                ? ERR_TX_SHORT_DATA
                                                  : ERR_NO_MEMORY;
    png_destroy_read_struct(&s->png, &s->info, &s->end);
    SYS_MEM_FREE(s->rows);
    txBitmap* bitmap = s->bitmap;
    std::free(s);
    if (ok) return bitmap;
    tx_free_bitmap(bitmap);
    return sys_fail_null(code);
}

// The file holds R, G, B(, A): a bitmap in B, G, R(, A) order (tx_bgr_order) is written through
// libpng's swap, the others as held.
int32_t pngWrite(const char* path, txBitmap* bitmap) {
    SYS_ClearError();
    if (!path || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    if (static_cast<uint32_t>(bitmap->type) > 2 || static_cast<uint32_t>(bitmap->subtype) > 3)
        return sys_fail(ERR_TX_TYPE);
    static const int32_t colours[4] = {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA,
                                       PNG_COLOR_TYPE_GRAY};
    static const int32_t channels[4] = {3, 3, 4, 1};
    int32_t colour = colours[bitmap->subtype];
    if (tx_level0_samples(bitmap, channels[bitmap->subtype]) < 0) return sys_fail(ERR_TX_BPP);
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][png][%s:%d:%s()] PNG write: %s\n", SYS_HERE, path);
        SYS_Log(1, "[TL][png][%s:%d:%s()]  size: %dx%d %dbits\n", SYS_HERE, bitmap->width, bitmap->height, bitmap->bits);
        SYS_Log(1, "[TL][png][%s:%d:%s()]  type: %d subtype: %d\n", SYS_HERE, bitmap->type, bitmap->subtype);
    }
    auto* s = static_cast<WriteState*>(std::calloc(1, sizeof(WriteState)));
    if (!s) return sys_fail(ERR_NO_MEMORY);
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    int32_t code = 0;
    if (!s->png) code = ERR_PNG_WRITER;
    if (!code && !(s->info = png_create_info_struct(s->png))) code = ERR_WRITE_OPEN;
    if (!code && !(s->rows = static_cast<png_bytep*>(std::calloc(bitmap->height, sizeof(png_bytep)))))
        code = ERR_NO_MEMORY;
    if (!code && !encode(s, bitmap, colour, colour != PNG_COLOR_TYPE_GRAY && tx_bgr_order(bitmap)))
        code = ERR_NO_MEMORY;
    int32_t result = code ? sys_fail(code) : tx_write_file(path, s->out, static_cast<int64_t>(s->size), ERR_WRITE_OPEN, ERR_WRITE_OPEN);
    if (s->png) png_destroy_write_struct(&s->png, &s->info);
    std::free(s->rows);
    std::free(s->out);
    std::free(s);
    return result;
}
