// The regular-file handler: names on disk, relative to the working directory, through stdio.
#pragma once
#include <cstdint>

#include "framework/core/file.h"

extern const SYS_FileHandler_t SYS_RegularFileHandler;

// Opens the record's path on disk with the mode its flags ask for; the directory handler
// opens its real paths through it.
int32_t SYS_FileOpen_reg(SYS_File_p file);

// Opens the converted path for the open flags without waiting and gives its descriptor, or -1
// with errno set, or SYS_FILE_NOT_REGULAR when what lies there is not a regular file.
using SysFileOpener = int (*)(const char* path, int32_t flags, void* context);
constexpr int SYS_FILE_NOT_REGULAR = -2;
// The regular open with the descriptor the opener gives in place of its own open. Whatever the
// descriptor names must be a regular file; a write open empties it.
int32_t sys_file_open_reg_with(SYS_File_p file, SysFileOpener opener, void* context);

// Whether something other than a folder lies at the name in the open folder (AT_FDCWD: the
// working directory): a link counts whatever it leads to (nothing, itself, a device) unless it
// leads to a folder. Never opens what it looks at, so a FIFO is never waited on.
bool sys_present_at(int folder, const char* name);

// The stdio methods, shared by the regular and the directory handler; the stream is the
// record's handle.
int32_t sys_stdio_seek(SYS_File_p file, int32_t position);
int32_t sys_stdio_read(SYS_File_p file, void* buffer, int32_t length);
char* sys_stdio_gets(SYS_File_p file, char* buffer, int32_t size);
int32_t sys_stdio_puts(SYS_File_p file, const char* text);
int32_t sys_stdio_write(SYS_File_p file, const void* buffer, int32_t length);
int32_t sys_stdio_eof(SYS_File_p file);
int32_t sys_stdio_tell(SYS_File_p file);
int32_t sys_stdio_close(SYS_File_p file);
