#include "framework/core/file-pack.h"

#include "framework/core/log.h"

// Placeholder until packs can be mounted: claims no name and accepts no pack.
namespace {

int32_t no_pack(const char*) { return sys_fail(ERR_NO_HANDLER); }
int32_t no_name(const char*) { return -1; }
int32_t no_open(SYS_File_p) { return sys_fail(ERR_NO_HANDLER); }
int32_t no_seek(SYS_File_p, int32_t) { return sys_fail(ERR_NO_HANDLER); }
int32_t no_read(SYS_File_p, void*, int32_t) { return sys_fail(ERR_NO_HANDLER); }
char* no_gets(SYS_File_p, char*, int32_t) { return sys_fail_null(ERR_NO_HANDLER); }
int32_t no_puts(SYS_File_p, const char*) { return sys_fail(ERR_NO_HANDLER); }
int32_t no_write(SYS_File_p, const void*, int32_t) { return sys_fail(ERR_NO_HANDLER); }
int32_t at_end(SYS_File_p) { return 1; }
int32_t no_tell(SYS_File_p) { return sys_fail(ERR_NO_HANDLER); }
int32_t no_close(SYS_File_p) { return 0; }

}  // namespace

const SYS_FileHandler_t SYS_PackHandler = {
    "Pack handler", no_pack, no_open, no_seek,  no_read, no_gets, no_puts,
    no_write,       at_end,  no_tell, no_close, no_name, no_name,
};
