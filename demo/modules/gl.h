// The demo's OpenGL and GLU binding: entry-point variables filled by name at run time from
// libGL and libGLU (the framework's own tables serve only the framework), the registry
// routines that load them, and the extension check that records the renderer's capabilities.
#pragma once
#include <cstdint>

#include "demo/modules/gl_entries.h"

// What the renderer offers, as the extension check found it.
struct TGLCaps {
    uint8_t compiled_vertex_array = 0, texture_cube_map = 0, texture_compression = 0, multitexture = 0,
            env_combine = 0, env_dot3 = 0, dxt1 = 0, dxt3 = 0, dxt5 = 0, filter_anisotropic = 0, multisample = 0,
            shader = 0, vertex_shader = 0;
    int32_t max_texture_size = 0;
};
extern TGLCaps gl_caps;

// The library handles, null until opened. In the namespace of the entry points, apart from the
// framework's own tables' globals.
namespace demo_gl {
extern void* gl_library;
extern void* glu_library;
}  // namespace demo_gl

// Module start-ups: register slots 2 and 3.
void gl_unit_init();
void glu_unit_init();
// Open the library and load the core (or GLU) entry points; fatal_error when it cannot be opened.
void gl_subsystem_init();
void glu_subsystem_init();
// Close the handle when there is one and this binding loaded the library.
void gl_subsystem_exit();
void glu_subsystem_exit();

void* gl_get_proc(const char* name);

// Runs once the demo window's context is current: the extension check, then the extension
// entry points. Always 0.
int32_t glInitExt();

// One logged substring test: "[gl] - name : available" or "... not available".
void gl_check_extension(const char* extensions, const char* name, uint8_t& flag);
// The check proper, on what the driver reported (null texts count as empty); formats are
// those of GL_COMPRESSED_TEXTURE_FORMATS, read only when S3TC is offered.
void gl_check_caps(const char* extensions, const char* renderer, int32_t max_texture_size,
                   const int32_t* formats, int32_t format_count);
