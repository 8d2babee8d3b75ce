/*
 * Binds the demo to the system OpenGL and GLU libraries through the framework's loader. Init and
 * exit routines, registered in subsystem slots 2 and 3, open each library and copy each named
 * entry's address into the framework's entry tables. A library is closed only when this binding
 * loaded it and the framework's own table does not hold it. Once a context is current, glInitExt
 * reads the extension string, renderer and texture limits into gl_caps, caps the texture size for
 * listed renderers, notes the DXTC formats offered and then loads the extension entries.
 */
#include "demo/modules/gl.h"

#include <cstring>

#include "demo/modules/base.h"
#include "demo/modules/subsystems.h"
#include "framework/core/dl.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/glu.h"

// Zero-initialised, so every capability flag reads 0 until gl_check_caps finds it.
TGLCaps gl_caps{};
void* demo_gl::gl_library = nullptr;
void* demo_gl::glu_library = nullptr;

namespace {

constexpr const char* kGLLibrary = "libGL.so.1";
constexpr const char* kGLULibrary = "libGLU.so.1";

// A library is closed only by its last user. The loader hands every user of one name the same
// handle, so the binding counts who holds it: itself, when its own open loaded the library, and
// the framework's table of the same library, once its stub has filled it (tables are never
// emptied). libGL, which the window manager's table opens before any context exists, is thus
// never unloaded under a live context.
bool gl_loaded_here = false;
bool glu_loaded_here = false;

bool framework_holds_gl() { return ::gl.glGetString != nullptr; }
bool framework_holds_glu() { return ::glu.gluErrorString != nullptr; }

// Walks the framework's list of opened modules by name; a match means another user opened the
// library first.
bool registered(const char* name) {
    for (PModule m = SYS_DlGetList(); m; m = m->next)
        if (m->name && std::strcmp(m->name, name) == 0) return true;
    return false;
}

// The check runs before the open because a successful open puts the name in the list itself; a
// failed open clears the flag so the exit routine closes nothing.
void* open_library(const char* name, bool& loaded_here) {
    loaded_here = !registered(name);
    void* handle = SYS_DlOpen(name);
    if (!handle) loaded_here = false;
    return handle;
}

// The flag is cleared before the close, so a second exit call cannot close the handle twice.
void close_library(void* handle, bool& loaded_here, bool other_users) {
    if (!handle || !loaded_here || other_users) return;
    loaded_here = false;
    SYS_DlClose(handle);
}

// Copies each address into the entry's variable byte for byte, whatever pointer type that variable
// has; a name the library lacks gets whatever SYS_DlGetProc returns, and no error is raised.
void load(void* library, const gl_entry_t* entries, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        void* address = SYS_DlGetProc(library, entries[i].name);
        std::memcpy(entries[i].variable, &address, sizeof address);
    }
}

const char* text_or_empty(const GLubyte* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// A row matches when any of its non-null names occurs anywhere in the renderer text; each matching
// row logs its line and sets the maximum texture size to 1024.
struct Override {
    const char* names[2];
    const char* line;
};
constexpr Override kOverrides[] = {
    {{"Intel GMA 950", "Intel 965/963"},
     "[gl]   - Intel GMA950 detected. Maximum texture size overridden to 1024."},
    {{"Intel GMA X3100", nullptr}, "[gl]   - Intel GMA X3100 detected. Maximum texture size overridden to 1024."},
    {{"ATI Radeon 9200", nullptr}, "[gl]   - ATI Radeon 9200 detected. Maximum texture size overridden to 1024."},
};

}  // namespace

// Init and exit are registered together in one slot, so each open has its matching close.
void gl_unit_init() {
    subsystem_add_init("GL unit ...", 2, gl_subsystem_init);
    subsystem_add_exit("Uninit GL unit ...", 2, gl_subsystem_exit);
}

void glu_unit_init() {
    subsystem_add_init("GLU unit ...", 3, glu_subsystem_init);
    subsystem_add_exit("Uninit GLU unit ...", 3, glu_subsystem_exit);
}

void gl_subsystem_init() {
    demo_gl::gl_library = open_library(kGLLibrary, gl_loaded_here);
    // fatal_error does not return, so load never receives a null handle.
    if (!demo_gl::gl_library) fatal_error("OpenGL lib not found.");
    load(demo_gl::gl_library, gl_core_entries, gl_core_entry_count);
}

void glu_subsystem_init() {
    demo_gl::glu_library = open_library(kGLULibrary, glu_loaded_here);
    if (!demo_gl::glu_library) fatal_error("Sorry, OpenGL Utils lib not loaded. Please check your configuraion.");
    load(demo_gl::glu_library, glu_entries, glu_entry_count);
}

void gl_subsystem_exit() { close_library(demo_gl::gl_library, gl_loaded_here, framework_holds_gl()); }

void glu_subsystem_exit() { close_library(demo_gl::glu_library, glu_loaded_here, framework_holds_glu()); }

void* gl_get_proc(const char* name) { return SYS_DlGetProc(demo_gl::gl_library, name); }

// A plain substring test: a name that is only the start of a longer listed extension also counts
// as available.
void gl_check_extension(const char* extensions, const char* name, uint8_t& flag) {
    unit_log_text(short_string("[gl] - ") + name + " : ");
    flag = extensions && std::strstr(extensions, name) ? 1 : 0;
    if (!flag) unit_log_text("not ");
    unit_log("available");
}

void gl_check_caps(const char* extensions, const char* renderer, int32_t max_texture_size,
                   const int32_t* formats, int32_t format_count) {
    if (!extensions) extensions = "";
    if (!renderer) renderer = "";
    TGLCaps& c = gl_caps;
    unit_log("[gl] --- check extensions:");
    gl_check_extension(extensions, "GL_EXT_compiled_vertex_array", c.compiled_vertex_array);
    gl_check_extension(extensions, "GL_EXT_texture_cube_map", c.texture_cube_map);
    gl_check_extension(extensions, "GL_ARB_multitexture", c.multitexture);
    gl_check_extension(extensions, "GL_ARB_texture_env_combine", c.env_combine);
    gl_check_extension(extensions, "GL_ARB_texture_env_dot3", c.env_dot3);
    gl_check_extension(extensions, "GL_ARB_texture_compression", c.texture_compression);
    gl_check_extension(extensions, "GL_EXT_texture_filter_anisotropic", c.filter_anisotropic);
    gl_check_extension(extensions, "GL_ARB_multisample", c.multisample);
    gl_check_extension(extensions, "GL_EXT_texture_compression_s3tc", c.texture_compression);
    gl_check_extension(extensions, "GL_ARB_shading_language_100", c.shader);
    gl_check_extension(extensions, "GL_ARB_fragment_shader", c.shader);
    gl_check_extension(extensions, "GL_ARB_vertex_shader", c.vertex_shader);

    unit_log(short_string("[gl] - renderer: ") + renderer);
    c.max_texture_size = max_texture_size;
    unit_log("[gl] - Maximum texture size : " + short_int(max_texture_size));
    for (const Override& o : kOverrides) {
        bool hit = false;
        for (const char* name : o.names) hit = hit || (name && std::strstr(renderer, name));
        if (!hit) continue;
        unit_log(o.line);
        c.max_texture_size = 1024;
    }

    // Without compression the format list is never read, and the DXT flags keep their values.
    if (!c.texture_compression) {
        unit_log("[gl] DXTC : not available.");
        return;
    }
    // The logged count covers every compressed format the driver reports, not only the three DXT
    // ones recognised below.
    unit_log_text("[gl]   - supported DXTC modes (" + short_int(format_count) + "):");
    for (int32_t i = 0; formats && i < format_count; ++i) {
        switch (formats[i]) {
            case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
                unit_log_text(" DXT1");
                c.dxt1 = 1;
                break;
            case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
                unit_log_text(" DXT3");
                c.dxt3 = 1;
                break;
            case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
                unit_log_text(" DXT5");
                c.dxt5 = 1;
                break;
            default: break;
        }
    }
    // Ends the line that the pieces above were built into.
    unit_log("");
}

// The glGetString and glGetIntegerv queries need a current OpenGL context.
int32_t glInitExt() {
    // Qualified: the framework's headers declare the library's own functions under these names.
    const char* extensions = text_or_empty(demo_gl::glGetString(GL_EXTENSIONS));
    const char* renderer = text_or_empty(demo_gl::glGetString(GL_RENDERER));
    GLint max_size = 0;
    demo_gl::glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    GLint count = 0;
    GLint* formats = nullptr;
    if (std::strstr(extensions, "GL_EXT_texture_compression_s3tc")) {
        demo_gl::glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
        // A count at or below 0 allocates nothing and lists no format.
        if (count > 0 && count <= INT32_MAX / 16) {
            // Sixteen bytes per entry; for example, a count of 3 asks for 48 bytes, and the bound
            // on count keeps count * 16 within int32_t.
            formats = static_cast<GLint*>(unit_mem_get(count * 16, "glInitExt: DDS Support"));
            demo_gl::glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats);
        }
    }
    gl_check_caps(extensions, renderer, max_size, formats, count);
    unit_mem_free(formats);
    // The extension entries are looked up by name whether or not gl_check_caps found their
    // extensions available.
    load(demo_gl::gl_library, gl_extension_entries, gl_extension_entry_count);
    return 0;
}
