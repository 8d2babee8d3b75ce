#include "demo/program/startup.h"

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/shell.h"
#include "demo/modules/texcache.h"
#include "demo/modules/tl.h"
#include "demo/modules/wm.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_file.h"
#include "engine/kvx_render.h"
#include "engine/kvx_scene.h"

namespace {

// The runtime's own modules: heap, input and output, exceptions and threads; resource strings;
// time zone; utilities. Linux prepares all of it before main, so their start-ups are empty.
void runtime_core_init() {}
void runtime_objects_init() {}
void runtime_os_init() {}
void runtime_utilities_init() {}

// In start-up order; each entry runs once. The demo shell, the texture cache and the engine's
// modules follow the texture-loader binding.
void (*const module_start_ups[])() = {
    runtime_core_init,       // 1
    base_unit_init,          // 2: starts the framework, moves to the program's directory
    wm_unit_init,            // 3
    runtime_objects_init,    // 4
    runtime_os_init,         // 5
    runtime_utilities_init,  // 6
    gl_unit_init,            // 7
    glu_unit_init,           // 8
    tl_unit_init,            // 9
    shell_unit_init,         // 10: installs the error callback
    tex_unit_init,           // 11: empties the texture cache
    kvx_anim_unit_init,      // 12: the engine's keyframe module
    kvx_render_unit_init,    // 13: the renderer's defaults
    kvx_element_size_init,   // 14: element sizes by type
    kvx_file_unit_init,      // 15: scene-file format version
};

}  // namespace

void modules_init() {
    for (auto start_up : module_start_ups) start_up();
}
