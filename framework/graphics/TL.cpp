#include "framework/graphics/TL.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "framework/core/cfg.h"
#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/_bmp.h"
#include "framework/graphics/_dds.h"
#include "framework/graphics/_ddz.h"
#include "framework/graphics/_dicom.h"
#include "framework/graphics/_jpeg.h"
#include "framework/graphics/_png.h"
#include "framework/graphics/_pnm.h"
#include "framework/graphics/_tga.h"
#include "framework/graphics/converters.h"
#include "framework/graphics/read.h"

namespace {

// Values of the txOptions codes 0 to 11; code 10 is not an option.
int32_t options[12] = {1, 0, 0, 0, 0, 1, 1, 100, 0, 75, 0, 9};
int32_t keep_dxt1 = 0, keep_dxt3 = 0, keep_dxt5 = 0;
int32_t disable_mask = 0;  // 1 DXT1, 2 DXT3, 4 DXT5
int32_t alpha_map = 1;     // 0 while a companion is being loaded
const char* load_path = nullptr;
bool levels_skipped = false;  // set by a reader during the current load
bool open_failed = false;     // the last txLoad could not open its file
int32_t load_order = 1;       // see tx_load_order

txFunctions functions = {txFileOpen, txIRead, txFileSize, txFileClose, txFileExists};
tx_lend_fn lender = txFileLend;
tx_peek_fn peeker = txFilePeek;

// Detection order.
const txFilter filters[] = {
    {TX_FORMAT_BMP, "Velmorit's BMP input filter", "Windows bitmap (BMP)", bmpCheck, bmpRead, nullptr},
    {TX_FORMAT_PNG, "Velmorit's PNG filter", "Portable Network Graphics format (PNG)", pngCheck, pngRead, pngWrite},
    {TX_FORMAT_TGA, "Velmorit's TGA filter", "Targa (TGA)", tgaCheck, tgaRead, tgaWrite},
    {TX_FORMAT_JPEG, "Velmorit's JPEG filter", "JPEG format (JPG)", jpegCheck, jpegRead, jpegWrite},
    {TX_FORMAT_DDS, "Velmorit's DDS input filter", "Windows DirectDrawSurface (DDS)", ddsCheck, ddsRead, nullptr},
    {TX_FORMAT_VTZ, "Velmorit's VTZ filter", "Z packed DDS (VTZ)", ddzCheck, ddzRead, ddzWrite},
    {TX_FORMAT_PNM, "Velmorit's PNM filter", "Portable Pixmap (PNM)", pnmCheck, pnmRead, pnmWrite},
    {TX_FORMAT_DICOM, "Velmorit's DICOM input filter",
     "Digital Imaging and Communications in Medicine (DICOM)", dicomCheck, dicomRead, nullptr},
};

bool verbose() { return options[TX_VERBOSE] != 0; }

void pass_error_on() { SYS_SetError(SYS_GetError()); }

// The bytes of the open file being loaded. Lent where they already lie, they stay the open
// file's until it is closed after decoding; otherwise they are fRead's padded copy and the file
// is closed at once. A lent file shorter than the span the filters' checks look at is copied.
struct LoadBytes {
    const uint8_t* bytes = nullptr;
    uint8_t* copy = nullptr;
    int32_t size = 0;
    bool lent = false;

    bool take() {
        bytes = lender ? lender(&size) : nullptr;
        if (bytes && size >= TX_CHECK_PADDING) return lent = true;
        if (!bytes && peeker && !known_signature()) return false;
        copy = functions.fRead();
        if (!copy) return false;
        bytes = copy;
        size = functions.fFSize();
        functions.fClose();
        return true;
    }
    // Whether a filter takes the open file by its first bytes, the zeros behind a short file as
    // the padded copy has them; the file is closed when none does (1000) or the peek fails.
    static bool known_signature() {
        uint8_t head[TX_CHECK_PADDING] = {};
        if (peeker(head, TX_CHECK_PADDING) < 0 || !txFindFilter(head)) {
            int32_t code = SYS_GetError();
            functions.fClose();
            SYS_SetError(code ? code : ERR_TX_NO_FILTER);
            return false;
        }
        return true;
    }
    // Keeps the last error across the close.
    void release() {
        int32_t code = SYS_GetError();
        if (lent) functions.fClose();
        lent = false;
        SYS_MEM_FREE(copy);
        bytes = nullptr;
        if (code) SYS_SetError(code);
    }
};

// Level i of a decoded image: sides halved per level, never below 1.
int32_t level_side(int32_t side, int32_t level) { return side >> level > 0 ? side >> level : 1; }

// Reverses the row order of every level, whatever its depth; 0, or -1 with 5.
int32_t flip_levels(txBitmap* bitmap) {
    for (int32_t i = 0; i < bitmap->levels && i < TX_MAX_LEVELS; ++i) {
        int64_t w = level_side(bitmap->width, i), h = level_side(bitmap->height, i);
        int64_t row = tx_row_bytes(bitmap, w);
        if (!bitmap->data[i] || row <= 0 || size_product(row, h) > bitmap->sizes[i]) continue;
        auto* line = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(row), "txLoad: flipping"));
        if (!line) return sys_fail(ERR_NO_MEMORY);
        for (int64_t y = 0; y < h / 2; ++y) {
            uint8_t* a = bitmap->data[i] + y * row;
            uint8_t* b = bitmap->data[i] + (h - 1 - y) * row;
            std::memcpy(line, a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, line, row);
        }
        SYS_MEM_FREE(line);
    }
    return 0;
}

// Brings an image to 24-bit colour with 8-bit samples (any alpha it had is dropped, the map
// gives the new one): paletted and 16-bit images through tx_to_8bit_samples, grey repeated.
int32_t widen_to_colour(txBitmap* bitmap) {
    if (tx_to_8bit_samples(bitmap) != 0) return -1;
    tx_layout_t layout{};
    if (!tx_layout(bitmap, layout)) return sys_fail(ERR_TX_BPP);
    if (layout.channels == 3) return 0;
    if (layout.channels == 4) return tx32to24(bitmap);
    int32_t step = layout.channels;  // grey, or grey and alpha
    int64_t pixels = tx_level0_pixels(bitmap, step);
    if (pixels < 0 || pixels * 3 > INT32_MAX) return sys_fail(ERR_INVALID_ARGUMENT);
    auto* out = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(pixels * 3), "txAddAlphaChannel"));
    if (!out) return sys_fail(ERR_NO_MEMORY);
    for (int64_t i = 0; i < pixels; ++i) std::memset(out + 3 * i, bitmap->data[0][step * i], 3);
    SYS_MEM_FREE(bitmap->data[0]);
    bitmap->data[0] = out;
    bitmap->sizes[0] = static_cast<int32_t>(pixels * 3);
    bitmap->bits = 24;
    bitmap->subtype = 0;
    bitmap->channels = 3;
    return 0;
}

// Widens levels 1 and up of a 24-bit image to 32 bits with alpha 255, so that every level has
// the depth of the bits field once level 0 is widened too.
int32_t widen_upper_levels(txBitmap* bitmap) {
    for (int32_t i = 1; i < bitmap->levels && i < TX_MAX_LEVELS; ++i) {
        if (!bitmap->data[i]) continue;
        int64_t pixels = bitmap->sizes[i] / 3;
        auto* out = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(pixels * 4), "txAddAlphaChannel"));
        if (!out) return sys_fail(ERR_NO_MEMORY);
        for (int64_t k = 0; k < pixels; ++k) {
            std::memcpy(out + 4 * k, bitmap->data[i] + 3 * k, 3);
            out[4 * k + 3] = 255;
        }
        SYS_MEM_FREE(bitmap->data[i]);
        bitmap->data[i] = out;
        bitmap->sizes[i] = static_cast<int32_t>(pixels * 4);
    }
    return 0;
}

// Whether a map whose load failed is there at all: the existence callback finds something at
// its name (a folder counts as nothing), or, without one, its open did not fail.
bool map_exists(const char* path) {
    if (!functions.fFExist) return !open_failed;
    bool found = functions.fFExist(path) >= 0;
    SYS_ClearError();
    return found;
}

// txAddAlphaChannel; `missing` tells a map that is not there (1003) from one that is there and
// refused, whose loader's code is passed on.
int32_t add_alpha_channel(const char* path, txBitmap* bitmap, bool* missing);

}  // namespace

void tx_set_lender(tx_lend_fn lend) { lender = lend; }

void tx_set_peeker(tx_peek_fn peek) { peeker = peek; }

bool tx_layout(const txBitmap* bitmap, tx_layout_t& layout) {
    if (!bitmap || bitmap->type == 5) return false;
    int32_t bits = bitmap->bits, channels = bitmap->channels;
    if (bitmap->palette && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        layout = {channels == 4 ? 4 : 3, bits, true};
        return true;
    }
    if (bits == 8 && bitmap->subtype == 4) return false;  // indices without their palette
    if (channels == 0) {
        switch (bits) {
            case 1:
            case 2:
            case 4:
            case 8:
                channels = 1;
                break;
            case 16:
                channels = 2;
                break;
            case 24:
            case 48:
                channels = 3;
                break;
            case 32:
            case 64:
                channels = 4;
                break;
            default:
                return false;
        }
    }
    if (channels < 1 || channels > 4 || bits <= 0 || bits % channels != 0) return false;
    int32_t sample = bits / channels;
    if (sample != 8 && sample != 16 && !(channels == 1 && (sample == 1 || sample == 2 || sample == 4)))
        return false;
    layout = {channels, sample, false};
    return true;
}

int64_t tx_row_bytes(const txBitmap* bitmap, int64_t width) {
    return bitmap && bitmap->bits > 0 ? (width * bitmap->bits + 7) / 8 : 0;
}

int32_t tx_option(int32_t code) {
    if (code >= 0 && code < 12) return options[code];
    if (code == TX_DXT1) return keep_dxt1;
    if (code == TX_DXT3) return keep_dxt3;
    if (code == TX_DXT5) return keep_dxt5;
    return 0;
}

int32_t tx_load_order() { return load_order; }

bool tx_companion_name(const char* path, char* name, int32_t capacity) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash : path, '.');
    int n = dot ? std::snprintf(name, capacity, "%.*s_a.%s", static_cast<int>(dot - path), path, dot + 1)
                : std::snprintf(name, capacity, "%s_a", path);
    return n >= 0 && n < capacity;
}

const char* tx_path() { return load_path ? load_path : ""; }

void tx_note_levels_skipped() { levels_skipped = true; }

txBitmap* tx_new_bitmap(const char* label) {
    return static_cast<txBitmap*>(SYS_MemGet(static_cast<int32_t>(sizeof(txBitmap)), label));
}

void tx_free_bitmap(txBitmap*& bitmap) {
    if (!bitmap) return;
    for (auto& level : bitmap->data) SYS_MEM_FREE(level);
    SYS_MEM_FREE(bitmap->palette);
    SYS_MEM_FREE(bitmap);
}

txBitmap* tx_new_image(const char* struct_label, const char* level_label, int32_t width, int32_t height,
                       int32_t bits) {
    int64_t size = size_product(width, height, bits / 8);
    if (width <= 0 || height <= 0 || size <= 0 || size > INT32_MAX) return sys_fail_null(ERR_TX_SHORT_DATA);
    txBitmap* bitmap = tx_new_bitmap(struct_label);
    if (!bitmap) return sys_fail_null(ERR_NO_MEMORY);
    bitmap->data[0] = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(size), level_label));
    if (!bitmap->data[0]) {
        tx_free_bitmap(bitmap);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bits = bits;
    bitmap->levels = 1;
    bitmap->sizes[0] = static_cast<int32_t>(size);
    return bitmap;
}

int32_t txInit(const txFunctions* callbacks) {
    SYS_ClearError();
    functions =
        callbacks ? *callbacks : txFunctions{txFileOpen, txIRead, txFileSize, txFileClose, txFileExists};
    lender = callbacks ? nullptr : txFileLend;
    peeker = callbacks ? nullptr : txFilePeek;
    options[TX_VERBOSE] = SYS_CfgGet("debug-tl", SYS_CFG_FLAG) == 1;
    if (SYS_CfgGet("disable-dxt1", SYS_CFG_FLAG) == 1) disable_mask |= 1;
    if (SYS_CfgGet("disable-dxt3", SYS_CFG_FLAG) == 1) disable_mask |= 2;
    if (SYS_CfgGet("disable-dxt5", SYS_CFG_FLAG) == 1) disable_mask |= 4;
    SYS_ClearError();
    return 0;
}

const txFilter* txFindFilter(const uint8_t* buffer) {
    SYS_ClearError();
    if (buffer)
        for (const txFilter& f : filters)
            if (f.check && f.check(buffer) == 0) {
                SYS_ClearError();
                return &f;
            }
    return sys_fail_null(ERR_TX_NO_FILTER);
}

txBitmap* txLoad(const char* path) {
    SYS_ClearError();
    if (!path) return sys_fail_null(ERR_INVALID_ARGUMENT);
    load_path = path;
    if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()] Load bitmap: %s\n", SYS_HERE, path);
    open_failed = false;
    if (functions.fOpen(path) != 0) {
        open_failed = true;
        if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()]  ! unable to open texture (%s).\n", SYS_HERE, path);
        pass_error_on();
        return nullptr;
    }
    LoadBytes file;
    if (!file.take()) {
        if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()]  ! unable to read texture (%s).\n", SYS_HERE, path);
        pass_error_on();
        return nullptr;
    }
    const txFilter* filter = txFindFilter(file.bytes);
    if (!filter) {
        file.release();
        return sys_fail_null(ERR_TX_NO_FILTER);
    }
    if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()] type: %s\n", SYS_HERE, filter->name);
    levels_skipped = false;
    load_order = alpha_map != 0 ? options[TX_ORDER] : 1;
    txBitmap* bitmap = filter->read(file.bytes, file.size);
    load_order = 1;
    bool reduced = levels_skipped;
    file.release();
    if (!bitmap) return nullptr;
    bitmap->format = filter->id;
    if (verbose()) {
        SYS_Log(1, "[TL][%s:%d:%s()] size: %dx%d bits: %d\n", SYS_HERE, bitmap->width, bitmap->height, bitmap->bits);
        SYS_Log(1, "[TL][%s:%d:%s()] imagesize: %u\n", SYS_HERE, static_cast<uint32_t>(bitmap->sizes[0]));
    }
    if (alpha_map == 0 || bitmap->type == 5) return bitmap;

    char name[512];
    if (tx_companion_name(path, name, sizeof name)) {
        alpha_map = 0;
        bool missing = false;
        int32_t result = add_alpha_channel(name, bitmap, &missing);
        int32_t code = SYS_GetError();
        if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()] ---\n", SYS_HERE);
        alpha_map = 1;
        load_path = path;
        // A missing map is no failure; one that is there and refused (cut, empty, of no use as
        // alpha) fails the load, which would otherwise give the colours alone, opaque.
        if (result != 0 && !missing) {
            tx_free_bitmap(bitmap);
            return sys_fail_null(code ? code : ERR_TX_NO_ALPHA);
        }
        SYS_ClearError();
    }
    // The swap is recorded in the type, so the writers know the order the pixels are in. Grey
    // and paletted images keep theirs (a palette's entries are in the order the type names).
    tx_layout_t layout{};
    if (bitmap->type != options[TX_ORDER] && tx_layout(bitmap, layout) && layout.channels >= 3 &&
        !layout.paletted && txSwapRB(bitmap) == 0)
        bitmap->type = options[TX_ORDER];
    if (options[TX_FLIP]) {
        if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()] Horizontal flipping.\n", SYS_HERE);
        if (flip_levels(bitmap) != 0) {
            tx_free_bitmap(bitmap);
            return sys_fail_null(ERR_NO_MEMORY);
        }
    }
    if (options[TX_QUALITY] != 0 && bitmap->levels == 1 && !reduced) {
        int32_t d = options[TX_QUALITY] == 1 ? 2 : 4;
        int32_t w = bitmap->width / d > 0 ? bitmap->width / d : 1;
        int32_t h = bitmap->height / d > 0 ? bitmap->height / d : 1;
        // A depth the scaler does not take (packed grey) has no upload either: it stays as read.
        if (txScale(bitmap, w, h) != 0) {
            int32_t code = SYS_GetError();
            if (code != ERR_TX_BPP) {
                tx_free_bitmap(bitmap);
                return sys_fail_null(code);
            }
        }
    }
    SYS_ClearError();
    return bitmap;
}

int32_t txAddAlphaChannel(const char* path, txBitmap* bitmap) {
    bool missing = false;
    return add_alpha_channel(path, bitmap, &missing);
}

namespace {

int32_t add_alpha_channel(const char* path, txBitmap* bitmap, bool* missing) {
    SYS_ClearError();
    *missing = false;
    if (!path || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    int32_t saved_flag = alpha_map;
    const char* saved_path = load_path;
    alpha_map = 0;
    txBitmap* map = txLoad(path);
    alpha_map = saved_flag;
    load_path = saved_path;
    if (!map) {
        int32_t code = SYS_GetError();
        if (map_exists(path)) return sys_fail(code ? code : ERR_TX_NO_ALPHA);
        *missing = true;
        if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()] alpha map not found.\n", SYS_HERE);
        return sys_fail(ERR_TX_NO_ALPHA);
    }
    // Every kind of image becomes 32-bit colour with alpha. The map gives the first sample of
    // each pixel as its reader produced it, at 8 bits: an index of a paletted map (packed ones
    // one a byte), the high byte of a 16-bit sample rounded.
    int32_t result = 0;
    tx_layout_t layout{}, map_layout{};
    if (!tx_layout(map, map_layout) || (!map_layout.paletted && map_layout.sample_bits < 8) ||
        (!map_layout.paletted && tx_to_8bit_samples(map) != 0))
        result = sys_fail(ERR_TX_NO_ALPHA);
    if (result == 0 && bitmap->type == 5) result = sys_fail(ERR_TX_TYPE);
    if (result == 0 && !tx_layout(bitmap, layout)) result = sys_fail(ERR_TX_BPP);
    if (result == 0 && bitmap->levels > 1 &&
        (layout.channels < 3 || layout.sample_bits != 8 || layout.paletted))
        result = sys_fail(ERR_TX_BPP);  // the readers give stored levels as 24 or 32 bits only
    if (result == 0 && (layout.channels != 4 || layout.sample_bits != 8 || layout.paletted))
        result = widen_to_colour(bitmap);
    if (result == 0 && bitmap->bits == 24) result = widen_upper_levels(bitmap);
    if (result == 0 && bitmap->bits == 24) result = tx24to32(bitmap);
    int64_t pixels = result == 0 ? tx_level0_pixels(bitmap, 4) : -1;
    if (result == 0 && pixels < 0) result = sys_fail(ERR_INVALID_ARGUMENT);
    if (result == 0) {
        bitmap->channels = 4;
        int64_t map_width = map->width > 0 ? map->width : 0, map_height = map->height > 0 ? map->height : 0;
        int64_t available = map->data[0] ? map_width * map_height : 0;
        int64_t row_bytes = tx_row_bytes(map, map_width);
        if (available > 0 && size_product(row_bytes, map_height) > map->sizes[0]) available = 0;
        if (pixels > available) pixels = available;
        int32_t index_bits = map_layout.paletted ? map_layout.sample_bits : 8;
        int32_t step = map_layout.paletted ? 1 : map->bits / 8;
        for (int64_t i = 0; i < pixels; ++i) {
            uint8_t value;
            if (index_bits < 8) {
                int64_t x = i % map_width, y = i / map_width, bit = x * index_bits;
                uint8_t byte = map->data[0][y * row_bytes + bit / 8];
                value = static_cast<uint8_t>((byte >> (8 - index_bits - bit % 8)) & ((1 << index_bits) - 1));
            } else {
                value = map->data[0][step * i];
            }
            bitmap->data[0][4 * i + 3] = value;
        }
        bitmap->subtype = 2;
    }
    tx_free_bitmap(map);
    return result;
}

}  // namespace

int32_t txSwapRB(txBitmap* bitmap) {
    SYS_ClearError();
    if (!bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    // Colour images only: the first and third samples (8 or 16 bits) of every pixel.
    tx_layout_t layout{};
    if (bitmap->bits < 24 || !tx_layout(bitmap, layout) || layout.paletted || layout.channels < 3)
        return sys_fail(ERR_TX_NO_FILTER);
    int32_t p = bitmap->bits / 8, sample = layout.sample_bits / 8;
    for (int32_t i = 0; i < TX_MAX_LEVELS; ++i) {
        uint8_t* px = bitmap->data[i];
        for (int64_t k = 0; px && k + p <= bitmap->sizes[i]; k += p)
            for (int32_t b = 0; b < sample; ++b) std::swap(px[k + b], px[k + 2 * sample + b]);
    }
    return 0;
}

int32_t txSave(int32_t format, const char* path, txBitmap* bitmap) {
    SYS_ClearError();
    for (const txFilter& f : filters) {
        if (f.id != format) continue;
        if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()]  ! saving with %s\n", SYS_HERE, f.name);
        if (!f.write) break;
        if (!path || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
        int32_t result = f.write(path, bitmap);
        if (result != 0 && verbose()) {
            int32_t code = SYS_GetError();
            SYS_Log(1, "[TL][%s:%d:%s()]  ! returned with error, code: %d\n", SYS_HERE, code);
            SYS_SetError(code);
        }
        return result;
    }
    if (verbose()) SYS_Log(1, "[TL][%s:%d:%s()]  ! unknown format.\n", SYS_HERE);
    return sys_fail(ERR_TX_NO_FILTER);
}

int32_t txFree(txBitmap** bitmap) {
    SYS_ClearError();
    if (!bitmap || !*bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    tx_free_bitmap(*bitmap);
    return 0;
}

txBitmap* txDup(const txBitmap* bitmap) {
    SYS_ClearError();
    if (!bitmap) return sys_fail_null(ERR_TX_NULL_BITMAP);
    txBitmap* copy = tx_new_bitmap("txDup: struct");
    if (!copy) return sys_fail_null(ERR_NO_MEMORY);
    *copy = *bitmap;
    copy->palette = nullptr;
    for (auto& level : copy->data) level = nullptr;
    bool ok = true;
    if (bitmap->palette) {
        copy->palette = static_cast<uint8_t*>(SYS_MemGet(1024, "txDup: palette"));
        if ((ok = copy->palette != nullptr)) std::memcpy(copy->palette, bitmap->palette, 1024);
    }
    for (int32_t i = 0; ok && i < TX_MAX_LEVELS; ++i) {
        if (!bitmap->data[i] || bitmap->sizes[i] <= 0) continue;
        copy->data[i] = static_cast<uint8_t*>(SYS_MemGet(bitmap->sizes[i], "txDup: bitmap"));
        if ((ok = copy->data[i] != nullptr)) std::memcpy(copy->data[i], bitmap->data[i], bitmap->sizes[i]);
    }
    if (!ok) {
        tx_free_bitmap(copy);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    return copy;
}

txBitmap* txCreateDummy(int32_t kind, int32_t width, int32_t height) {
    SYS_ClearError();
    int32_t bits = kind == 0 || kind == 1 ? 24 : kind == 2 ? 32 : kind == 3 ? 8 : 0;
    if (!bits || width <= 0 || height <= 0) return sys_fail_null(ERR_INVALID_ARGUMENT);
    if (size_product(width, height, bits / 8) > INT32_MAX) return sys_fail_null(ERR_INVALID_ARGUMENT);
    txBitmap* bitmap = tx_new_image("txCreateDummy: struct", "txCreateDummy: buffer", width, height, bits);
    if (bitmap) bitmap->type = bitmap->subtype = kind;
    return bitmap;
}

int32_t txOptions(int32_t code, int32_t value) {
    SYS_ClearError();
    if ((code >= 0 && code <= 9) || code == TX_PNG_LEVEL) {
        options[code] = value;
        if (code == TX_QUALITY) SYS_Log(1, "[TL][%s:%d:%s()] Set texture quality: %d\n", SYS_HERE, value);
        return 0;
    }
    if (code == TX_GET_ORDER) return options[TX_ORDER];
    if (code == TX_DXT1) {
        if (!(disable_mask & 1)) keep_dxt1 = value;
        return 0;
    }
    if (code == TX_DXT3) {
        if (!(disable_mask & 2)) keep_dxt3 = value;
        return 0;
    }
    if (code == TX_DXT5) {
        if (!(disable_mask & 4)) keep_dxt5 = value;
        return 0;
    }
    return sys_fail(ERR_INVALID_ARGUMENT);
}

int32_t txGetBits(const txBitmap* bitmap) { return bitmap ? bitmap->bits : 0; }

uint8_t* txGetLevelData(const txBitmap* bitmap, int32_t level) {
    return bitmap && level >= 0 && level < TX_MAX_LEVELS ? bitmap->data[level] : nullptr;
}

int32_t txGetLevelSize(const txBitmap* bitmap, int32_t level) {
    return bitmap && level >= 0 && level < TX_MAX_LEVELS ? bitmap->sizes[level] : 0;
}

int32_t txGetVersion() { return 96; }

int32_t txGetError() { return SYS_GetError(); }  // reading the code clears it
