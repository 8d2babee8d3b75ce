// The file layer: open files served by a table of pluggable handlers (regular files, mounted
// directories, packs), the framework's standard paths, directory chains and globs.
#pragma once
#include <cstdint>

struct SYS_File_t;
struct SysRoot;
using SYS_File_p = SYS_File_t*;

// Open-mode flags of SYS_FileOpen; 0 is a binary read.
enum : int32_t {
    SYS_FILE_TEXT = 0x08,
    SYS_FILE_WRITE = 0x10,
    SYS_FILE_APPEND = 0x20,
};

// Handler methods. Paths are as the caller gave them; files are open records.
using SYS_FileMount_f = int32_t (*)(const char* path);
using SYS_FileOpen_f = int32_t (*)(SYS_File_p file);
using SYS_FileSeek_f = int32_t (*)(SYS_File_p file, int32_t position);
using SYS_FileRead_f = int32_t (*)(SYS_File_p file, void* buffer, int32_t length);
using SYS_FileGets_f = char* (*)(SYS_File_p file, char* buffer, int32_t size);
using SYS_FilePuts_f = int32_t (*)(SYS_File_p file, const char* text);
using SYS_FileWrite_f = int32_t (*)(SYS_File_p file, const void* buffer, int32_t length);
using SYS_FileEof_f = int32_t (*)(SYS_File_p file);
using SYS_FileTell_f = int32_t (*)(SYS_File_p file);
using SYS_FileClose_f = int32_t (*)(SYS_File_p file);
using SYS_FileExists_f = int32_t (*)(const char* path);
using SYS_FileSize_f = int32_t (*)(const char* path);

// One file handler: a static method table. exists gives 0 when the handler can serve the
// path; mount (null for the regular handler) accepts a directory or pack as a new source.
struct SYS_FileHandler_t {
    const char* name;
    SYS_FileMount_f mount;
    SYS_FileOpen_f open;
    SYS_FileSeek_f seek;
    SYS_FileRead_f read;
    SYS_FileGets_f gets;
    SYS_FilePuts_f puts;
    SYS_FileWrite_f write;
    SYS_FileEof_f eof;
    SYS_FileTell_f tell;
    SYS_FileClose_f close;
    SYS_FileExists_f exists;
    SYS_FileSize_f size;
};

// One open file. handle is the handler's open object: the stdio stream of a disk file, or for
// a pack entry the pack's own open SYS_File_t; entry is handler-private.
struct SYS_File_t {
    char* path;  // tracked copy of the path as the caller gave it
    int32_t flags;
    void* handle;
    int32_t size;  // -1 when unknown
    const SYS_FileHandler_t* handler;
    SYS_FileSeek_f seek;
    SYS_FileRead_f read;
    SYS_FileGets_f gets;
    SYS_FilePuts_f puts;
    SYS_FileWrite_f write;
    SYS_FileEof_f eof;
    SYS_FileTell_f tell;
    SYS_FileClose_f close;
    SYS_FileExists_f exists;
    SYS_FileSize_f size_of;  // the handler's size slot (the field "size" holds the file's size)
    void* entry;
};

struct SYS_Glob_t {
    int32_t count;
    char** paths;  // tracked array of tracked texts, null when count is 0
};
using SYS_Glob_p = SYS_Glob_t*;
using SYS_Glob_pp = SYS_Glob_t**;

SYS_File_p SYS_FileOpen(const char* path, int32_t flags);
// The disk path that a write open of the path reaches (a new tracked text), or null with a code.
// When a mounted directory serves the name, root receives that directory's root and
// *mounted_root is set (else cleared): what is written must lie below it.
char* sys_file_write_path(const char* path, SysRoot* root = nullptr, bool* mounted_root = nullptr);
// The disk path of path as a member of a set written together whose first member is first: in
// the place the first one's write reaches, the working folder or the mounted directory that
// serves it (root as sys_file_write_path gives it). A member that something else would serve (an
// entry of the working folder beside a set in a mounted directory, a name another mounted
// directory serves, or one a mounted directory serves beside a set in the working folder) is
// refused: null, with *why set (code 9 stored) or a code alone when memory runs out.
char* sys_file_write_path_beside(const char* first, const char* path, SysRoot* root, bool* mounted_root,
                                 const char** why);
int32_t SYS_FileSeek(SYS_File_p file, int32_t position);
int32_t SYS_FileRead(SYS_File_p file, void* buffer, int32_t length);
char* SYS_FileGets(SYS_File_p file, char* buffer, int32_t size);
int32_t SYS_FilePrintf(SYS_File_p file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t SYS_FileWrite(SYS_File_p file, const void* buffer, int32_t length);
int32_t SYS_FileEof(SYS_File_p file);
int32_t SYS_FileTell(SYS_File_p file);
void SYS_FileClose(SYS_File_p file);
int32_t SYS_FileExists(const char* path);
int32_t SYS_FileSize(const char* path);
// Whether something other than a folder lies at the name where a handler looks for it: on disk
// (a link counts whatever it leads to, unless to a folder), below a mounted directory's root
// (listed or not) or as a pack entry. SYS_FileExists answers whether a handler serves the name;
// this answers whether the name is there at all, and leaves the last error alone.
bool sys_file_present(const char* path);
int32_t SYS_FilePackOpen(const char* path);
void SYS_FileDone();

// Kinds of SYS_PathGet.
enum : int32_t {
    SYS_PATH_NONE = 0,
    SYS_PATH_SYSTEM = 1,  // the program's directory
    SYS_PATH_HOME = 2,    // the home directory
    SYS_PATH_CONFIG = 3,  // the per-user directory's config folder
    SYS_PATH_DESKTOP = 4,
    SYS_PATH_TMP = 5,
};

void SYS_SetAppDir(const char* name);  // the pointer is kept, not copied
char* SYS_PathGet(int32_t kind, const char* name);
int32_t SYS_MkDir(const char* path);
int32_t SYS_Glob(const char* pattern, SYS_Glob_pp out);
int32_t SYS_GlobFree(SYS_Glob_pp glob);
