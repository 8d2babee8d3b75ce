// Texture loader: bitmaps, process-wide options, loading by content and saving.
#pragma once
#include <cstdint>

constexpr int32_t TX_MAX_LEVELS = 13;

using TImageSizeArray = int32_t[TX_MAX_LEVELS];
using TImageArray = uint8_t* [TX_MAX_LEVELS];

// A decoded image. type: 0 bytes B,G,R(,A), 1 bytes R,G,B(,A), 5 DXT blocks kept compressed.
// subtype: 0 24-bit, 1 24-bit in the other order, 2 32-bit with alpha, 3 8-bit grey, 4 8-bit
// paletted; for type 5 the OpenGL enum of the DXT kind. Level blocks and the palette are tracked
// blocks owned by the record.
struct txBitmap {
    int32_t type;
    int32_t subtype;
    int32_t format;  // id of the filter that read it
    int32_t fourcc;  // "DXT1", "DXT3", "DXT5" as read from a DDS or VTZ file
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t levels;
    uint8_t* palette;  // 256 entries of 4 bytes, or null
    TImageSizeArray sizes;
    TImageArray data;
    // Channels each pixel stands for: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha; for
    // a paletted image those of its palette entries (4: byte 3 of an entry is its alpha). 0: as
    // the bits imply (1 to 8 grey or index, 16 grey and alpha, 24 and 48 colour, 32 and 64 with
    // alpha; 48 and 64 hold 16-bit samples, high byte first).
    int32_t channels;
};

// How the bytes of a bitmap's levels stand for pixels.
struct tx_layout_t {
    int32_t channels;     // as txBitmap::channels, never 0
    int32_t sample_bits;  // bits of one sample: 1, 2, 4, 8 or 16; of an index when paletted
    bool paletted;        // indices into the palette, rows padded to whole bytes
};
// The layout of a bitmap's pixels; false for DXT blocks, a paletted depth without its palette
// and depths no reader gives.
bool tx_layout(const txBitmap* bitmap, tx_layout_t& layout);
// Bytes of one row of `width` pixels of the bitmap's depth (packed rows padded to bytes).
int64_t tx_row_bytes(const txBitmap* bitmap, int64_t width);

// Input callbacks: one file open at a time.
struct txFunctions {
    int32_t (*fOpen)(const char* path);  // 0 when open
    uint8_t* (*fRead)();                 // a new tracked buffer holding the whole open file
    int32_t (*fFSize)();                 // bytes of the open file
    int32_t (*fClose)();
    int32_t (*fFExist)(const char* path);  // negative when nothing, or a folder, lies there
};

// An image filter. check gets the buffer only (the loader pads it, see txIRead); read gets its
// size too; write is null for a read-only filter.
struct txFilter {
    int32_t id;
    const char* name;
    const char* description;
    int32_t (*check)(const uint8_t* buffer);
    txBitmap* (*read)(const uint8_t* buffer, int32_t size);
    int32_t (*write)(const char* path, txBitmap* bitmap);
};

enum : int32_t {
    TX_MODE = 0,
    TX_VERBOSE = 1,
    TX_QUALITY = 2,
    TX_ORDER = 3,
    TX_FLIP = 4,
    TX_JPEG_BASELINE = 5,
    TX_JPEG_PROGRESSIVE = 6,
    TX_JPEG_OPTIMIZE = 7,
    TX_JPEG_SMOOTHING = 8,
    TX_JPEG_QUALITY = 9,
    TX_PNG_LEVEL = 11,
    TX_GET_ORDER = 12,
};

// OpenGL enums of the DXT kinds: subtypes of kept images and the keep-flag codes of txOptions.
enum : int32_t {
    TX_DXT1 = 0x83F0,
    TX_DXT3 = 0x83F2,
    TX_DXT5 = 0x83F3,
};

// Filter ids.
enum : int32_t {
    TX_FORMAT_TGA = 0,
    TX_FORMAT_JPEG = 1,
    TX_FORMAT_BMP = 2,
    TX_FORMAT_PNG = 3,
    TX_FORMAT_DDS = 4,
    TX_FORMAT_VTZ = 5,
    TX_FORMAT_PNM = 6,
    TX_FORMAT_DICOM = 7,
};

int32_t txInit(const txFunctions* functions);
// A new bitmap or null. An alpha companion ("name_a.ext") that is not there is no failure; one
// that is there and refused fails the load with its code.
txBitmap* txLoad(const char* path);
int32_t txSave(int32_t format, const char* path, txBitmap* bitmap);
int32_t txFree(txBitmap** bitmap);
txBitmap* txDup(const txBitmap* bitmap);
txBitmap* txCreateDummy(int32_t kind, int32_t width, int32_t height);
int32_t txOptions(int32_t code, int32_t value);
int32_t txGetBits(const txBitmap* bitmap);
uint8_t* txGetLevelData(const txBitmap* bitmap, int32_t level);
int32_t txGetLevelSize(const txBitmap* bitmap, int32_t level);
int32_t txGetVersion();
// The last error: read, cleared, and returned as read (0 when none is set).
int32_t txGetError();
const txFilter* txFindFilter(const uint8_t* buffer);
// 0, or -1 with 1003 for a map that is not there (or of no use as alpha), or with the code the
// map's load failed with when it is there.
int32_t txAddAlphaChannel(const char* path, txBitmap* bitmap);
int32_t txSwapRB(txBitmap* bitmap);

// Whether a bitmap's colour samples run B, G, R(, A), as the texture manager uploads them: type 0;
// every other type (1, and the kinds 2 and 3 of txCreateDummy) runs R, G, B(, A). The writers
// take the order from here, so a file holds the colours an upload of the bitmap shows.
inline bool tx_bgr_order(const txBitmap* bitmap) { return bitmap->type == 0; }

// For the filters: an option's current value (codes of txOptions, and the DXT enums for the
// keep flags) and the path being loaded ("" when none).
int32_t tx_option(int32_t code);
const char* tx_path();

// For the DDS reader: the byte order (type 0 or 1) the loader gives the plain pixels of the file
// being read, which a decoder may write at once; 1 (as read) outside a load and for an alpha
// companion.
int32_t tx_load_order();

// For the DDS and VTZ readers: the texture quality was applied by dropping levels, so the loader
// does not scale the image again.
void tx_note_levels_skipped();

// The alpha companion of a path: "_a" before the extension of its last component ("%s_a.%s"),
// or appended when it has none. false when it does not fit.
bool tx_companion_name(const char* path, char* name, int32_t capacity);

// For the filters: a new zero-filled record, and a release that takes a plain pointer.
txBitmap* tx_new_bitmap(const char* label);
void tx_free_bitmap(txBitmap*& bitmap);
// A new one-level image of width x height x bits / 8 zero bytes; null with 5 (no memory) or
// 1002 (more than a level can hold).
txBitmap* tx_new_image(const char* struct_label, const char* level_label, int32_t width, int32_t height,
                       int32_t bits);

// Four-character code as the files store it ("DXT1" reads as 0x31545844).
constexpr int32_t tx_fourcc(const char (&code)[5]) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24);
}
