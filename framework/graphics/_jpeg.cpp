#include "framework/graphics/_jpeg.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cstdlib>
#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/converters.h"
#include "framework/graphics/read.h"

// libjpeg reports errors through error_exit, which jumps back here instead of ending the process.
// Everything a jump must not lose lives in a heap record whose pointer is set before setjmp.
namespace {

struct ErrorManager {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    void (*library_emit)(j_common_ptr, int);  // the standard manager's emit_message
    int32_t refused;                           // the code a warning refused the image with
};

struct MemorySource {
    jpeg_source_mgr mgr;
    const uint8_t* data;
    size_t size;
    bool handed_over;  // the whole buffer went to the decoder
    bool ran_out;      // the decoder asked for more: the file is shorter than it announces
};

MemorySource memory_source;

struct ReadState {
    jpeg_decompress_struct info;
    ErrorManager error;
    txBitmap* bitmap;
    int32_t code;
};

struct WriteState {
    jpeg_compress_struct info;
    ErrorManager error;
    unsigned char* out;  // malloc'd by the library's memory destination
    unsigned long size;
};

void jpegErrorExit(j_common_ptr info) {
    if (tx_option(TX_VERBOSE)) {
        char text[JMSG_LENGTH_MAX];
        info->err->format_message(info, text);
        SYS_Log(1, "[TL][jpeg][%s:%d:%s()]  ! %s\n", SYS_HERE, text);
    }
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void jpegOutputMessage(j_common_ptr info) {
    if (!tx_option(TX_VERBOSE)) return;
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    SYS_Log(1, "[TL][jpeg][%s:%d:%s()]  ! %s\n", SYS_HERE, text);
}

void install_errors(j_common_ptr info, ErrorManager* error) {
    info->err = jpeg_std_error(&error->mgr);
    error->mgr.error_exit = jpegErrorExit;
    error->mgr.output_message = jpegOutputMessage;
}

// The decoder goes on after a warning, filling what it could not decode with grey. A warning
// that coded data is missing (the data ends or meets a marker inside a scan, a restart marker
// is not where it belongs, a refinement scan comes without the scan it refines) refuses the
// image as a file shorter than it announces. Other warnings (stray bytes before a marker) leave
// the pixels as drawn and are only logged.
void jpegEmitMessage(j_common_ptr info, int level) {
    auto* error = reinterpret_cast<ErrorManager*>(info->err);
    int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC ||
                      code == JWRN_BOGUS_PROGRESSION)) {
        error->refused = ERR_TX_SHORT_DATA;
        jpegErrorExit(info);
    }
    error->library_emit(info, level);
}

void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

// The buffer goes over whole, once; a second request means the data ended early.
boolean jpegFillInputBuffer(j_decompress_ptr info) {
    if (memory_source.handed_over) {
        memory_source.ran_out = true;
        ERREXIT(info, JERR_INPUT_EOF);
    }
    memory_source.mgr.next_input_byte = memory_source.data;
    memory_source.mgr.bytes_in_buffer = memory_source.size;
    memory_source.handed_over = true;
    return TRUE;
}

void jpegSkipInputData(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    while (static_cast<size_t>(count) > info->src->bytes_in_buffer) {
        count -= static_cast<long>(info->src->bytes_in_buffer);
        info->src->bytes_in_buffer = 0;
        jpegFillInputBuffer(info);
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= static_cast<size_t>(count);
}

// A frame in several scans is decoded scan by scan into the coefficients of every block, and each
// scan visits every block of its components however few bits it carries (an end-of-band run codes
// 32,767 blocks in a few bits), so its work follows the frame, not the file. Work is counted as
// libjpeg spends it, in units of 1/14 of a block visit of a first scan (DC or AC) or of a DC
// refinement. A block visit of an AC refinement scan walks every coefficient of its band: 21 units
// and one more per coefficient, 84 for the band 1-63. Measured with libjpeg-turbo 2.1 on scans of
// end-of-band runs over a 2048 x 2048 grey frame (thread CPU time, best of 15): 7.3 ns a first
// visit, 11.5 ns a refinement visit of one coefficient, 44.6 ns of 63 (x6.1; instructions x5.4).
// Work that coded bits bring (coefficients, correction bits) is in proportion to the bytes.
//
// An encoder writes at most 100 scans (the most cjpeg and jpegtran take in a script), and refines
// no coefficient more often than its first scan's point transform, which the JPEG standard holds
// to 13 (libjpeg to 10); so no file it writes costs more than 100 refinement visits and 13 x 63
// refined coefficients for each block of its frame. That is the budget, checked as each scan
// begins, before its data is decoded: every script of the common tools loads, and a refused file
// has cost no more than the costliest script would.
constexpr int32_t kMaxScans = 100;
constexpr int64_t kFirstVisitWork = 14;
constexpr int64_t kRefinementVisitWork = 21;  // and one unit for each coefficient of the band
constexpr int64_t kMaxRefinements = 13;
constexpr int64_t kWorkPerBlock = kMaxScans * kRefinementVisitWork + kMaxRefinements * 63;

jpegWork last_work;

struct ScanTally {
    uint32_t coded = 0;  // the components coded so far
    int32_t scans = 0;
};

// Blocks of the frame counted as an interleaved scan visits them, with the blocks that pad the
// last MCU of a row or column: no scan visits more.
int64_t frame_blocks(const jpeg_decompress_struct& info) {
    int64_t per_mcu = 0;
    for (int ci = 0; ci < info.num_components; ++ci)
        per_mcu += static_cast<int64_t>(info.comp_info[ci].h_samp_factor) * info.comp_info[ci].v_samp_factor;
    const int64_t across = (static_cast<int64_t>(info.image_width) + 8 * info.max_h_samp_factor - 1) /
                           (8 * info.max_h_samp_factor);
    const int64_t down = (static_cast<int64_t>(info.image_height) + 8 * info.max_v_samp_factor - 1) /
                         (8 * info.max_v_samp_factor);
    return across * down * per_mcu;
}

// Counts the scan just begun: false when it goes beyond the scan limit or the work budget. Marks
// the components it codes: every scan of a sequential frame, only the first DC scan of a
// progressive one (later scans only refine what it gave).
bool note_scan(const jpeg_decompress_struct& info, ScanTally* tally) {
    ++tally->scans;
    const int64_t visits =
        static_cast<int64_t>(info.MCUs_per_row) * info.MCU_rows_in_scan * info.blocks_in_MCU;
    const bool refines_ac = info.progressive_mode && info.Ss != 0 && info.Ah != 0;
    const int64_t work =
        visits * (refines_ac ? kRefinementVisitWork + (info.Se - info.Ss + 1) : kFirstVisitWork);
    if (tally->scans > kMaxScans || last_work.done + work > last_work.allowed) {
        if (tx_option(TX_VERBOSE))
            SYS_Log(1, "[TL][jpeg][%s:%d:%s()]  ! scan %d: more scans or work than any encoder writes\n",
                    SYS_HERE, tally->scans);
        return false;
    }
    last_work.done += work;
    if (info.progressive_mode && (info.Ss != 0 || info.Ah != 0)) return true;
    for (int i = 0; i < info.comps_in_scan; ++i) tally->coded |= 1u << info.cur_comp_info[i]->component_index;
    return true;
}

bool decode(ReadState* s, const uint8_t* buffer, int32_t size) {
    if (setjmp(s->error.jump)) return false;
    jpeg_create_decompress(&s->info);
    jpegMemorySource(&s->info, buffer, size);
    jpeg_read_header(&s->info, TRUE);
    if (s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK) {
        s->code = ERR_TX_BPP;
        return false;
    }
    // Huffman-coded data takes at least one bit for every block it codes, so the bytes after the
    // first scan's header bound the blocks of the frame: a larger frame is a lie, refused before
    // anything of its size is allocated. Arithmetic coding has no such floor and is not read.
    if (s->info.arith_code) {
        s->code = ERR_TX_TYPE;
        return false;
    }
    int64_t blocks = 0;
    for (int ci = 0; ci < s->info.num_components; ++ci) {
        const jpeg_component_info& c = s->info.comp_info[ci];
        blocks += static_cast<int64_t>(c.width_in_blocks) * c.height_in_blocks;
    }
    if (blocks > 8 * static_cast<int64_t>(s->info.src->bytes_in_buffer)) {
        s->code = ERR_TX_SHORT_DATA;
        return false;
    }
    jpeg_calc_output_dimensions(&s->info);
    int32_t components = s->info.output_components;
    int64_t stride = static_cast<int64_t>(s->info.output_width) * components;
    int64_t total = stride * s->info.output_height;
    if (components != 1 && components != 3) {
        s->code = ERR_TX_BPP;
        return false;
    }
    if (total <= 0 || total > INT32_MAX) {
        s->code = ERR_TX_SHORT_DATA;
        return false;
    }
    // The library's own buffers (a progressive image keeps every coefficient) and the image share
    // one budget, so a lying header of a few bytes cannot take gigabytes.
    constexpr int64_t kBudget = int64_t(1) << 30, kLeast = int64_t(16) << 20;
    s->info.mem->max_memory_to_use = static_cast<long>(kBudget - total > kLeast ? kBudget - total : kLeast);
    // A frame in several scans is read to its end before any row is drawn (the library does so too,
    // into its coefficient buffer). An end marker met before every component was coded leaves the
    // missing ones grey with no warning, so the scans are followed here and such a file is refused
    // as short. A frame in one scan codes every component in it and is drawn as it is read.
    bool several_scans = s->info.progressive_mode || s->info.comps_in_scan < s->info.num_components;
    if (several_scans) s->info.buffered_image = TRUE;
    jpeg_start_decompress(&s->info);
    if (several_scans) {
        ScanTally tally;
        last_work.allowed = kWorkPerBlock * frame_blocks(s->info);
        bool within = note_scan(s->info, &tally);
        for (int event; within && (event = jpeg_consume_input(&s->info)) != JPEG_REACHED_EOI;) {
            if (event == JPEG_SUSPENDED) {
                s->code = ERR_TX_SHORT_DATA;
                return false;
            }
            if (event == JPEG_REACHED_SOS) within = note_scan(s->info, &tally);
        }
        if (!within) {
            s->code = ERR_TX_SHORT_DATA;
            return false;
        }
        for (int ci = 0; ci < s->info.num_components; ++ci)
            if (!(tally.coded & 1u << ci)) {
                if (tx_option(TX_VERBOSE))
                    SYS_Log(1, "[TL][jpeg][%s:%d:%s()]  ! component %d has no scan before the end\n",
                            SYS_HERE, s->info.comp_info[ci].component_id);
                s->code = ERR_TX_SHORT_DATA;
                return false;
            }
        jpeg_start_output(&s->info, s->info.input_scan_number);
    }
    s->bitmap =
        tx_new_image("jpegRead: struct", "jpegRead: bitmap", static_cast<int32_t>(s->info.output_width),
                     static_cast<int32_t>(s->info.output_height), components * 8);
    if (!s->bitmap) {
        s->code = SYS_GetError();
        return false;
    }
    while (s->info.output_scanline < s->info.output_height) {
        JSAMPROW row = s->bitmap->data[0] + s->info.output_scanline * stride;
        jpeg_read_scanlines(&s->info, &row, 1);
    }
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][jpeg][%s:%d:%s()] JPEG: %s\n", SYS_HERE, tx_path());
        SYS_Log(1, "[TL][jpeg][%s:%d:%s()]  size: %dx%d bits: %d\n", SYS_HERE, s->bitmap->width,
                s->bitmap->height, s->bitmap->bits);
        SYS_Log(1, "[TL][jpeg][%s:%d:%s()]  imagesize[0]: %lu\n", SYS_HERE,
                static_cast<unsigned long>(s->bitmap->sizes[0]));
    }
    if (several_scans) jpeg_finish_output(&s->info);
    jpeg_finish_decompress(&s->info);
    s->bitmap->type = 1;
    s->bitmap->subtype = components == 3 ? 0 : 3;
    return true;
}

bool encode(WriteState* s, const uint8_t* pixels, int32_t width, int32_t height, int32_t components) {
    if (setjmp(s->error.jump)) return false;
    jpeg_create_compress(&s->info);
    jpeg_mem_dest(&s->info, &s->out, &s->size);
    s->info.image_width = static_cast<JDIMENSION>(width);
    s->info.image_height = static_cast<JDIMENSION>(height);
    s->info.input_components = components;
    s->info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, tx_option(TX_JPEG_QUALITY), tx_option(TX_JPEG_BASELINE) ? TRUE : FALSE);
    s->info.optimize_coding = tx_option(TX_JPEG_OPTIMIZE) ? TRUE : FALSE;
    s->info.smoothing_factor = tx_option(TX_JPEG_SMOOTHING);
    if (tx_option(TX_JPEG_PROGRESSIVE)) jpeg_simple_progression(&s->info);
    jpeg_start_compress(&s->info, TRUE);
    int64_t stride = static_cast<int64_t>(width) * components;
    while (s->info.next_scanline < s->info.image_height) {
        auto row = const_cast<JSAMPROW>(pixels + s->info.next_scanline * stride);
        jpeg_write_scanlines(&s->info, &row, 1);
    }
    jpeg_finish_compress(&s->info);
    return true;
}

}  // namespace

void jpegMemorySource(jpeg_decompress_struct* decompressor, const uint8_t* buffer, int32_t size) {
    memory_source.mgr.init_source = jpegInitSource;
    memory_source.mgr.fill_input_buffer = jpegFillInputBuffer;
    memory_source.mgr.skip_input_data = jpegSkipInputData;
    memory_source.mgr.resync_to_restart = jpeg_resync_to_restart;
    memory_source.mgr.term_source = jpegTermSource;
    memory_source.mgr.next_input_byte = nullptr;
    memory_source.mgr.bytes_in_buffer = 0;
    memory_source.data = buffer;
    memory_source.size = size > 0 ? static_cast<size_t>(size) : 0;
    memory_source.handed_over = false;
    memory_source.ran_out = false;
    decompressor->src = &memory_source.mgr;
}

jpegWork jpegScanWork() { return last_work; }

int32_t jpegCheck(const uint8_t* buffer) {
    return buffer && std::memcmp(buffer + 6, "JFIF", 4) == 0 ? 0 : ERR_TX_NO_FILTER;
}

txBitmap* jpegRead(const uint8_t* buffer, int32_t size) {
    SYS_ClearError();
    last_work = jpegWork{};
    if (!buffer || size <= 0) return sys_fail_null(ERR_TX_SHORT_DATA);
    auto* s = static_cast<ReadState*>(std::calloc(1, sizeof(ReadState)));
    if (!s) return sys_fail_null(ERR_NO_MEMORY);
    install_errors(reinterpret_cast<j_common_ptr>(&s->info), &s->error);
    s->error.library_emit = s->error.mgr.emit_message;
    s->error.mgr.emit_message = jpegEmitMessage;
    bool ok = decode(s, buffer, size);
    int32_t code = s->code                 ? s->code
                   : s->error.refused      ? s->error.refused
                   : memory_source.ran_out ? ERR_TX_SHORT_DATA
                                           : ERR_NO_MEMORY;
    jpeg_destroy_decompress(&s->info);
    txBitmap* bitmap = s->bitmap;
    std::free(s);
    if (ok) return bitmap;
    tx_free_bitmap(bitmap);
    return sys_fail_null(code);
}

namespace {

// One JPEG file's bytes, made in memory by the library's memory destination.
struct EncodedJpeg {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    EncodedJpeg() = default;
    EncodedJpeg(const EncodedJpeg&) = delete;
    EncodedJpeg& operator=(const EncodedJpeg&) = delete;
    ~EncodedJpeg() { std::free(bytes); }
};

// Encodes the pixels of the file path will hold; 0, or -1 with code 9.
int32_t encode_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t components, EncodedJpeg* out) {
    if (tx_option(TX_VERBOSE)) {
        SYS_Log(1, "[TL][jpeg][%s:%d:%s()] JPEG name: %s\n", SYS_HERE, path);
        SYS_Log(1, "[TL][jpeg][%s:%d:%s()]  size: %dx%d %dbits\n", SYS_HERE, width, height, components * 8);
    }
    auto* s = static_cast<WriteState*>(std::calloc(1, sizeof(WriteState)));
    if (!s) return sys_fail(ERR_NO_MEMORY);
    install_errors(reinterpret_cast<j_common_ptr>(&s->info), &s->error);
    bool ok = encode(s, pixels, width, height, components);
    jpeg_destroy_compress(&s->info);
    out->bytes = s->out;
    out->size = s->size;
    std::free(s);
    return ok ? 0 : sys_fail(ERR_WRITE_OPEN);
}

}  // namespace

int32_t JPGWRITE(const char* path, const uint8_t* pixels, int32_t width, int32_t height, int32_t components) {
    SYS_ClearError();
    if (!path || !pixels || width <= 0 || height <= 0 || (components != 1 && components != 3))
        return sys_fail(ERR_INVALID_ARGUMENT);
    EncodedJpeg file;
    if (encode_file(path, pixels, width, height, components, &file) != 0) return -1;
    return tx_write_file(path, file.bytes, static_cast<int64_t>(file.size), ERR_WRITE_OPEN, ERR_WRITE_OPEN);
}

// The file holds R, G, B: a bitmap in B, G, R order (tx_bgr_order) is written from a swapped
// copy, so the bitmap itself is never changed. A 32-bit bitmap gives a colour file and a grey
// "_a" companion of its alpha bytes; any other bitmap removes an old companion, which would
// otherwise lend its alpha to the new colours. The files are made in memory and replaced (or
// removed) together, so a failed save leaves the old pair as it was.
int32_t jpegWrite(const char* path, txBitmap* bitmap) {
    SYS_ClearError();
    if (!path || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    if ((bitmap->type != 0 && bitmap->type != 1) || static_cast<uint32_t>(bitmap->subtype) > 3)
        return sys_fail(ERR_TX_TYPE);
    int32_t quality = tx_option(TX_JPEG_QUALITY);
    txOptions(TX_JPEG_QUALITY, quality < 0 ? 0 : quality > 100 ? 100 : quality);
    static const int32_t channels[4] = {3, 3, 4, 1};
    int32_t p = channels[bitmap->subtype];
    int64_t pixels = tx_level0_samples(bitmap, p);
    if (pixels < 0) return sys_fail(ERR_TX_BPP);
    SYS_ClearError();
    char name[1024];
    if (!tx_companion_name(path, name, sizeof name)) return sys_fail(ERR_WRITE_OPEN);
    bool swap = p != 1 && tx_bgr_order(bitmap);
    uint8_t* temp = nullptr;
    if (p == 4 || swap) {
        temp = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(pixels * 3), "jpegWrite: temp buffer"));
        if (!temp) return sys_fail(ERR_NO_MEMORY);
        const uint8_t* in = bitmap->data[0];
        for (int64_t i = 0; i < pixels; ++i, in += p) {
            temp[3 * i] = in[swap ? 2 : 0];
            temp[3 * i + 1] = in[1];
            temp[3 * i + 2] = in[swap ? 0 : 2];
        }
    }
    EncodedJpeg colour, alpha;
    int32_t result = encode_file(path, temp ? temp : bitmap->data[0], bitmap->width, bitmap->height,
                                 p == 1 ? 1 : 3, &colour);
    if (result == 0 && p == 4) {
        for (int64_t i = 0; i < pixels; ++i) temp[i] = bitmap->data[0][4 * i + 3];
        result = encode_file(name, temp, bitmap->width, bitmap->height, 1, &alpha);
    }
    if (result == 0) {
        const tx_file_out pair[2] = {{path, colour.bytes, static_cast<int64_t>(colour.size)},
                                     {name, alpha.bytes, static_cast<int64_t>(alpha.size), p != 4}};
        result = tx_write_files(pair, 2, ERR_WRITE_OPEN, ERR_WRITE_OPEN);
    }
    int32_t code = SYS_GetError();
    if (temp) SYS_MEM_FREE(temp);
    if (result != 0) SYS_SetError(code);
    return result;
}
