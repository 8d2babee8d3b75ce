#include "framework/graphics/read.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/core/errors.h"
#include "framework/core/file-pack.h"
#include "framework/core/file-replace.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

// The one file the default callbacks hold open.
SYS_File_p open_file = nullptr;
char* open_name = nullptr;
int32_t open_size = 0;

}  // namespace

void tx_copy_rows(uint8_t* destination, const uint8_t* source, int64_t row_bytes, int64_t stride, int64_t rows,
                  bool bottom_up) {
    for (int64_t y = 0; y < rows; ++y)
        std::memcpy(destination + (bottom_up ? rows - 1 - y : y) * row_bytes, source + y * stride, row_bytes);
}

int32_t txFileSizeOfPath(const char* path) { return SYS_FileSize(path); }

int32_t txFileExists(const char* path) { return sys_file_present(path) ? 0 : -1; }

// The size is asked first, so a missing image fails here without reaching the error callback;
// so does one that is no regular file (1) or too large for a 32-bit size (6), with that code.
int32_t txFileOpen(const char* path) {
    SYS_ClearError();
    if (open_file) txFileClose();
    if (!path) return sys_fail(ERR_NO_FILE);
    int32_t size = txFileSizeOfPath(path);
    if (size < 0) {
        int32_t code = SYS_GetError();
        return sys_fail(code ? code : ERR_NO_FILE);
    }
    open_file = SYS_FileOpen(path, 0);
    if (!open_file) return sys_fail(ERR_NO_FILE);
    open_name = SYS_StrDup(path);
    open_size = size;
    SYS_ClearError();
    return 0;
}

// The file's bytes, then zeros: twice the file's size, and never less than the file plus the
// padding the filters' checks may look at.
uint8_t* txIRead() {
    SYS_ClearError();
    if (!open_file) return sys_fail_null(ERR_NO_FILE);
    int64_t capacity = 2 * static_cast<int64_t>(open_size);
    if (capacity < open_size + TX_CHECK_PADDING) capacity = open_size + TX_CHECK_PADDING;
    if (capacity > INT32_MAX) return sys_fail_null(ERR_NO_MEMORY);
    auto* buffer = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(capacity), "txIRead"));
    if (!buffer) return sys_fail_null(ERR_NO_MEMORY);
    errno = 0;
    if (SYS_FileRead(open_file, buffer, open_size) != open_size) {
        std::printf("! %s\n", std::strerror(errno));
        SYS_MEM_FREE(buffer);
        return sys_fail_null(ERR_FILE_SHORT);
    }
    return buffer;
}

int32_t txFilePeek(uint8_t* buffer, int32_t count) {
    SYS_ClearError();
    if (!open_file || !buffer || count < 0) return sys_fail(ERR_NO_FILE);
    int32_t want = count < open_size ? count : open_size;
    if (SYS_FileRead(open_file, buffer, want) != want || SYS_FileSeek(open_file, 0) != 0)
        return sys_fail(ERR_FILE_SHORT);
    return want;
}

const uint8_t* txFileLend(int32_t* size) {
    const uint8_t* data = nullptr;
    if (!open_file || !sys_pack_file_bytes(open_file, &data, size) || *size != open_size) return nullptr;
    return data;
}

int32_t txFileSize() { return open_size; }

int32_t txFileClose() {
    SYS_ClearError();
    SYS_MEM_FREE(open_name);
    if (open_file) SYS_FileClose(open_file);
    open_file = nullptr;
    open_size = 0;
    return 0;
}

// The file is replaced whole through a temporary file beside it: a failed write leaves the old
// file, and a name that a mounted directory serves is written only below that directory.
int32_t tx_write_file(const char* path, const void* data, int64_t size, int32_t open_code, int32_t write_code) {
    SYS_ClearError();
    SysRoot root;
    bool mounted = false;
    char* target = sys_file_write_path(path, &root, &mounted);
    if (!target) return -1;
    SysReplacement out;
    int opened = out.open(target, mounted ? &root : nullptr);
    SYS_MEM_FREE(target);
    if (opened != 0) {
        SYS_SetErrorPath(ERR_WRITE_OPEN, path);  // the error callback hears of it as of a failed open
        return sys_fail(open_code);
    }
    if (out.write(data, static_cast<size_t>(size)) != 0 || out.commit() != 0) return sys_fail(write_code);
    return 0;
}

// Every file of the set goes to the place its first file's write reaches; a file that cannot go
// there, or cannot be opened or written, fails the set before anything is replaced, its reason
// in the log.
int32_t tx_write_files(const tx_file_out* files, int32_t count, int32_t open_code, int32_t write_code) {
    SYS_ClearError();
    if (!files || count <= 0 || count > 8) return sys_fail(ERR_INVALID_ARGUMENT);
    SysReplacement outs[8];
    SysReplacement* list[8];
    int32_t listed = 0;
    int32_t failed = -1;
    const char* why = nullptr;
    bool opening = true;
    for (int32_t i = 0; i < count && failed < 0; ++i) {
        SysRoot root;
        bool mounted = false;
        char* target = i == 0
                           ? sys_file_write_path(files[i].path, &root, &mounted)
                           : sys_file_write_path_beside(files[0].path, files[i].path, &root, &mounted, &why);
        if (!target && !why) return -1;
        const SysRoot* below = mounted ? &root : nullptr;
        // A folder at the name of a file to remove is left: like nothing there, it is no file.
        struct stat st {};
        bool folder = target && files[i].removed && lstat(target, &st) == 0 && S_ISDIR(st.st_mode);
        int opened = !target            ? -1
                     : folder           ? 0
                     : files[i].removed ? outs[i].open_removal(target, below)
                                        : outs[i].open(target, below);
        SYS_MEM_FREE(target);
        if (folder) continue;
        if (opened == 0 && !files[i].removed &&
            outs[i].write(files[i].data, static_cast<size_t>(files[i].size)) != 0)
            opening = false;
        if (opened != 0 || !opening) {
            failed = i;
            if (!why) why = outs[i].reason().c_str();
        }
        list[listed++] = &outs[i];
    }
    if (failed >= 0) {
        SYS_LogLevel(1, "[TL][%s:%d:%s()] %s not written: %s: %s\n", SYS_HERE, files[0].path,
                     files[failed].path, why);
        if (!opening) return sys_fail(write_code);
        // The error callback hears of it as of a failed open.
        SYS_SetErrorPath(ERR_WRITE_OPEN, files[failed].path);
        return sys_fail(open_code);
    }
    std::string reason;
    if (sys_replace_together(list, listed, &reason) != 0) {
        SYS_LogLevel(1, "[TL][%s:%d:%s()] %s not written: %s\n", SYS_HERE, files[0].path, reason.c_str());
        return sys_fail(write_code);
    }
    // Every file is in place; a temporary file or old copy that could not be removed is named.
    if (!reason.empty())
        SYS_LogLevel(1, "[TL][%s:%d:%s()] %s written; %s\n", SYS_HERE, files[0].path, reason.c_str());
    return 0;
}
