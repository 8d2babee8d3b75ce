/*
 * Opens the library named by gl_library and fills the global table gl, each entry looked up by
 * name through gl_table_resolve; the handle stays open in gl_handle.
 */
#include "framework/graphics/gl.h"

#include "framework/core/dl.h"
#include "framework/core/log.h"

gl_table_t gl;
const char* gl_library = "libGL.so.1";

namespace {

void* gl_handle = nullptr;

}  // namespace

void* gl_table_resolve(void* handle, const char* name) { return SYS_DlGetProc(handle, name); }

int32_t gl_stub() {
    SYS_ClearError();
    SYS_Log(1, "[gl_stub]  ! load GL module.\n");
    gl_handle = SYS_DlOpen(gl_library);
    if (!gl_handle) {
        SYS_SetError(SYS_GetError());
        return -1;
    }
    gl_table_fill(gl, gl_table_resolve, gl_handle);
    return 0;
}
