/*
 * Opens files through a fixed search order of handlers and keeps each open record on a
 * newest-first list until it is closed. SYS_FileOpen picks a handler (the first that serves the
 * path for reads, write_claimant for writes and appends), copies that handler's methods into the
 * record and calls its open; the thin wrappers then dispatch through those copied slots. The
 * write-path helpers work out which disk path a write reaches, including beside a set kept in a
 * mounted directory. The rest builds the standard paths, makes directory chains and turns glob
 * patterns into case-insensitive matches that SYS_GlobFree releases.
 */
#include "framework/core/file.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/cfg.h"
#include "framework/core/file-dir.h"
#include "framework/core/file-pack.h"
#include "framework/core/file-regularfile.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

// The search order of the handlers.
const SYS_FileHandler_t* const handlers[] = {&SYS_RegularFileHandler, &SYS_DirPackHandler, &SYS_PackHandler,
                                             nullptr};

// SYS_FileOpen pushes each record it returns at the head, and SYS_FileClose unlinks it again.
SYS_List_p open_files = nullptr;  // newest first
// Per-user folder name below the base directory in SYS_PathGet's config path; SYS_SetAppDir
// replaces the pointer.
const char* app_dir = ".velm";

// First handler in table order whose exists answers 0. The regular handler is asked first, so a
// file on disk hides a mounted directory's or a pack's entry of the same name. Null when no
// handler serves the path.
const SYS_FileHandler_t* claimant(const char* path) {
    for (const SYS_FileHandler_t* const* h = handlers; *h; ++h)
        if ((*h)->exists(path) == 0) return *h;
    return nullptr;
}

// The handler of a write or append open: the file on disk when it exists, else the mounted
// directory that lists the name, else a new file on disk. Packs are read-only and never asked.
const SYS_FileHandler_t* write_claimant(const char* path) {
    if (SYS_RegularFileHandler.exists(path) != 0 && SYS_DirPackHandler.exists(path) == 0)
        return &SYS_DirPackHandler;
    return &SYS_RegularFileHandler;
}

// The program's directory without a trailing slash: from /proc/self/exe (a program started
// through PATH has no slash in argv[0]), else from the program path of the switch list, "."
// when that has no slash either.
std::string program_dir() {
    char exe[4096];
    // readlink writes no terminator, so one byte is kept back for the 0 written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        // Cuts at the last slash: /opt/app/bin/run gives /opt/app/bin.
        if (char* slash = std::strrchr(exe, '/')) return std::string(exe, static_cast<size_t>(slash - exe));
    }
    // Fallback when readlink fails: ./run gives "." from the slash, and a bare run gives "." for
    // want of one.
    const char* program = sys_cfg_arg(0);
    const char* slash = program ? std::strrchr(program, '/') : nullptr;
    return slash ? std::string(program, static_cast<size_t>(slash - program)) : std::string(".");
}

// Copies text, terminator included, into a block from the tracked allocator under label; on
// allocation failure it records ERR_NO_MEMORY and returns null.
char* tracked_text(const std::string& text, const char* label) {
    auto* copy = static_cast<char*>(SYS_MemGet(static_cast<int32_t>(text.size() + 1), label));
    if (!copy) return sys_fail_null(ERR_NO_MEMORY);
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The case-insensitive filter of SYS_Glob: every ASCII letter becomes a class of both cases,
// every backslash a slash.
char* glob_filter(const char* pattern) {
    size_t length = std::strlen(pattern);
    // Four bytes per source character is the worst case, since a letter becomes a four-byte class,
    // plus the terminator: "a.B" needs at most 13 bytes and becomes "[aA].[Bb]".
    auto* filter = static_cast<char*>(SYS_MemGet(static_cast<int32_t>(4 * length + 1), "SYS_Glob: filter"));
    // No error is set here; SYS_Glob reports the failure as ERR_NO_MEMORY.
    if (!filter) return nullptr;
    char* out = filter;
    for (const char* p = pattern; *p; ++p) {
        char c = *p;
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            *out++ = '[';
            *out++ = c;
            *out++ = static_cast<char>(lower ? c - 'a' + 'A' : c - 'A' + 'a');
            *out++ = ']';
        } else {
            *out++ = c == '\\' ? '/' : c;
        }
    }
    *out = 0;
    return filter;
}

// Frees the path copies counted so far, then the array, then the record. SYS_Glob raises count
// before it checks each copy, so count covers every slot it wrote, and release stops at a partly
// filled array.
void release_glob(SYS_Glob_p& result) {
    if (!result) return;
    for (int32_t i = 0; i < result->count && result->paths; ++i) SYS_MEM_FREE(result->paths[i]);
    SYS_MEM_FREE(result->paths);
    SYS_MEM_FREE(result);
}

}  // namespace

SYS_File_p SYS_FileOpen(const char* path, int32_t flags) {
    SYS_ClearError();
    SYS_LogLevel(2 * sys_log_switch.file, "[file][%s:%d:%s()] opening %s...\n", SYS_HERE,
                 path ? path : "(null)");
    if (!path) return sys_fail_null(ERR_INVALID_ARGUMENT);
    // Any write or append bit goes to write_claimant, which never returns null, so ERR_NO_HANDLER
    // below can only come from a read open that no handler serves.
    const SYS_FileHandler_t* handler =
        (flags & (SYS_FILE_WRITE | SYS_FILE_APPEND)) ? write_claimant(path) : claimant(path);
    if (!handler) {
        SYS_SetErrorPath(ERR_NO_HANDLER, path);
        return nullptr;
    }
    auto* file = static_cast<SYS_File_p>(SYS_MemGet(sizeof(SYS_File_t), "SYS_FileOpen"));
    // The path is copied only when the record was allocated; either failure leaves copy null, and
    // whatever was made is freed.
    char* copy = file ? SYS_StrDup(path) : nullptr;
    if (!copy) {
        SYS_MEM_FREE(file);
        SYS_SetErrorPath(ERR_NO_MEMORY, path);
        return nullptr;
    }
    file->path = copy;
    file->flags = flags;
    file->size = -1;
    file->handler = handler;
    // The handler's methods are copied into the record, so the wrappers below call through the
    // record and never go back to the handler table.
    file->seek = handler->seek;
    file->read = handler->read;
    file->gets = handler->gets;
    file->puts = handler->puts;
    file->write = handler->write;
    file->eof = handler->eof;
    file->tell = handler->tell;
    file->close = handler->close;
    file->exists = handler->exists;
    file->size_of = handler->size;
    // The handler's open sets up the record's handle. Its error code is read before the frees and
    // stored again with the path attached.
    if (handler->open(file) != 0) {
        int32_t code = SYS_GetError();
        SYS_MEM_FREE(file->path);
        SYS_MEM_FREE(file);
        SYS_SetErrorPath(code, path);
        return nullptr;
    }
    // The record joins the list only after a successful open. When no list node can be allocated,
    // the file just opened is closed through its handler, so nothing stays open.
    SYS_List_p head = SYS_ListAddFirst(open_files, file);
    if (!head) {
        file->close(file);
        SYS_MEM_FREE(file->path);
        SYS_MEM_FREE(file);
        SYS_SetErrorPath(ERR_NO_MEMORY, path);
        return nullptr;
    }
    open_files = head;
    return file;
}

char* sys_file_write_path(const char* path, SysRoot* root, bool* mounted_root) {
    if (mounted_root) *mounted_root = false;
    if (!path) return sys_fail_null(ERR_INVALID_ARGUMENT);
    // The mounted case is exactly write_claimant's choice: the name is not on disk and a mounted
    // directory lists it.
    bool mounted = write_claimant(path) == &SYS_DirPackHandler;
    const SYS_DirPack_t* pack = mounted ? sys_dir_listing(path) : nullptr;
    // root is filled only when the caller gave both out-pointers and a listing was found.
    if (pack && root && mounted_root) {
        *root = sys_dir_root(pack);
        *mounted_root = true;
    }
    // SYS_FileFind maps the listed name to its disk path; a null result from either call is
    // reported as ERR_NO_MEMORY.
    char* real = mounted ? SYS_FileFind(path) : SYS_StrDup(path);
    if (!real) return sys_fail_null(ERR_NO_MEMORY);
    if (!mounted) SYS_StrReplaceChar(real, '\\', '/');  // a listed name is the name on disk
    return real;
}

char* sys_file_write_path_beside(const char* first, const char* path, SysRoot* root, bool* mounted_root,
                                 const char** why) {
    if (mounted_root) *mounted_root = false;
    if (why) *why = nullptr;
    if (!first || !path) return sys_fail_null(ERR_INVALID_ARGUMENT);
    // Each refusal stores its reason, when the caller asked for one, sets ERR_WRITE_OPEN with the
    // path and yields null.
    auto refuse = [&](const char* reason) -> char* {
        if (why) *why = reason;
        SYS_SetErrorPath(ERR_WRITE_OPEN, path);
        return nullptr;
    };
    struct stat st {};
    // lstat, so a link at path counts as on disk even when it leads nowhere.
    bool on_disk = lstat(path, &st) == 0;
    // The first member's write reaches the working folder: the member takes the ordinary write
    // path unless only a mounted directory has the name.
    if (write_claimant(first) != &SYS_DirPackHandler) {
        if (!on_disk && sys_dir_present(path))
            return refuse("served by a mounted folder, not beside the set");
        return sys_file_write_path(path, root, mounted_root);
    }
    const SYS_DirPack_t* set_root = sys_dir_listing(first);
    // The set lives in a mounted directory. An entry of the working folder with the member's name
    // would win the read lookup, because the regular handler is asked first, so the write is
    // refused.
    if (on_disk) return refuse("in the working folder, not beside the set in its mounted folder");
    const SYS_DirPack_t* served_root = sys_dir_listing(path);
    // A member that no mounted directory lists is allowed and is created beside the set.
    if (served_root && served_root != set_root)
        return refuse("served by another mounted folder than the set");
    // The mounted directory's path as the first member's disk path begins with it.
    char* first_real = SYS_FileFind(first);
    if (!first_real) return sys_fail_null(ERR_NO_MEMORY);
    // Strips the first member's name from the end of its disk path, leaving the directory prefix:
    // first "maps/a.map" found at "/data/mnt/maps/a.map" gives "/data/mnt/", and "maps/b.map" is
    // appended to make the target.
    std::string real(first_real, std::strlen(first_real) - std::strlen(first));
    SYS_MEM_FREE(first_real);
    char* target = tracked_text(real + path, "sys_file_write_path_beside");
    if (!target) return nullptr;
    SYS_StrReplaceChar(target, '\\', '/');
    if (set_root && root && mounted_root) {
        *root = sys_dir_root(set_root);
        *mounted_root = true;
    }
    return target;
}

int32_t SYS_FileSeek(SYS_File_p file, int32_t position) {
    SYS_ClearError();
    // A null record or one with no open handle gives ERR_INVALID_ARGUMENT before anything is
    // dispatched.
    if (!file || !file->handle) return sys_fail(ERR_INVALID_ARGUMENT);
    return file->seek(file, position);
}

// Dispatches through the record's copied slot; file must be a record from SYS_FileOpen that is
// still open.
int32_t SYS_FileRead(SYS_File_p file, void* buffer, int32_t length) {
    return file->read(file, buffer, length);
}

char* SYS_FileGets(SYS_File_p file, char* buffer, int32_t size) { return file->gets(file, buffer, size); }

// At most 2046 characters reach the file; the rest is cut.
int32_t SYS_FilePrintf(SYS_File_p file, const char* format, ...) {
    SYS_ClearError();
    if (!file || !file->handle || !format) return sys_fail(ERR_INVALID_ARGUMENT);
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    text[sizeof text - 1] = 0;
    return file->puts(file, text);
}

int32_t SYS_FileWrite(SYS_File_p file, const void* buffer, int32_t length) {
    return file->write(file, buffer, length);
}

int32_t SYS_FileEof(SYS_File_p file) { return file->eof(file); }

int32_t SYS_FileTell(SYS_File_p file) { return file->tell(file); }

// Unlinks the record, has the handler close its handle, then frees the path copy and the record;
// the pointer is invalid afterwards.
void SYS_FileClose(SYS_File_p file) {
    open_files = SYS_ListRemove(open_files, file);
    file->close(file);
    SYS_MEM_FREE(file->path);
    SYS_MEM_FREE(file);
}

int32_t SYS_FileExists(const char* path) {
    SYS_ClearError();
    if (!path || !claimant(path)) return sys_fail(ERR_NO_FILE);
    // The error is cleared again after the lookup, whose exists probes may have set codes before
    // one handler matched.
    SYS_ClearError();
    return 0;
}

int32_t SYS_FileSize(const char* path) {
    SYS_ClearError();
    const SYS_FileHandler_t* handler = path ? claimant(path) : nullptr;
    if (!handler) return sys_fail(ERR_NO_FILE);
    SYS_ClearError();
    int32_t size = handler->size(path);
    if (size >= 0) return size;
    // A negative size keeps the handler's code, or falls back to ERR_NO_FILE when the handler set
    // none.
    int32_t code = SYS_GetError();
    return sys_fail(code ? code : ERR_NO_FILE);
}

bool sys_file_present(const char* path) {
    // Checks disk, then mounted directories, then packs, and stops at the first hit.
    return path && (sys_present_at(AT_FDCWD, path) || sys_dir_present(path) || SYS_FilePackFind(path));
}

int32_t SYS_FilePackOpen(const char* path) {
    SYS_ClearError();
    for (const SYS_FileHandler_t* const* h = handlers; *h; ++h)
        if ((*h)->mount && (*h)->mount(path) == 0) {
            SYS_ClearError();
            return 0;
        }
    return sys_fail(ERR_NO_HANDLER);
}

// Only clears the last error; open records stay open.
void SYS_FileDone() { SYS_ClearError(); }

void SYS_SetAppDir(const char* name) { app_dir = name; }

char* SYS_PathGet(int32_t kind, const char* name) {
    SYS_ClearError();
    // SYS_PATH_NONE yields null with the error cleared, whereas an out-of-range kind sets
    // ERR_INVALID_ARGUMENT.
    if (kind == SYS_PATH_NONE) return nullptr;
    if (kind < SYS_PATH_NONE || kind > SYS_PATH_TMP) return sys_fail_null(ERR_INVALID_ARGUMENT);
    // A null name counts as empty, so the result is the directory with a trailing slash:
    // "/home/u/" for SYS_PATH_HOME.
    std::string n = name ? name : "";
    if (kind == SYS_PATH_SYSTEM) return tracked_text(program_dir() + "/" + n, "SYS_PathGet: system_dir");
    if (kind == SYS_PATH_TMP) return tracked_text("/tmp/" + n, "SYS_PathGet: tmp");
    const char* home = std::getenv("HOME");
    // Without HOME, the program's directory is the base for the home, config and desktop paths.
    std::string base = home ? home : program_dir();
    if (kind == SYS_PATH_HOME) return tracked_text(base + "/" + n, "SYS_PathGet: home_dir");
    if (kind == SYS_PATH_CONFIG)
        return tracked_text(base + "/" + (app_dir ? app_dir : "") + "/config/" + n,
                            "SYS_PathGet: home_cfgdir");
    const char* desktop = std::getenv("XDG_DESKTOP_DIR");
    // An empty XDG_DESKTOP_DIR is ignored like an unset one.
    std::string dir = desktop && *desktop ? std::string(desktop) : base + "/Desktop";
    return tracked_text(dir + "/" + n, "SYS_PathGet: home_cfgdir");
}

// 0 when the directory was made (with every missing parent), 1 when it was not: it exists
// already, a parent cannot be made, or the path has no parent to make.
int32_t SYS_MkDir(const char* path) {
    if (!path || !*path) return 1;
    if (mkdir(path, 0755) == 0) return 0;
    // Climbing is worth it only for a missing or non-directory component; EEXIST and other errors
    // give 1 at once.
    if (errno != ENOENT && errno != ENOTDIR) return 1;
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    size_t slash = parent.find_last_of('/');
    // A name with no slash, or one directly under the root, has no parent to make.
    if (slash == std::string::npos || slash == 0) return 1;
    parent.resize(slash);
    // Makes the parent chain first, then retries this level once.
    if (SYS_MkDir(parent.c_str()) != 0) return 1;
    return mkdir(path, 0755) == 0 ? 0 : 1;
}

int32_t SYS_Glob(const char* pattern, SYS_Glob_pp out) {
    SYS_ClearError();
    if (!pattern || !out) return sys_fail(ERR_INVALID_ARGUMENT);
    *out = nullptr;
    // *out is already cleared here, so the caller sees null on every failure after the null
    // checks.
    if (!*pattern) return sys_fail(ERR_INVALID_ARGUMENT);
    auto* result = static_cast<SYS_Glob_p>(SYS_MemGet(sizeof(SYS_Glob_t), "SYS_Glob: glob"));
    char* filter = result ? glob_filter(pattern) : nullptr;
    if (!filter) {
        SYS_MEM_FREE(result);
        return sys_fail(ERR_NO_MEMORY);
    }
    glob_t found{};
    glob(filter, 0, nullptr, &found);
    size_t count = found.gl_pathc;
    // Keeps count * sizeof(char*) within SYS_MemGet's int32_t size; too many matches are reported
    // as ERR_NO_MEMORY.
    bool ok = count < static_cast<size_t>(INT32_MAX / sizeof(char*));
    if (ok && count > 0) {
        result->paths =
            static_cast<char**>(SYS_MemGet(static_cast<int32_t>(count * sizeof(char*)), "SYS_Glob: list"));
        ok = result->paths != nullptr;
        for (size_t i = 0; ok && i < count; ++i) {
            result->paths[i] = SYS_StrDup(found.gl_pathv[i]);
            result->count = static_cast<int32_t>(i + 1);
            ok = result->paths[i] != nullptr;
        }
    }
    // glob's own list is freed in every case; the result holds copies of its strings.
    globfree(&found);
    SYS_MEM_FREE(filter);
    if (!ok) {
        release_glob(result);
        return sys_fail(ERR_NO_MEMORY);
    }
    *out = result;
    return 0;
}

int32_t SYS_GlobFree(SYS_Glob_pp glob) {
    SYS_ClearError();
    if (!glob || !*glob) return sys_fail(ERR_INVALID_ARGUMENT);
    release_glob(*glob);
    return 0;
}
