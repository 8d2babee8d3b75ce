/*
 * Tests the demo's GL binding: the extension check's log lines and capability flags, the GL and
 * GLU start-ups registered in slots two and three, the entry tables' contents and order, resolving
 * the entry points, and when libraries are closed. Most bodies run in a child process through
 * vxtest::run_child, which reports failure by exit code or printed output. check_lines and each
 * Case's tail together build the exact debug.log text that gl_check_caps must write. find and
 * loaded look up table entries by name and test whether their variable holds an address.
 */
#include "demo/modules/gl.h"
#include "demo/modules/subsystems.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/dl.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/glu.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/demo/modules/logging.h"
#include "tests/support/child.h"

namespace {

// The expected log lists the names in this order, so the order must match the one the check logs
// them in.
const char* const kTwelve[] = {
    "GL_EXT_compiled_vertex_array", "GL_EXT_texture_cube_map",         "GL_ARB_multitexture",
    "GL_ARB_texture_env_combine",   "GL_ARB_texture_env_dot3",         "GL_ARB_texture_compression",
    "GL_EXT_texture_filter_anisotropic", "GL_ARB_multisample",         "GL_EXT_texture_compression_s3tc",
    "GL_ARB_shading_language_100",  "GL_ARB_fragment_shader",          "GL_ARB_vertex_shader",
};

// The twelve check lines for an extension text.
std::string check_lines(const std::string& extensions) {
    std::string s = "[gl] --- check extensions:\n";
    for (const char* name : kTwelve) {
        // A plain substring search: "GL_ARB_multisample_extended" counts as GL_ARB_multisample
        // being available, and the "a name inside a longer one" case expects exactly that in its
        // log lines.
        bool found = extensions.find(name) != std::string::npos;
        s += std::string("[gl] - ") + name + " : " + (found ? "" : "not ") + "available\n";
    }
    return s;
}

// Compares only the fields named here; a TGLCaps field left out of this list is never compared.
bool same(const TGLCaps& a, const TGLCaps& b) {
    return a.compiled_vertex_array == b.compiled_vertex_array && a.texture_cube_map == b.texture_cube_map &&
           a.texture_compression == b.texture_compression && a.multitexture == b.multitexture &&
           a.env_combine == b.env_combine && a.env_dot3 == b.env_dot3 && a.dxt1 == b.dxt1 && a.dxt3 == b.dxt3 &&
           a.dxt5 == b.dxt5 && a.filter_anisotropic == b.filter_anisotropic && a.multisample == b.multisample &&
           a.shader == b.shader && a.vertex_shader == b.vertex_shader && a.max_texture_size == b.max_texture_size;
}

struct Case {
    const char* what;
    std::string extensions;
    const char* renderer;  // null: the driver gave none
    // Passed to the check and logged as given; for the four named renderers the flags expect it
    // overridden to 1024 (for example, 2048 is logged, then 1024 is stored).
    int32_t max_size;
    // Compressed format codes handed to the check. The "supported DXTC modes (n)" line appears
    // only with both compression extensions: "four formats" passes 4 codes, logs (4) and names
    // three modes.
    std::vector<int32_t> formats;
    std::string tail;  // the lines after the renderer line
    // Built with designated initializers, so every field not named is zero.
    TGLCaps expect;
};

TEST(GLCheck, ExtensionTable) {
    const std::string s3tc = "GL_ARB_texture_compression GL_EXT_texture_compression_s3tc";
    const std::string size = "[gl] - Maximum texture size : ";
    Case cases[] = {
        {"Intel GMA 950", "", "Intel GMA 950 OpenGL Engine", 2048, {},
         size + "2048\n[gl]   - Intel GMA950 detected. Maximum texture size overridden to 1024.\n"
                "[gl] DXTC : not available.\n",
         {.max_texture_size = 1024}},
        {"Intel 965/963", "", "Intel 965/963 Graphics Media Accelerator", 4096, {},
         size + "4096\n[gl]   - Intel GMA950 detected. Maximum texture size overridden to 1024.\n"
                "[gl] DXTC : not available.\n",
         {.max_texture_size = 1024}},
        {"Intel GMA X3100", "", "Intel GMA X3100 OpenGL Engine", 8192, {},
         size + "8192\n[gl]   - Intel GMA X3100 detected. Maximum texture size overridden to 1024.\n"
                "[gl] DXTC : not available.\n",
         {.max_texture_size = 1024}},
        {"ATI Radeon 9200", "", "ATI Radeon 9200 OpenGL Engine", 2048, {},
         size + "2048\n[gl]   - ATI Radeon 9200 detected. Maximum texture size overridden to 1024.\n"
                "[gl] DXTC : not available.\n",
         {.max_texture_size = 1024}},
        {"compression without S3TC", "GL_ARB_texture_compression", "llvmpipe", 8192, {0x83F0},
         size + "8192\n[gl] DXTC : not available.\n", {.max_texture_size = 8192}},
        {"four formats", s3tc, "llvmpipe", 16384, {0x83F0, 0x83F1, 0x83F2, 0x83F3},
         size + "16384\n[gl]   - supported DXTC modes (4): DXT1 DXT3 DXT5\n",
         {.texture_compression = 1, .dxt1 = 1, .dxt3 = 1, .dxt5 = 1, .max_texture_size = 16384}},
        {"no formats", s3tc, "llvmpipe", 2048, {}, size + "2048\n[gl]   - supported DXTC modes (0):\n",
         {.texture_compression = 1, .max_texture_size = 2048}},
        {"a name inside a longer one", "GL_ARB_multisample_extended GL_ARB_vertex_shader_x", "r", 64, {},
         size + "64\n[gl] DXTC : not available.\n",
         {.multisample = 1, .vertex_shader = 1, .max_texture_size = 64}},
        {"fragment shader decides shader", "GL_ARB_shading_language_100", "r", 64, {},
         size + "64\n[gl] DXTC : not available.\n", {.max_texture_size = 64}},
        {"no strings from the driver", "", nullptr, 0, {}, size + "0\n[gl] DXTC : not available.\n", {}},
    };
    // One child for the table: the log is emptied and the flags cleared before each case, and the
    // child reports every mismatch on its output.
    auto r = vxtest::run_child([&] {
        start_logging();
        for (const Case& c : cases) {
            // The log and the flags are reset before each case, so output and set flags from an
            // earlier case cannot leak into the next.
            unlink("debug.log");
            gl_caps = TGLCaps{};
            // The extension text is null only when it is empty and the renderer is null, modelling
            // a driver that returned no strings; an empty text with a renderer passes "".
            gl_check_caps(c.extensions.empty() && !c.renderer ? nullptr : c.extensions.c_str(), c.renderer,
                          c.max_size, c.formats.data(), static_cast<int32_t>(c.formats.size()));
            // Twelve check lines, the renderer line (empty text when null), then the case's own
            // tail.
            std::string want = check_lines(c.extensions) + "[gl] - renderer: " + (c.renderer ? c.renderer : "") +
                               "\n" + c.tail;
            std::string got = vxtest::read_file("debug.log");
            // Output is printed only on a mismatch, so any failing case makes the parent's
            // empty-output check fail.
            if (got != want) std::printf("%s: log\n%s\n", c.what, got.c_str());
            if (!same(gl_caps, c.expect)) std::printf("%s: flags\n", c.what);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

TEST(GLCheck, DxtFlagsAreOnlyEverSet) {
    auto r = vxtest::run_child([] {
        int32_t all[] = {0x83F0, 0x83F2, 0x83F3};
        // Sets dxt1, dxt3 and dxt5 from three codes, but not texture_compression, because
        // GL_ARB_texture_compression is absent from the text.
        gl_check_caps("GL_EXT_texture_compression_s3tc", "r", 1, all, 3);
        // No formats and no S3TC: the DXT flags from the first call must survive this call.
        gl_check_caps("", "r", 1, nullptr, 0);
        return gl_caps.dxt1 && gl_caps.dxt3 && gl_caps.dxt5 && !gl_caps.texture_compression ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST(GLBinding, RegistersSlotsTwoAndThree) {
    auto r = vxtest::run_child([] {
        gl_unit_init();
        glu_unit_init();
        const SYS_TExitProcEntry* init = subsystem_init_table();
        const SYS_TExitProcEntry* leave = subsystem_exit_table();
        // Both start-up tables are filled by the unit initialisers alone, in slot 2 for GL and
        // slot 3 for GLU.
        bool ok = init[2].name == "GL unit ..." && leave[2].name == "Uninit GL unit ..." &&
                  init[3].name == "GLU unit ..." && leave[3].name == "Uninit GLU unit ..." &&
                  init[2].proc == gl_subsystem_init && leave[3].proc == glu_subsystem_exit;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace

namespace {

// The entry points the demo modules, the show and the engine call.
const char* const kCalledCore[] = {
    "glAlphaFunc", "glBegin", "glBindTexture", "glBlendFunc", "glClear", "glClearColor", "glClipPlane",
    "glColor3f", "glColor4f", "glColorMask", "glColorPointer", "glCopyTexImage2D", "glCullFace",
    "glDeleteTextures", "glDepthFunc", "glDepthMask", "glDisable", "glDisableClientState", "glDrawElements",
    "glEnable", "glEnableClientState", "glEnd", "glFogf", "glFogfv", "glFogi", "glGenTextures", "glGetError",
    "glGetFloatv", "glGetIntegerv", "glGetString", "glInitNames", "glLightf", "glLightfv", "glLineWidth",
    "glLoadIdentity", "glLoadName", "glMaterialfv", "glMateriali", "glMatrixMode", "glMultMatrixf",
    "glNormal3f", "glNormal3fv", "glNormalPointer", "glPointSize", "glPopMatrix", "glPushMatrix",
    "glPushName", "glRasterPos3f", "glReadPixels", "glRenderMode", "glRotatef", "glScalef", "glSelectBuffer",
    "glShadeModel", "glStencilFunc", "glStencilOp", "glTexCoord2f", "glTexCoordPointer", "glTexGeni",
    "glTexImage2D", "glTexParameterf", "glTexParameteri", "glTranslatef", "glVertex2f", "glVertex3f",
    "glVertex3fv", "glVertexPointer", "glViewport", "glActiveTexture",
};
const char* const kCalledExtension[] = {
    "glCompressedTexImage2DARB", "glBindBufferARB", "glGenBuffersARB", "glBufferDataARB",
    "glCreateShaderObjectARB", "glShaderSourceARB", "glCompileShaderARB", "glCreateProgramObjectARB",
    "glAttachObjectARB", "glLinkProgramARB", "glUseProgramObjectARB", "glUniform1fARB", "glUniform1iARB",
    "glGetInfoLogARB", "glGetUniformLocationARB",
};
const char* const kCalledGLU[] = {"gluLookAt",     "gluOrtho2D",     "gluPerspective",
                                  "gluPickMatrix", "gluErrorString", "gluBuild2DMipmaps"};

// Linear search by exact name; returns null when the name is absent, which the EXPECT_TRUE checks
// below report together with that name.
const gl_entry_t* find(const gl_entry_t* table, int32_t count, const char* name) {
    for (int32_t i = 0; i < count; ++i)
        if (std::string(table[i].name) == name) return &table[i];
    return nullptr;
}

TEST(GLBinding, TablesHoldEveryCalledEntryOnceInOrder) {
    for (const char* name : kCalledCore) EXPECT_TRUE(find(gl_core_entries, gl_core_entry_count, name)) << name;
    for (const char* name : kCalledExtension)
        EXPECT_TRUE(find(gl_extension_entries, gl_extension_entry_count, name)) << name;
    for (const char* name : kCalledGLU) EXPECT_TRUE(find(glu_entries, glu_entry_count, name)) << name;
    EXPECT_STREQ(gl_core_entries[0].name, "glAccum");
    // GLU's table is fixed at 44 entries, running from gluLookAt to gluGetString.
    EXPECT_EQ(glu_entry_count, 44);
    EXPECT_STREQ(glu_entries[0].name, "gluLookAt");
    EXPECT_STREQ(glu_entries[43].name, "gluGetString");
    // OpenGL 1.1 comes first, in character-code order, and no name is loaded twice.
    std::set<std::string> seen;
    for (int32_t i = 0; i < gl_core_entry_count; ++i) EXPECT_TRUE(seen.insert(gl_core_entries[i].name).second);
    for (int32_t i = 0; i < gl_extension_entry_count; ++i)
        EXPECT_TRUE(seen.insert(gl_extension_entries[i].name).second) << gl_extension_entries[i].name;
    // The order is checked only up to glViewport, which must be in the core table; entries after
    // it, such as glActiveTexture, are not checked. Strict less-than also rejects neighbouring
    // duplicates.
    int32_t i = 1;
    while (std::string(gl_core_entries[i].name) != "glViewport") {
        EXPECT_LT(std::string(gl_core_entries[i - 1].name), gl_core_entries[i].name);
        ++i;
    }
    // The variable behind a name is the one the code calls.
    EXPECT_EQ(find(gl_core_entries, gl_core_entry_count, "glBegin")->variable, static_cast<void*>(&demo_gl::glBegin));
}

}  // namespace

namespace {

bool loaded(const gl_entry_t* entry) {
    void* address = nullptr;
    // variable points to a function-pointer variable; copying its bytes into a void* reads the
    // pointer without a function-to-object cast. Null means not resolved.
    std::memcpy(&address, entry->variable, sizeof address);
    return address != nullptr;
}

// Without a context: the libraries open, every entry point called resolves, and the check finds
// no strings to search.
TEST(GLBinding, ResolvesEveryCalledEntryPoint) {
    auto r = vxtest::run_child([] {
        gl_subsystem_init();
        glu_subsystem_init();
        for (const char* name : kCalledCore)
            if (!loaded(find(gl_core_entries, gl_core_entry_count, name))) return 1;
        for (const char* name : kCalledGLU)
            if (!loaded(find(glu_entries, glu_entry_count, name))) return 2;
        // Extension entries are checked only after glInitExt returns 0. The return codes 1 to 5
        // tell the parent which step failed.
        if (glInitExt() != 0) return 3;
        for (const char* name : kCalledExtension)
            if (!loaded(find(gl_extension_entries, gl_extension_entry_count, name))) return 4;
        // The lookup by name must give the same address the core table holds for glBegin.
        return gl_get_proc("glBegin") == reinterpret_cast<void*>(demo_gl::glBegin) ? 0 : 5;
    });
    EXPECT_EQ(r.exit_code, 0);
}

bool registered(const char* name) {
    // Walks the framework's list of loaded modules by name.
    for (PModule m = SYS_DlGetList(); m; m = m->next)
        if (std::string(m->name) == name) return true;
    return false;
}

// A library is closed only by its last user: the binding closes what it loaded when the
// framework's table does not hold it too, whichever opened first.
TEST(GLBinding, ClosesALibraryOnlyAsItsLastUser) {
    struct Case {
        const char* what;
        // stubs_before and stubs_after load the libraries through the framework's own tables,
        // before or after the binding opens them.
        bool stubs_before, stubs_after;
        // Whether each library is still listed after both subsystems have exited.
        bool gl_left, glu_left;
    } cases[] = {
        {"binding alone", false, false, false, false},
        {"framework tables first", true, false, true, true},
        {"framework tables after", false, true, true, true},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            if (c.stubs_before && (gl_stub() != 0 || glu_stub() != 0)) return 1;
            gl_subsystem_init();
            glu_subsystem_init();
            if (c.stubs_after && (gl_stub() != 0 || glu_stub() != 0)) return 2;
            gl_subsystem_exit();
            glu_subsystem_exit();
            // With either opening order, a framework load keeps the library listed; with the
            // binding alone, both libraries are gone.
            if (registered("libGL.so.1") != c.gl_left || registered("libGLU.so.1") != c.glu_left) return 3;
            // A table that still holds its library can still call it.
            if (c.glu_left && std::string(reinterpret_cast<const char*>(::glu.gluErrorString(GL_NO_ERROR))).empty())
                return 4;
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << c.what;
    }
}

}  // namespace
