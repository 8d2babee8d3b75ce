/*
 * Checks that gl_stub and glu_stub fill the global gl and glu function tables from their
 * libraries, and that the GLU name list matches what the library resolves. Each test does its work
 * inside vxtest::run_child. The child reports back through its exit code, its printed output and
 * the files it writes. A failed load is expected to leave the tables null and set ERR_DL_LOAD.
 */
#include "framework/graphics/gl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/dl.h"
#include "framework/core/log.h"
#include "framework/graphics/glu.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

TEST(GlTables, CalledEntriesResolve) {
    auto r = vxtest::run_child([] {
        // Logging is switched on so that each stub call writes the debug.log line checked below.
        SYS_LogSetFlags(SYS_LOG_ON);
        CHILD_CHECK(gl_stub() == 0);
        const void* called[] = {
            (void*)gl.glBegin,        (void*)gl.glEnd,          (void*)gl.glVertex2i,     (void*)gl.glTexCoord2f,
            (void*)gl.glColor4fv,     (void*)gl.glEnable,       (void*)gl.glDisable,      (void*)gl.glBlendFunc,
            (void*)gl.glHint,         (void*)gl.glLineWidth,    (void*)gl.glShadeModel,   (void*)gl.glViewport,
            (void*)gl.glClear,        (void*)gl.glClearColor,   (void*)gl.glMatrixMode,   (void*)gl.glLoadIdentity,
            (void*)gl.glOrtho,        (void*)gl.glGenTextures,  (void*)gl.glBindTexture,  (void*)gl.glDeleteTextures,
            (void*)gl.glTexImage2D,   (void*)gl.glTexParameteri, (void*)gl.glCompressedTexImage2DARB,
            (void*)gl.glGetError,
        };
        for (const void* entry : called) CHILD_CHECK(entry != nullptr);
        CHILD_CHECK(gl_stub() == 0);  // a second fill gives the same addresses
        // The first entry has to match the address taken before the second fill.
        CHILD_CHECK((void*)gl.glBegin == called[0]);
        CHILD_CHECK(glu_stub() == 0 && glu.gluBuild2DMipmaps != nullptr);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // One GL line per gl_stub call: the second call loads and logs again rather than returning
    // early.
    EXPECT_EQ(r.file("debug.log"),
              "[gl_stub]  ! load GL module.\n[gl_stub]  ! load GL module.\n[glu_stub]  ! load GLU module.\n");
}

TEST(GlTables, GluHas56NamesAndNoConstructors) {
    ASSERT_EQ(GLU_TABLE_SIZE, 56);
    EXPECT_STREQ(glu_table_names[0], "gluBeginCurve");
    EXPECT_STREQ(glu_table_names[GLU_TABLE_SIZE - 1], "gluUnProject4");
    // The count is kept in the child, so it is printed and compared through the child's output.
    int resolved = 0;
    auto r = vxtest::run_child([&] {
        CHILD_CHECK(glu_stub() == 0);
        // Every GLU name is in the library: each lookup gives an address.
        void* handle = SYS_DlOpen(glu_library);
        for (const char* name : glu_table_names) {
            // No name in the table begins with gluNew.
            CHILD_CHECK(std::strncmp(name, "gluNew", 6) != 0);
            if (gl_table_resolve(handle, name)) resolved++;
        }
        std::printf("%d", resolved);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "56");
}

TEST(GlTables, MissingLibraryLeavesTablesNull) {
    auto r = vxtest::run_child([] {
        // Both library names are changed before any stub call, so both loads fail.
        gl_library = "libVxNoSuchGL.so.1";
        glu_library = "libVxNoSuchGLU.so.1";
        CHILD_CHECK(gl_stub() == -1 && SYS_GetError() == ERR_DL_LOAD);
        CHILD_CHECK(glu_stub() == -1 && SYS_GetError() == ERR_DL_LOAD);
        // Both an early entry and a late entry are checked, not just the first.
        CHILD_CHECK(gl.glBegin == nullptr && gl.glTbufferMask3DFX == nullptr);
        CHILD_CHECK(glu.gluBuild2DMipmaps == nullptr);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
