// The engine's own files: plain operating-system files relative to the working directory,
// never looked up in the data pack. Nothing in the engine handles a failure on them: a read
// past the end, a read of a file that could not be opened, a failed create or write stops the
// program with the runtime's input/output error.
#pragma once
#include <cstdint>
#include <cstdio>

#include "demo/modules/shortstr.h"

class SysReplacement;

// The runtime's report for a read or write of a file that was never opened.
constexpr int32_t KVX_RTE_FILE_NOT_OPEN = 103;

struct kvx_io {
    std::FILE* file = nullptr;      // open for reading
    SysReplacement* out = nullptr;  // open for writing: the replacement of the named file
    int64_t size = 0;      // bytes, when open for reading
    int64_t position = 0;  // bytes read or written
    int open_error = 0;    // errno of a failed open
};

// The path with every backslash turned into a slash, the separator of stored names.
short_string kvx_path(const short_string& name);

// Opens for reading (backslashes as separators); false (nothing open) when that fails.
bool kvx_io_open_read(kvx_io& f, const short_string& name);
// Opens for writing (backslashes as separators): the data goes to a temporary file beside the
// named one, which replaces the file only at the close, so a failed write leaves the old file.
// A failure stops the program with the input/output number of its system error.
void kvx_io_create(kvx_io& f, const short_string& name);
// Exactly n bytes, or the program stops: with the input/output number of the system error when
// the open failed (2 for a missing file), 100 past the end.
void kvx_io_read(kvx_io& f, void* data, int64_t n);
// Skips n bytes the same way.
void kvx_io_skip(kvx_io& f, int64_t n);
bool kvx_io_eof(const kvx_io& f);
int64_t kvx_io_remaining(const kvx_io& f);
// One text line without its line feed, cut at 255 characters.
short_string kvx_io_read_line(kvx_io& f);
void kvx_io_write(kvx_io& f, const void* data, int64_t n);
void kvx_io_write_text(kvx_io& f, std::string_view text);
// Closes what is open; written data replaces the file, and a failure to get it there whole
// stops the program.
void kvx_io_close(kvx_io& f);
