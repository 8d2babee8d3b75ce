/*
 * Reads a show's assets from a folder or a pack into a Files map (name to bytes, plus `heads` for
 * maps kept only by their first bytes and `not_files` for names that are no regular file), then
 * checks them. Pictures go through the framework's own loader: `load_through_loader` fills the
 * file-scope `served` state, installs the `served_*` callbacks, loads, and then puts the loader's
 * callbacks and options back, so one load runs at a time. Meshes, TGA headers, IFE layer scripts,
 * XML dialogs and Ogg Vorbis sounds get their own checks. `compare_sets` matches a folder against
 * a pack. Every fault goes to a Report rather than stopping the run.
 */
#include "tools/assetcheck/check.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <string_view>

#include "framework/core/errors.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/_jpeg.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/read.h"
#include "tools/assetkit/regular_file.h"

namespace assetcheck {

namespace {

// Bounds-checked little-endian reads from a byte buffer.
bool read_u8(const Bytes& b, size_t at, uint32_t& out) {
    // Reading at index `size` or beyond is refused, so an empty buffer yields false for any `at`.
    if (at >= b.size()) return false;
    out = b[at];
    return true;
}
bool read_u16(const Bytes& b, size_t at, uint32_t& out) {
    // Testing `at > size` before `size - at` keeps the subtraction from wrapping; e.g. size 13 and
    // at 12 leaves 1 byte, fewer than 2, so the read fails.
    if (at > b.size() || b.size() - at < 2) return false;
    out = b[at] | (b[at + 1] << 8);
    return true;
}
bool read_u32(const Bytes& b, size_t at, uint32_t& out) {
    if (at > b.size() || b.size() - at < 4) return false;
    // The top byte is widened before the shift by 24, so a byte of 0x80 or more does not shift
    // into the sign bit of a plain int.
    out = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    return true;
}
float f32_at(const Bytes& b, size_t at) {
    // When the four bytes are not there, `bits` stays 0 and the result is 0.0f.
    uint32_t bits = 0;
    read_u32(b, at, bits);
    float f;
    // memcpy takes the 32 bits as a float's bit pattern without breaking aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string upper(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
    // which would be undefined.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A tracked block released with its owner.
struct Tracked {
    // Memory from the framework's allocator. The destructor hands it to SYS_MEM_FREE on every
    // return path of `unpack_block`, and copying is deleted so it is freed once.
    void* data = nullptr;
    Tracked() = default;
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { SYS_MEM_FREE(data); }
};

// Unpacks a compressed block of length bytes through the framework's own reader, which refuses
// what the show's pack handler refuses (a size no deflate stream of that length gives, a wrong
// checksum, a stream of another length) before it allocates.
bool unpack_block(const uint8_t* block, int64_t length, Bytes& out, std::string& why) {
    // SYS_ZUncompress takes an int32 length; a longer block would wrap to a negative count when
    // narrowed.
    if (length > INT32_MAX) {
        why = "compressed block larger than 2 GiB";
        return false;
    }
    Tracked unpacked;
    int32_t size = 0;
    // On success `unpacked.data` holds a framework block of `size` bytes, which Tracked releases
    // after the copy below.
    if (SYS_ZUncompress(block, static_cast<int32_t>(length), &unpacked.data, &size) != 0) {
        // The error code is read at once, before any other framework call can clear it.
        int32_t code = SYS_GetError();
        why = code == ERR_NO_MEMORY ? "no memory for its unpacked size (code 5)"
                                    : "does not unpack (code " + std::to_string(code) + ")";
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(unpacked.data);
    try {
        // The copy can throw only bad_alloc; Tracked frees the framework's block whether or not it
        // succeeds.
        out.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        why = "no memory for the unpacked block";
        return false;
    }
    return true;
}

// One record's data in the pack: bytes [offset, end) of the file.
struct Span {
    // `end` is `offset` plus the stored length, so a record with no data has `end == offset`.
    uint64_t offset, end;
    // This is set to the record's place in catalog order before sorting, so results can be stored
    // back by index.
    uint32_t index;         // of the record in the catalog
    std::string_view name;  // in the catalog
};

// For every record whose data overlaps that of a record kept before it in the file, the name of
// that record (in the catalog); none for the records kept, whose data never overlaps. Records
// that share their data would make the work of unpacking grow with the catalog rather than with
// the pack; the pack writer never shares.
std::vector<std::optional<std::string_view>> overlapped_by(const uint8_t* catalog, int32_t length,
                                                           uint32_t count, int64_t file_size,
                                                           uint64_t catalog_offset) {
    std::vector<Span> spans;
    // The lambda captures nothing, so it converts to the plain function pointer the C walker
    // takes; the vector reaches it through `context`.
    auto collect = [](void* context, const SYS_PackRecord_t* record) -> int32_t {
        auto* spans = static_cast<std::vector<Span>*>(context);
        // Widening `offset` to 64 bits before adding `stored` keeps the end from wrapping.
        spans->push_back({record->offset, uint64_t{record->offset} + record->stored,
                          static_cast<uint32_t>(spans->size()),
                          std::string_view(record->name, record->name_length)});
        return 0;
    };
    const char* why = "";
    // The walk's result is not looked at here: `read_pack_bytes` calls this only after a walk of
    // the same catalog without a callback has succeeded.
    sys_pack_walk_catalog(catalog, length, count, file_size, collect, &spans, &why);
    // The result vector is sized before any span is erased, so every catalog index keeps a slot
    // even after its span is dropped.
    std::vector<std::optional<std::string_view>> over(spans.size());
    // The header and the catalog's own block are the pack's, never a record's.
    std::erase_if(spans, [&](const Span& s) {
        // A span with no bytes cannot touch the header or the catalog.
        if (s.end == s.offset) return false;
        // A record starting inside the header, or ending past the catalog's start, is marked and
        // erased. The overlap pass below then compares only records lying between the two.
        if (s.offset < uint64_t{SYS_PACK_HEADER_SIZE}) over[s.index] = "the pack's header";
        else if (s.end > catalog_offset) over[s.index] = "the catalog";
        return over[s.index].has_value();
    });
    // Ties on offset go by catalog index, so of two records starting at the same byte the earlier
    // one in the catalog keeps its data and the later is flagged.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
    });
    // Example: A = [0,10), B = [5,8), C = [8,12), D = [10,20). B and C start before 10 and are
    // flagged as overlapping A. D starts at 10 and becomes `reach`. A record that is not flagged
    // starts at or after `reach`'s end, so it always replaces `reach`.
    const Span* reach = nullptr;  // the record whose data ends furthest so far
    for (const Span& s : spans) {
        if (s.end == s.offset) continue;  // no data, nothing shared
        if (reach && s.offset < reach->end)
            over[s.index] = reach->name;
        else if (!reach || s.end > reach->end)
            reach = &s;
    }
    // The returned string_views point into the catalog bytes, so the catalog buffer must outlive
    // the result.
    return over;
}

// What lies at a name that is no regular file, as a reader is told.
std::string not_a_file(std::filesystem::file_type type, bool link) {
    namespace fs = std::filesystem;
    // A link is followed for its type and then named as such; e.g. a link to a FIFO reads "a link
    // to a FIFO".
    std::string what = type == fs::file_type::not_found                                   ? "nothing"
                       : type == fs::file_type::fifo                                      ? "a FIFO"
                       : type == fs::file_type::socket                                    ? "a socket"
                       : type == fs::file_type::character || type == fs::file_type::block ? "a device"
                                                                                          : "no regular file";
    return link ? "a link to " + what : what;
}

// Reserved layer texture names: nothing is loaded for them.
bool reserved_texture(const std::string& n) {
    // `rfind` from position 0 tests for a prefix, so "BUF0" and "BUFFER" are both reserved.
    return n == "white.tga" || n == "RT" || n == "GLOW" || n.rfind("BUF", 0) == 0;
}

// Why the show's loader refuses a file, by the code it fails with.
std::string refusal(int32_t code) {
    // Maps each framework error code to the reader's text. Any other code is reported with its
    // number.
    switch (code) {
        case ERR_NO_FILE:
            return "cannot be read (code 1)";
        case ERR_FILE_SHORT:
            return "shorter than its size when read (code 3)";
        case ERR_NO_MEMORY:
            return "damaged, or no memory to decode it (code 5)";
        case ERR_RANGE:
            return "too large for the loader (code 6)";
        case ERR_COMPRESSION:
            return "does not unpack (code 8)";
        case ERR_TX_NO_FILTER:
            return "a format the loader does not read (code 1000)";
        case ERR_TX_SHORT_DATA:
            return "coded data cut short or missing, more than its bytes can hold, or more scans or "
                   "scan work than its frame allows (code 1002)";
        case ERR_TX_NO_ALPHA:
            return "of no use as an alpha map (code 1003)";
        case ERR_TX_BPP:
            return "components the loader does not take (code 1004)";
        case ERR_TX_TYPE:
            return "a coding the loader does not read (code 1005)";
        default:
            return "refused with code " + std::to_string(code);
    }
}

// The files the loader reads while a tool loads a picture: the entries of one Files, served
// from memory, one open at a time. With only set, the one name there is.
struct Served {
    // The loader's callbacks are plain functions with no context, so their state lives in this one
    // file-scope object. It is filled only for the length of one `txLoad` and reset right after.
    const Files* files = nullptr;
    // When set, every name except this one is treated as absent.
    const std::string* only = nullptr;
    // The entry opened by `served_open`, or null when none is open or the open failed.
    const Bytes* open = nullptr;
    std::string companion;           // the picture's "_a" name
    bool companion_reached = false;  // the loader looked for it
} served;

const Bytes* served_entry(const char* path) {
    // With `only` set, any other name misses. An alpha map checked alone therefore never sees its
    // own companion or any other file.
    if (!path || !served.files || (served.only && *served.only != path)) return nullptr;
    auto it = served.files->find(path);
    return it == served.files->end() ? nullptr : &it->second;
}

void note_reached(const char* path) {
    // The companion counts as reached when the loader asks for it through either open or exists.
    if (path && served.companion == path) served.companion_reached = true;
}

// What lies at a name but is no regular file fails its open as the file layer's does (code 1).
int32_t served_open(const char* path) {
    // Clearing first makes the error read after `txLoad` belong to this load.
    SYS_ClearError();
    note_reached(path);
    served.open = served_entry(path);
    if (!served.open) return sys_fail(ERR_NO_FILE);
    auto head = served.files->heads.find(path);
    // Sizes cross the loader's interface as int32, so an entry of more than INT32_MAX bytes fails
    // with ERR_RANGE. This also applies to a map kept only by its head whose full size, in
    // `heads`, is that large.
    if (served.open->size() > static_cast<size_t>(INT32_MAX) ||
        (head != served.files->heads.end() && head->second > INT32_MAX)) {
        served.open = nullptr;
        return sys_fail(ERR_RANGE);
    }
    return 0;
}

// A padded copy, for files shorter than the span the filters' checks look at (others are lent).
uint8_t* served_read() {
    SYS_ClearError();
    if (!served.open) return sys_fail_null(ERR_NO_FILE);
    int64_t size = static_cast<int64_t>(served.open->size());
    // The block is `size + TX_CHECK_PADDING` bytes, so the filters can look at `TX_CHECK_PADDING`
    // bytes even of a file shorter than that.
    auto* copy = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(size + TX_CHECK_PADDING), "txIRead"));
    if (!copy) return sys_fail_null(ERR_NO_MEMORY);
    if (size > 0) std::memcpy(copy, served.open->data(), static_cast<size_t>(size));
    return copy;
}

// With nothing open the size is 0.
int32_t served_size() { return served.open ? static_cast<int32_t>(served.open->size()) : 0; }

int32_t served_close() {
    SYS_ClearError();
    // Closing only forgets the entry; its bytes belong to the Files map.
    served.open = nullptr;
    return 0;
}

// Something at the name, regular file or not, is there; a folder is never kept, so it is not.
int32_t served_exists(const char* path) {
    note_reached(path);
    if (!path || !served.files || (served.only && *served.only != path)) return -1;
    // Names in `not_files` count as present. The loader then opens them, and `served_open` fails
    // them with code 1, as the file layer would.
    return served.files->count(path) || served.files->not_files.count(path) ? 0 : -1;
}

const uint8_t* served_lend(int32_t* size) {
    // The entry's bytes are lent without a copy; `*size` is left untouched when nothing is open.
    if (!served.open) return nullptr;
    *size = static_cast<int32_t>(served.open->size());
    return served.open->data();
}

// The upload the texture cache makes of a loaded bitmap, as R,G,B(,A) or grey rows, top first;
// packed grey, which has none, as 8-bit grey.
bool picture_of(const txBitmap* b, assetkit::Image& img) {
    tm_pixels_t p;
    const size_t pixels = static_cast<size_t>(b->width) * static_cast<size_t>(b->height);
    // `tm_level_pixels` gives level 0 as the texture cache would upload it. When it yields
    // nothing, only non-palette grey of fewer than 8 bits per sample is unpacked by hand; anything
    // else has no pixels.
    if (!tm_level_pixels(b, 0, b->width, b->height, p)) {
        tx_layout_t layout{};
        if (!tx_layout(b, layout) || layout.paletted || layout.channels != 1 || layout.sample_bits >= 8)
            return false;
        img = assetkit::Image(b->width, b->height, 1);
        // `top` is the largest sample value; e.g. for 2-bit samples `top` is 3.
        const int bits = layout.sample_bits, top = (1 << bits) - 1;
        const int64_t row = tx_row_bytes(b, b->width);
        for (int y = 0; y < b->height; ++y)
            for (int x = 0; x < b->width; ++x) {
                int64_t bit = int64_t{x} * bits;
                // Samples are packed from the most significant bit. For 2-bit samples at x = 5,
                // the sample sits at bit 10, so it is read from byte 1 shifted right by 4. A value
                // of 3 scales to 255 and a value of 1 to 85.
                uint8_t byte = b->data[0][y * row + bit / 8];
                int value = (byte >> (8 - bits - bit % 8)) & top;
                *img.at(x, y) = static_cast<uint8_t>(value * 255 / top);
            }
        return true;
    }
    // BGR and BGRA data has its first and third bytes swapped below, so `img` always holds R,G,B
    // order.
    const bool bgr = p.format == GL_BGR || p.format == GL_BGRA;
    // Grey with alpha (two components) becomes four channels: grey copied into R, G and B, with
    // alpha kept.
    img = assetkit::Image(b->width, b->height, p.components == 1 ? 1 : p.components == 3 ? 3 : 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = p.data + i * p.components;
        uint8_t* d = &img.pixels[i * img.channels];
        if (p.components == 1) {
            d[0] = s[0];
        } else if (p.components == 2) {
            d[0] = d[1] = d[2] = s[0];
            d[3] = s[1];
        } else {
            d[0] = s[bgr ? 2 : 0];
            d[1] = s[1];
            d[2] = s[bgr ? 0 : 2];
            if (p.components == 4) d[3] = s[3];
        }
    }
    return true;
}

// "not a readable <format>: " for a file of files that a filter takes by its first bytes, else "".
std::string format_of(const Files& files, const std::string& name) {
    auto it = files.find(name);
    if (it == files.end()) return "";
    // The head is zero-filled, so a file shorter than `TX_CHECK_PADDING` is probed as if padded,
    // as `served_read` pads it.
    uint8_t head[TX_CHECK_PADDING] = {};
    std::memcpy(head, it->second.data(), std::min(it->second.size(), sizeof head));
    const txFilter* filter = txFindFilter(head);
    // Clearing keeps any error from this probe out of what follows.
    SYS_ClearError();
    if (!filter) return "";
    // `kNames` is indexed by the filter's id, so its order must follow the ids of the filters.
    static const char* const kNames[] = {"TGA", "JPEG", "BMP", "PNG", "DDS", "VTZ", "PNM", "DICOM"};
    return std::string("not a readable ") + kNames[filter->id] + ": ";
}

// Loads name of files through the show's own loader, its companion with it unless alone (then
// nothing but name is there). False with the name of the file at fault (the picture or its
// companion) and the reason.
bool load_through_loader(const Files& files, const std::string& name, bool alone, assetkit::Image& img,
                         std::string& at_fault, std::string& why) {
    // `tx_companion_name` returns false when the companion name does not fit the 512 bytes.
    char companion[512];
    if (!tx_companion_name(name.c_str(), companion, sizeof companion)) {
        at_fault = name;
        why = "its alpha companion's name is too long";
        return false;
    }
    // When alone, only `name` is served and no companion name is tracked. Otherwise the whole map
    // is served and a request for the companion is noted.
    served = Served{&files, alone ? &name : nullptr, nullptr, alone ? std::string() : companion, false};
    const txFunctions callbacks = {served_open, served_read, served_size, served_close, served_exists};
    // The caller's order, flip and quality settings are saved here and restored after the load.
    const int32_t order = txOptions(TX_GET_ORDER, 0), flip = tx_option(TX_FLIP),
                  quality = tx_option(TX_QUALITY);
    txInit(&callbacks);
    tx_set_lender(served_lend);
    // The load runs with order 1, no flip and quality 0.
    txOptions(TX_ORDER, 1);
    txOptions(TX_FLIP, 0);
    txOptions(TX_QUALITY, 0);
    txBitmap* b = txLoad(name.c_str());
    // The code is taken before the restoring calls and SYS_ClearError below can change it.
    int32_t code = SYS_GetError();
    bool reached = served.companion_reached;
    // `served` is reset and the callbacks removed before anything else, so no later load reads
    // this Files map, which belongs to the caller.
    served = Served{};
    txInit(nullptr);
    txOptions(TX_ORDER, order);
    txOptions(TX_FLIP, flip);
    txOptions(TX_QUALITY, quality);
    SYS_ClearError();
    bool ok = b != nullptr;
    // A failed load that asked for the companion is blamed on the companion; any other failure is
    // blamed on the picture.
    at_fault = reached && !ok ? companion : name;
    if (!ok) {
        auto other = files.not_files.find(at_fault);
        // A name kept as no regular file is reported by what lies there, e.g. "cannot be read: a
        // FIFO". Any other refusal gets the format prefix, if a filter knows the first bytes,
        // followed by the text for the code.
        why = other != files.not_files.end() ? "cannot be read: " + other->second
                                             : format_of(files, at_fault) + refusal(code);
        return false;
    }
    try {
        ok = picture_of(b, img);
        if (!ok) why = "has no pixels the texture cache uploads";
    } catch (const std::bad_alloc&) {
        why = "no memory for its pixels";
        ok = false;
    }
    // The bitmap is freed whether or not its pixels could be taken.
    txFree(&b);
    return ok;
}

// One file of bytes, alone, through the loader.
bool load_bytes(const Bytes& data, assetkit::Image& img, std::string& why) {
    // The bytes are stored under the name "picture" and loaded alone, so nothing else is served
    // with them.
    Files one;
    try {
        one["picture"] = data;
    } catch (const std::bad_alloc&) {
        why = "no memory for its bytes";
        return false;
    }
    std::string at_fault;
    return load_through_loader(one, "picture", true, img, at_fault, why);
}

// Decodes through the show's loader, so a file passes exactly when it takes it; the pixels come
// as R,G,B (or grey) rows, top first.
bool decode_jpeg(const Bytes& data, assetkit::Image& img, std::string& why) {
    // At least 10 bytes are required before `jpegCheck` looks at the buffer. A JPEG without the
    // JFIF marker is refused here with its own reason.
    if (data.size() < 10 || jpegCheck(data.data()) != 0) {
        why = "not a readable JPEG: no JFIF marker (the loader takes no other JPEG)";
        return false;
    }
    return load_bytes(data, img, why);
}

// The loader's decimal integer lines: optional sign and digits, nothing else.
bool parse_int(const std::string& s, int& out) {
    if (s.empty()) return false;
    // One leading sign is allowed, but a sign alone ("+" or "-") is refused.
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    // atoi runs only on text already checked to be an optional sign followed by digits.
    out = std::atoi(s.c_str());
    return true;
}

bool parse_number(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // The whole text must be used and the value finite. "1.5x", "1e400" (infinite) and "nan" all
    // fail.
    return end && *end == 0 && std::isfinite(out);
}

std::string strip(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
    return s.substr(a, b - a);
}

size_t ogg_read(void* ptr, size_t size, size_t n, void* src) {
    auto* s = static_cast<std::pair<const Bytes*, size_t>*>(src);
    // `src` is the buffer together with the current position; a read takes no more than the bytes
    // left.
    size_t want = size * n, left = s->first->size() - s->second, k = std::min(want, left);
    std::memcpy(ptr, s->first->data() + s->second, k);
    s->second += k;
    // The count is returned in whole items of `size` bytes. A `size` of 0 returns 0 rather than
    // dividing.
    return size ? k / size : 0;
}
int ogg_seek(void* src, ogg_int64_t off, int whence) {
    auto* s = static_cast<std::pair<const Bytes*, size_t>*>(src);
    // SEEK_END counts from the buffer's size, SEEK_CUR from the current position.
    long long base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<long long>(s->second)
                                          : static_cast<long long>(s->first->size());
    long long pos = base + off;
    // A position before 0 or past the end is refused with -1. Exactly the end is allowed.
    if (pos < 0 || pos > static_cast<long long>(s->first->size())) return -1;
    s->second = static_cast<size_t>(pos);
    return 0;
}
long ogg_tell(void* src) {
    return static_cast<long>(static_cast<std::pair<const Bytes*, size_t>*>(src)->second);
}

// Widget type words, compared in upper case by `in_list`.
const char* const kWidgetTypes[] = {"WINDOW", "BUTTON", "IMG",      "FRAME",       "LINE",  "LABEL",
                                    "FONT",   "GROUP",  "CHECKBOX", "RADIOBUTTON", "STYLE", "PROGRESS"};
// Attributes a widget other than STYLE may carry; any other attribute is reported as unknown.
const char* const kAttributes[] = {
    "WIDTH",    "HEIGHT", "X",     "Y",        "TITLE", "ID",         "FULLSCREEN", "BGCOLOR",
    "FGCOLOR",  "OCOLOR", "COLOR", "BGFILTER", "BG",    "SRC",        "ASPECT",     "X2",
    "Y2",       "DEPTH",  "NAME",  "SIZE",     "BOLD",  "ITALIC",     "FONTID",     "ENCODING",
    "FONTNAME", "WID",    "GID",   "STYLE",    "VALUE", "RESIZEABLE", "DND"};
// The ENCODING values a FONT may name.
const char* const kEncodings[] = {"UNICODE", "UTF8", "ISO-8859-1", "ISO88591", "ISO-8859-2", "ISO88592"};

bool in_list(const std::string& word, const char* const* list, size_t n) {
    // Only `word` is upper-cased, so every entry of `list` must already be in upper case.
    std::string u = upper(word);
    for (size_t i = 0; i < n; ++i)
        if (u == list[i]) return true;
    return false;
}

}  // namespace

// The match ignores case. With a repeated attribute, the first one wins.
const std::string* XmlElement::find(const std::string& attr) const {
    for (const auto& [k, v] : attributes)
        if (upper(k) == upper(attr)) return &v;
    return nullptr;
}

// A failure is reported against the file at fault, which may be the companion rather than `name`.
bool load_texture(const Files& files, const std::string& name, assetkit::Image& img, Report& report) {
    std::string at_fault, why;
    if (load_through_loader(files, name, false, img, at_fault, why)) return true;
    report.fail(at_fault, why);
    return false;
}

bool check_companion(const Files& files, const std::string& texture, const assetkit::Image& picture,
                     Report& report) {
    char name[512];
    if (!tx_companion_name(texture.c_str(), name, sizeof name)) {
        report.fail(texture, "its alpha companion's name is too long");
        return false;
    }
    // A companion that is not there is no fault. A map kept only by its head counts as present, so
    // it is loaded and refused.
    if (!files.count(name)) return true;
    assetkit::Image a;
    std::string at_fault, why;
    // The companion is loaded alone, so the loader cannot look for a companion of the companion.
    if (!load_through_loader(files, name, true, a, at_fault, why)) {
        report.fail(name, "alpha map: " + why);
        return false;
    }
    // An alpha map must have exactly its picture's width and height.
    if (a.width != picture.width || a.height != picture.height) {
        report.fail(name, "alpha map of another size than its picture");
        return false;
    }
    return true;
}

// The first TX_CHECK_PADDING bytes of a regular file, zeros behind a shorter one, and its size;
// false when it cannot be opened or read.
bool read_head(const std::string& path, Bytes& head, int64_t& size) {
    int fd = assetkit::open_regular(path, O_RDONLY);
    if (fd < 0) return false;
    // The zeros are set before the read, so a shorter file leaves zeros behind its bytes.
    head.assign(TX_CHECK_PADDING, 0);
    struct stat st {};
    ssize_t n = -1;
    if (fstat(fd, &st) == 0) {
        size = st.st_size;
        // A read interrupted by a signal is retried.
        do n = pread(fd, head.data(), head.size(), 0);
        while (n < 0 && errno == EINTR);
    }
    close(fd);
    // Success means either a full head was read or the whole of a shorter file was; e.g. a 5-byte
    // file reads 5 bytes and passes.
    return n >= 0 && (n == static_cast<ssize_t>(head.size()) || n == size);
}

bool read_directory(const std::string& dir, Files& out, Report& report) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // All entries are gathered first so every companion name is known before any entry is handled.
    // An iteration error ends the gathering and is reported after the loop.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // The names at which the loader would look for an entry's alpha map.
    std::set<std::string> companions;
    for (const fs::directory_entry& e : entries) {
        char name[512];
        // Companion names are built from every entry's filename, whether or not a file by that
        // name exists.
        if (tx_companion_name(e.path().filename().c_str(), name, sizeof name)) companions.insert(name);
    }
    for (auto it = entries.begin(); !ec && it != entries.end(); ++it) {
        // An entry whose target cannot be looked at (a link to itself, a target name too long, a
        // folder on the way that may not be searched) is named. A folder is no file of the show's;
        // whatever else is not a regular file is kept by its name, unopened (a FIFO would wait).
        std::error_code status_error;
        // `status` follows links; `status_error` is set when the target cannot be looked at.
        fs::file_status status = it->status(status_error);
        // Folders are skipped, links to folders included.
        if (fs::is_directory(status)) continue;
        const std::string name = it->path().filename().string();
        // Broken links and FIFOs, sockets or devices go into `not_files` with a description and
        // are never opened.
        if (status.type() == fs::file_type::not_found || fs::is_other(status)) {
            out.not_files[name] = not_a_file(status.type(), it->is_symlink(status_error));
            continue;
        }
        if (status_error) {
            report.cannot(it->path().string(), "cannot look at the file: " + status_error.message());
            continue;
        }
        // Any remaining type that is no regular file is skipped silently.
        if (!fs::is_regular_file(status)) continue;
        Bytes data;
        // A map the loader would refuse by its first bytes is kept as them, never read whole.
        int64_t size = 0;
        // Only names the loader would take as alpha maps are probed. When no filter knows their
        // first bytes, only those bytes are kept (fewer for a shorter file) and the full size goes
        // into `heads`; `compare_sets` and `served_open` read that size.
        if (companions.count(name) && read_head(it->path().string(), data, size) &&
            !txFindFilter(data.data())) {
            data.resize(static_cast<size_t>(std::min<int64_t>(size, TX_CHECK_PADDING)));
            out.heads[name] = size;
            out[name] = std::move(data);
            continue;
        }
        if (!assetkit::read_regular(it->path().string(), data)) {
            // EINVAL from `read_regular` is reported as "not a regular file"; any other errno is
            // reported by its system text.
            report.cannot(it->path().string(),
                          std::string("cannot read the file: ") +
                              (errno == EINVAL ? "not a regular file" : std::strerror(errno)));
            continue;
        }
        out[name] = std::move(data);
    }
    // Entries read before the error stay in `out` even though the result is false.
    if (ec) report.cannot(dir, "cannot read the directory: " + ec.message());
    return !ec;
}

bool read_pack(const std::string& path, Files& out, Report& report) {
    Bytes data;
    if (!assetkit::read_regular(path, data)) {
        report.cannot(path, std::string("cannot read the pack: ") +
                                (errno == EINVAL ? "not a regular file" : std::strerror(errno)));
        return false;
    }
    return read_pack_bytes(data, out, report, path);
}

// Read by the framework's own pack layout: the header and every catalog record are checked
// against the file's size before anything of the size they announce is allocated.
bool read_pack_bytes(const Bytes& b, Files& out, Report& report, const std::string& label) {
    auto size = static_cast<int64_t>(b.size());
    SYS_PackHeader_t header{};
    const char* why = "";
    // The header is checked against the buffer's size; on failure `why` holds the reason.
    if (sys_pack_read_header(b.data(), size, size, &header, &why) != 0) {
        report.fail(label, why);
        return false;
    }
    Bytes catalog;
    std::string reason;
    // Once the header is accepted, the catalog block is taken as everything from `header.catalog`
    // to the end of the buffer.
    if (!unpack_block(b.data() + header.catalog, size - header.catalog, catalog, reason)) {
        report.fail(label, "catalog " + reason);
        return false;
    }
    // A walk with no callback checks every record against the file size before any record's data
    // is touched.
    if (catalog.size() > INT32_MAX ||
        sys_pack_walk_catalog(catalog.data(), static_cast<int32_t>(catalog.size()), header.count, size,
                              nullptr, nullptr, &why) != 0) {
        report.fail(label, std::string("catalog: ") + why);
        return false;
    }
    // Each byte of the pack is unpacked at most once: a record whose data overlaps another's is
    // refused.
    std::vector<std::optional<std::string_view>> over;
    // Building the spans may throw bad_alloc; this is the only failure of the overlap pass.
    try {
        over = overlapped_by(catalog.data(), static_cast<int32_t>(catalog.size()), header.count, size,
                             header.catalog);
    } catch (const std::bad_alloc&) {
        report.fail(label, "no memory for the catalog's records");
        return false;
    }
    // Carries state into the captureless callback. `index` counts records in catalog order,
    // matching `over`, because both walks visit the catalog in the same order.
    struct Visit {
        const Bytes* pack;
        Files* out;
        Report* report;
        const std::vector<std::optional<std::string_view>>* over;
        size_t index;
    } visit{&b, &out, &report, &over, 0};
    auto entry = [](void* context, const SYS_PackRecord_t* record) -> int32_t {
        auto* v = static_cast<Visit*>(context);
        std::string name(record->name, record->name_length);
        // The index advances before any early return, so every record uses its own slot.
        const std::optional<std::string_view>& over = (*v->over)[v->index++];
        // A record overlapping another is reported, and its data is never unpacked or copied.
        if (over) {
            v->report->fail(name, "its data overlaps that of " + std::string(*over) + " in the pack");
            return 0;
        }
        // A repeated name is reported, but the later record still replaces the earlier one in
        // `out`.
        if (v->out->count(name)) v->report->fail(name, "listed twice in the pack");
        const uint8_t* data = v->pack->data() + record->offset;
        Bytes bytes;
        std::string reason;
        // Records flagged SYS_PACK_FLAG_Z are compressed `stored` bytes; the others are kept as
        // they lie in the pack.
        if (record->flags & SYS_PACK_FLAG_Z) {
            if (!unpack_block(data, record->stored, bytes, reason)) {
                v->report->fail(name, "entry " + reason);
                return 0;
            }
        } else {
            try {
                bytes.assign(data, data + record->stored);
            } catch (const std::bad_alloc&) {
                v->report->fail(name, "no memory for the entry");
                return 0;
            }
        }
        (*v->out)[name] = std::move(bytes);
        // The callback always returns 0, so the walk goes on past failing records; their faults go
        // only to the report.
        return 0;
    };
    sys_pack_walk_catalog(catalog.data(), static_cast<int32_t>(catalog.size()), header.count, size, entry,
                          &visit, &why);
    // Faults in single records do not make this false; only the header or the catalog can.
    return true;
}

size_t check_mesh(const Files& files, const std::string& stem, Report& report) {
    // Each part holds 12-byte items: three 32-bit values per face, vertex, normal or uvw.
    const char* exts[4] = {".face", ".vertex", ".vertexnormal", ".uvw"};
    const Bytes* part[4];
    for (int i = 0; i < 4; ++i) {
        auto it = files.find(stem + exts[i]);
        if (it == files.end()) {
            report.fail(stem + exts[i], "missing");
            // A missing part stops the check at once, since the others' counts are compared
            // against it.
            return 0;
        }
        part[i] = &it->second;
        if (part[i]->size() % 12 != 0) report.fail(stem + exts[i], "size is not a multiple of 12");
    }
    // Counts are in whole 12-byte items; a remainder, already reported, is ignored.
    size_t faces = part[0]->size() / 12, verts = part[1]->size() / 12;
    bool ok = true;
    if (faces == 0) report.fail(stem, "has no faces"), ok = false;
    if (part[2]->size() / 12 != verts)
        report.fail(stem, "normal count differs from the vertex count"), ok = false;
    if (part[3]->size() / 12 != verts)
        report.fail(stem, "uvw count differs from the vertex count"), ok = false;
    // Every index is read as signed so a value such as 0xFFFFFFFF is reported as -1. Only the
    // first bad index is reported.
    for (size_t i = 0; i < faces * 3; ++i) {
        uint32_t v;
        read_u32(*part[0], i * 4, v);
        if (static_cast<int32_t>(v) < 0 || v >= verts) {
            report.fail(stem, "face " + std::to_string(i / 3) + " names vertex " +
                                  std::to_string(static_cast<int32_t>(v)));
            ok = false;
            break;
        }
    }
    // The vertex pass runs only when no earlier fault was found, and it stops after the first
    // vertex that fails.
    for (size_t i = 0; ok && i < verts; ++i) {
        float p[3], n[3], t[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = f32_at(*part[1], i * 12 + k * 4);
            n[k] = f32_at(*part[2], i * 12 + k * 4);
            t[k] = f32_at(*part[3], i * 12 + k * 4);
        }
        // One test of the sum catches a NaN or an infinity in any of the six position and uvw
        // values.
        if (!std::isfinite(p[0] + p[1] + p[2] + t[0] + t[1] + t[2])) {
            report.fail(stem, "vertex " + std::to_string(i) + " is not finite");
            ok = false;
        }
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The tolerance is 1e-3, so a length of 0.9995 passes and 0.998 fails. The negated test
        // also fails a NaN length.
        if (!(std::fabs(len - 1.0f) < 1e-3f)) {
            report.fail(stem, "normal " + std::to_string(i) + " is not of unit length");
            ok = false;
        }
    }
    return ok ? faces : 0;
}

bool check_tga(const std::string& name, const Bytes& d, Report& report, assetkit::Image* img) {
    uint32_t idlen, cmap, type, w, h, bits, desc;
    // These are the standard TGA header fields: id length, colour-map type, image type, width,
    // height, bits per pixel and descriptor. Reading byte 17 proves all 18 header bytes are there.
    if (!read_u8(d, 0, idlen) || !read_u8(d, 1, cmap) || !read_u8(d, 2, type) || !read_u16(d, 12, w) ||
        !read_u16(d, 14, h) || !read_u8(d, 16, bits) || !read_u8(d, 17, desc)) {
        report.fail(name, "shorter than a TGA header");
        return false;
    }
    // Bytes 3 to 7 are the colour-map specification, which must be all zero.
    for (int i = 3; i <= 7; ++i)
        if (d[i] != 0) {
            report.fail(name, "TGA colour-map fields are not zero");
            return false;
        }
    // Type 2 is uncompressed true colour and type 3 uncompressed grey; colour-mapped and
    // run-length types are refused.
    if (cmap != 0 || (type != 2 && type != 3)) {
        report.fail(name, "not an uncompressed true-colour or grey TGA (type " + std::to_string(type) + ")");
        return false;
    }
    if ((type == 2 && bits != 24 && bits != 32) || (type == 3 && bits != 8)) {
        report.fail(name, "TGA of " + std::to_string(bits) + " bits");
        return false;
    }
    if (w == 0 || h == 0) {
        report.fail(name, "TGA of no pixels");
        return false;
    }
    // E.g. a width of 3 at 24 bits gives 9-byte rows. That is reported, but the check goes on.
    size_t row = static_cast<size_t>(w) * bits / 8;
    if (row % 4 != 0) report.fail(name, "rows of " + std::to_string(row) + " bytes (not a multiple of 4)");
    // The file needs the 18-byte header, the id field and every pixel row; e.g. 2×2 at 32 bits
    // with no id needs 34 bytes.
    if (d.size() < 18 + idlen + row * h) {
        report.fail(name, "TGA shorter than its pixels");
        return false;
    }
    assetkit::Image local;
    std::string why;
    // The loader gives the final verdict; when no image is wanted the pixels go into `local`.
    if (!load_bytes(d, img ? *img : local, why)) {
        report.fail(name, why);
        return false;
    }
    return true;
}

bool check_jpeg(const std::string& name, const Bytes& data, Report& report, assetkit::Image* img) {
    assetkit::Image local;
    // The reason is preset for a missing start marker; `decode_jpeg` overwrites it with its own
    // reasons.
    std::string why = "not a readable JPEG: no JPEG start marker";
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8 ||
        !decode_jpeg(data, img ? *img : local, why)) {
        report.fail(name, why);
        return false;
    }
    return true;
}

bool decode_image(const Bytes& data, assetkit::Image& img, std::string* why) {
    std::string reason;
    bool ok = load_bytes(data, img, reason);
    if (!ok && why) *why = reason;
    return ok;
}

bool parse_ife(const std::string& name, const std::string& text, IfeSet& set, Report& report) {
    // Lines are numbered counting comment lines too. A line is a comment only when `#` is its very
    // first character, before stripping.
    std::vector<std::pair<int, std::string>> lines;  // line number, stripped text
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        ++number;
        // A text ending in a newline yields no empty last line, since the loop stops when `start`
        // reaches the end.
        start = end + 1;
        if (!raw.empty() && raw[0] == '#') continue;
        // A line that is too long is reported but still parsed.
        if (raw.size() > 511)
            report.fail(name, "line " + std::to_string(number) + " is longer than 511 characters");
        lines.emplace_back(number, strip(raw));
    }
    size_t at = 0;
    bool ok = true;
    // Running out of lines is reported only while nothing else has failed, so a cut-short file
    // gives one message.
    auto next = [&](const char* what, std::string& out) {
        if (at >= lines.size()) {
            if (ok) report.fail(name, std::string("ends before the ") + what);
            ok = false;
            return false;
        }
        out = lines[at++].second;
        return true;
    };
    auto next_int = [&](const char* what, int& out) {
        std::string s;
        if (!next(what, s)) return false;
        if (!parse_int(s, out)) {
            report.fail(name, "line " + std::to_string(lines[at - 1].first) + ": " + what + " \"" + s +
                                  "\" is not a decimal integer");
            ok = false;
            return false;
        }
        return true;
    };
    int count = 0;
    // The file holds a layer count and a spare number, then for each layer three text lines, a key
    // count and a blend mode, followed by that many key lines.
    if (!next_int("layer count", count) || !next_int("spare number", set.spare)) return false;
    if (count < 1) {
        report.fail(name, "has no layers");
        return false;
    }
    for (int l = 0; l < count && ok; ++l) {
        IfeLayer layer;
        int keys = 0;
        if (!next("texture name", layer.texture) || !next("second text", layer.text2) ||
            !next("third text", layer.text3) || !next_int("key count", keys) ||
            !next_int("blend mode", layer.blend))
            break;
        // Each layer is checked in full, so several of its faults may be reported at once.
        if (layer.texture.empty() || layer.text2.empty() || layer.text3.empty())
            report.fail(name, "layer " + std::to_string(l + 1) + " has an empty name or text line"),
                ok = false;
        if (keys < 1) report.fail(name, "layer " + std::to_string(l + 1) + " has no keys"), ok = false;
        if (layer.blend < 0 || layer.blend > 5)
            report.fail(name,
                        "layer " + std::to_string(l + 1) + " has blend mode " + std::to_string(layer.blend)),
                ok = false;
        for (int k = 0; k < keys && ok; ++k) {
            std::string line;
            if (!next("key line", line)) break;
            std::vector<std::string> fields;
            size_t p = 0;
            // Fields are split on single spaces, so two spaces in a row give an empty field, which
            // then fails as a number.
            for (;;) {
                size_t q = line.find(' ', p);
                fields.push_back(strip(line.substr(p, q == std::string::npos ? std::string::npos : q - p)));
                if (q == std::string::npos) break;
                p = q + 1;
            }
            double v[11];
            bool good = fields.size() == 11;
            for (size_t f = 0; good && f < 11; ++f) good = parse_number(fields[f], v[f]);
            if (!good) {
                report.fail(name, "line " + std::to_string(lines[at - 1].first) +
                                      ": a key needs eleven numbers separated by single spaces");
                ok = false;
                break;
            }
            // `v[0]` and `v[3]` are rounded to integers with nearbyint (e.g. 2.6 becomes 3).
            // `v[3]` goes into the last field; the other nine values are taken in file order.
            IfeKey key{static_cast<int>(std::nearbyint(v[0])),
                       static_cast<float>(v[1]),
                       static_cast<float>(v[2]),
                       static_cast<float>(v[4]),
                       static_cast<float>(v[5]),
                       static_cast<float>(v[6]),
                       static_cast<float>(v[7]),
                       static_cast<float>(v[8]),
                       static_cast<float>(v[9]),
                       static_cast<float>(v[10]),
                       static_cast<int>(std::nearbyint(v[3]))};
            // Times must strictly rise, so a key with the same time as the one before it is
            // refused.
            if (!layer.keys.empty() && key.time <= layer.keys.back().time)
                report.fail(name, "line " + std::to_string(lines[at - 1].first) + ": key times must rise"),
                    ok = false;
            if (key.curve < 0 || key.curve > 2)
                report.fail(name,
                            "line " + std::to_string(lines[at - 1].first) + ": curve must be 0, 1 or 2"),
                    ok = false;
            // R, G, B and A are each checked to lie within 0 to 255; only the first one outside is
            // reported.
            for (float c : {key.r, key.g, key.b, key.a})
                if (c < 0 || c > 255) {
                    report.fail(name,
                                "line " + std::to_string(lines[at - 1].first) + ": colour outside 0..255");
                    ok = false;
                    break;
                }
            // The key is kept even when it failed; the loop then ends because `ok` is false.
            layer.keys.push_back(key);
        }
        // A layer is added even when it was cut short.
        set.layers.push_back(std::move(layer));
    }
    // Leftover lines are reported only when everything before them passed.
    if (ok && at < lines.size())
        report.fail(name, "line " + std::to_string(lines[at].first) + ": text after the last layer"),
            ok = false;
    return ok;
}

std::vector<std::string> ife_textures(const IfeSet& set) {
    std::vector<std::string> out;
    // Reserved names are left out; a texture used by several layers appears once for each.
    for (const IfeLayer& l : set.layers)
        if (!reserved_texture(l.texture)) out.push_back(l.texture);
    return out;
}

std::vector<XmlElement> scan_xml(const std::string& text) {
    std::vector<XmlElement> out;
    size_t pos = 0;
    for (;;) {
        // Each `<` up to the next `>` is taken as a tag, so a `>` inside a quoted value ends the
        // tag early.
        size_t lt = text.find('<', pos);
        if (lt == std::string::npos) break;
        size_t gt = text.find('>', lt);
        if (gt == std::string::npos) break;
        std::string tag = text.substr(lt, gt - lt + 1);
        pos = gt + 1;
        // Closing tags and `<?...?>` declarations are skipped.
        if (tag.size() < 2 || tag[1] == '/' || tag[1] == '?') continue;
        XmlElement e;
        size_t i = 1;
        while (i < tag.size() && !std::strchr(" \t\r\n>/", tag[i])) e.name += tag[i++];
        for (;;) {
            while (i < tag.size() && std::strchr(" \t\r\n", tag[i])) ++i;
            // A `/` ends the attributes, so a self-closing tag is read like any other.
            if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') break;
            size_t eq = tag.find('=', i);
            size_t q1 = eq == std::string::npos ? eq : tag.find('"', eq);
            size_t q2 = q1 == std::string::npos ? q1 : tag.find('"', q1 + 1);
            if (q2 == std::string::npos) {
                // Without `=` and a pair of double quotes, the rest of the tag is kept as one
                // attribute with the marker value that `check_dialog` looks for, and the tag's
                // scan ends.
                e.attributes.emplace_back(strip(tag.substr(i, tag.size() - 1 - i)), "\x01malformed");
                break;
            }
            // The name is the stripped text before `=`. The value is the raw text between the
            // quotes, with no entities decoded.
            e.attributes.emplace_back(strip(tag.substr(i, eq - i)), tag.substr(q1 + 1, q2 - q1 - 1));
            i = q2 + 1;
        }
        out.push_back(std::move(e));
    }
    return out;
}

void check_dialog(const std::string& name, const std::string& text,
                  const std::map<int, std::string>& required, Report& report) {
    // The scanner does not skip comments, so tags inside one would be checked as real widgets.
    if (text.find("<!--") != std::string::npos)
        report.fail(name, "comments are not understood by the scanner");
    std::map<int, std::string> ids;  // id -> widget type of the first widget with it
    bool window_seen = false;
    for (const XmlElement& e : scan_xml(text)) {
        std::string type = upper(e.name);
        if (!in_list(type, kWidgetTypes, std::size(kWidgetTypes))) continue;
        // `window_seen` turns true after the first widget whatever its type, so this is reported
        // at most once.
        if (!window_seen && type != "WINDOW")
            report.fail(name, "widget " + type + " comes before any WINDOW");
        window_seen = true;
        for (const auto& [k, v] : e.attributes) {
            // STYLE elements skip the unknown-attribute check but are still checked for malformed
            // attributes.
            if (v == "\x01malformed")
                report.fail(name, type + ": malformed attribute \"" + k + "\"");
            else if (type != "STYLE" && !in_list(k, kAttributes, std::size(kAttributes)))
                report.fail(name, type + ": unknown attribute " + k);
        }
        for (const char* colour : {"BGCOLOR", "FGCOLOR", "OCOLOR", "COLOR"})
            if (const std::string* v = e.find(colour)) {
                // A colour must be exactly eight hex digits, e.g. "FF0000FF"; "#FF0000" fails.
                bool hex = v->size() == 8 && std::all_of(v->begin(), v->end(), [](char c) {
                               return std::isxdigit(static_cast<unsigned char>(c));
                           });
                if (!hex) report.fail(name, type + ": " + colour + " \"" + *v + "\" is not RRGGBBAA");
            }
        if (type == "FONT") {
            const std::string* enc = e.find("ENCODING");
            if (!enc || !in_list(*enc, kEncodings, std::size(kEncodings)))
                report.fail(name, "FONT without a known ENCODING");
            const std::string* nm = e.find("NAME");
            const std::string* file = e.find("FONTNAME");
            // A FONT giving a FONTNAME must give a NAME equal to it.
            if (file && (!nm || *nm != *file)) report.fail(name, "FONT whose NAME differs from its FONTNAME");
        }
        if (type == "GROUP" && !e.find("WID")) report.fail(name, "GROUP without members");
        // A STYLE reference must name a STYLE, while a FONTID may name a FONT or a STYLE. Text
        // that is not a number reads as ID 0.
        for (const char* ref : {"FONTID", "STYLE"})
            if (const std::string* v = e.find(ref)) {
                auto it = ids.find(std::atoi(v->c_str()));
                bool good = it != ids.end() &&
                            (std::string(ref) == "STYLE" ? it->second == "STYLE"
                                                         : (it->second == "FONT" || it->second == "STYLE"));
                if (!good)
                    report.fail(name, type + ": " + ref + " " + *v + " names no earlier font or style");
            }
        // IDs are registered after the reference checks, so an element cannot refer to itself;
        // with a repeated ID, the first widget keeps it.
        if (const std::string* v = e.find("ID")) ids.emplace(std::atoi(v->c_str()), type);
    }
    if (!window_seen) report.fail(name, "has no WINDOW");
    // `required` maps each ID to the widget type it must have, in upper case as stored in `ids`.
    for (const auto& [id, type] : required) {
        auto it = ids.find(id);
        if (it == ids.end())
            report.fail(name, "no widget with ID " + std::to_string(id));
        else if (it->second != type)
            report.fail(name, "ID " + std::to_string(id) + " is a " + it->second + ", not a " + type);
    }
}

std::vector<std::string> dialog_fonts(const std::string& text) {
    std::vector<std::string> out;
    // Font names are taken from any element, not only from known widgets; repeats are kept.
    for (const XmlElement& e : scan_xml(text))
        for (const char* attr : {"FONTNAME", "FONT-PATH"})
            if (const std::string* v = e.find(attr)) out.push_back(*v);
    return out;
}

void check_ogg(const std::string& name, const Bytes& data, double min_seconds, Report& report) {
    std::pair<const Bytes*, size_t> src{&data, 0};
    // The callbacks are read, seek, close and tell. Close is null because the bytes belong to the
    // caller.
    ov_callbacks cb{ogg_read, ogg_seek, nullptr, ogg_tell};
    OggVorbis_File vf;
    if (ov_open_callbacks(&src, &vf, nullptr, 0, cb) != 0) {
        report.fail(name, "not an Ogg Vorbis stream");
        return;
    }
    vorbis_info* vi = ov_info(&vf, -1);
    if (!vi || vi->channels < 1 || vi->channels > 2) report.fail(name, "needs one or two channels");
    // Only 44100 Hz is accepted; with no stream info, the rate check is skipped.
    if (vi && vi->rate != 44100) report.fail(name, "rate " + std::to_string(vi->rate) + " Hz, not 44100");
    double seconds = ov_time_total(&vf, -1);
    // The negated test also fails a NaN length.
    if (!(seconds >= min_seconds))
        report.fail(name, "lasts " + std::to_string(seconds) + " s, under " + std::to_string(min_seconds));
    // This releases the decoder's state; the bytes are left alone.
    ov_clear(&vf);
}

void compare_sets(const Files& dir, const Files& pack, Report& report) {
    for (const auto& [n, bytes] : dir) {
        auto it = pack.find(n);
        if (it == pack.end())
            report.fail(n, "missing from the pack");
        else if (dir.heads.count(n) ? static_cast<int64_t>(it->second.size()) != dir.heads.at(n) ||
                                          !std::equal(bytes.begin(), bytes.end(), it->second.begin())
                                    : it->second != bytes)
            report.fail(n, "differs in the pack");
    }
    // The reverse pass catches names found only in the pack.
    for (const auto& [n, bytes] : pack)
        if (!dir.count(n)) report.fail(n, "in the pack but not in the directory");
}

}  // namespace assetcheck
