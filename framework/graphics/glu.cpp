/*
 * Opens the library named by glu_library and fills the global table glu through gl_table_resolve,
 * the GL table's resolver, keeping the handle in glu_handle.
 */
#include "framework/graphics/glu.h"

#include "framework/core/dl.h"
#include "framework/core/log.h"
#include "framework/graphics/gl.h"

glu_table_t glu;
const char* glu_library = "libGLU.so.1";

namespace {

void* glu_handle = nullptr;

}  // namespace

int32_t glu_stub() {
    SYS_ClearError();
    SYS_Log(1, "[glu_stub]  ! load GLU module.\n");
    glu_handle = SYS_DlOpen(glu_library);
    if (!glu_handle) {
        SYS_SetError(SYS_GetError());
        return -1;
    }
    glu_table_fill(glu, gl_table_resolve, glu_handle);
    return 0;
}
