// Reading image files: the bounds-checked reader every filter decodes through, the texture
// loader's default input callbacks over the file layer, and whole-file output for the writers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "framework/core/bytes.h"

// Little-endian stores for the writers' headers.
inline void tx_put_u16le(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void tx_put_u32le(uint8_t* at, uint32_t value) {
    tx_put_u16le(at, value);
    tx_put_u16le(at + 2, value >> 16);
}

// Copies rows of row_bytes, stride bytes apart in the source, into packed rows; the last source
// row first when bottom_up.
void tx_copy_rows(uint8_t* destination, const uint8_t* source, int64_t row_bytes, int64_t stride, int64_t rows,
                  bool bottom_up);

// Zero bytes the default read buffer carries behind the file at least, so a filter's check,
// which looks at fixed offsets below this, never reads past a short file.
constexpr int32_t TX_CHECK_PADDING = 132;

// Where the open file's bytes already lie, for input callbacks that hold them whole: the bytes
// (their count in *size), valid until fClose, or null when the loader must take fRead's copy.
using tx_lend_fn = const uint8_t* (*)(int32_t* size);
// txInit installs txFileLend with the default callbacks and no lender with others; a caller that
// installs its own callbacks may name their lender after txInit.
void tx_set_lender(tx_lend_fn lend);

// Reads the first bytes of the open file into buffer, up to count (fewer when the file is
// shorter), leaving the file as it was for the read that follows: the count read, or -1. The
// loader looks at a file's signature through it before it reads the whole file, so a file no
// filter takes costs no more than these bytes.
using tx_peek_fn = int32_t (*)(uint8_t* buffer, int32_t count);
// txInit installs txFilePeek with the default callbacks and none with others, whose files are
// then read whole before their signature is looked at.
void tx_set_peeker(tx_peek_fn peek);

// Default input callbacks over the file layer.
int32_t txFileOpen(const char* path);
uint8_t* txIRead();
int32_t txFileSize();
int32_t txFileClose();
int32_t txFileSizeOfPath(const char* path);
// The default existence callback: 0 when something other than a folder lies at the path, be it
// a FIFO, a device, a link leading nowhere or a file too large for a 32-bit size; -1 otherwise.
int32_t txFileExists(const char* path);
// The default callbacks' peek at the open file's first bytes.
int32_t txFilePeek(uint8_t* buffer, int32_t count);
// The default callbacks' lender: an open pack entry's own buffer.
const uint8_t* txFileLend(int32_t* size);

// Writes size bytes as the whole new content of the file the file layer's write open of path
// reaches, through a temporary file renamed over it. A path that cannot be replaced (no folder,
// not a regular file) sets open_code; a failed write sets write_code and leaves the old file
// as it was. 0 or -1.
int32_t tx_write_file(const char* path, const void* data, int64_t size, int32_t open_code, int32_t write_code);

// One file of a set written together; with removed, the file is removed instead (data and size
// unused): a regular file or a symbolic link (the link itself) goes, no file or a folder is nothing
// to do (the folder stays) and anything else there sets open_code.
struct tx_file_out {
    const char* path;
    const void* data;
    int64_t size;
    bool removed = false;
};
// Writes count files as tx_write_file does, as one: every file is written whole to its temporary
// file before any is replaced or removed, so a failure leaves every old file as it was (an image
// and its alpha companion never mix an old and a new one). Two names that lead to one file, or a
// removal of a link that another name is reached through, fail the set before any file is
// replaced. A failure of the set sets write_code, and the log names the first file and the
// reason. A set whose files are all in place succeeds; a temporary file or a copy of an old file
// that could not be removed then stays and is named in the log.
int32_t tx_write_files(const tx_file_out* files, int32_t count, int32_t open_code, int32_t write_code);
