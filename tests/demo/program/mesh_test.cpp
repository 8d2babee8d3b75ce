/*
 * Tests of the mesh loader and drawer, each scenario run in a child process through run_child so
 * that files, exits and the GL window stay apart from the test runner. A scenario writes mesh
 * files with MeshFiles, calls mesh_load on the stem and inspects the filled demo_mesh record; the
 * drawing scenarios first open a window under Xvfb, then call mesh_draw and read pixels back. The
 * broken-file cases pass only if the load never returns, leaving the stop's own message as the
 * child's whole output. read_whole_file is checked on its own for size, contents and the empty
 * file.
 */
#include "demo/program/mesh.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/demo/program/gl_context.h"
#include "tests/demo/program/mesh_files.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using MeshGL = vxtest::XvfbTest;

// Loaded, uploaded and drawn: v is turned once per load, the texture rows show which v reached
// OpenGL, and the client arrays are off afterwards.
TEST_F(MeshGL, LoadsUploadsAndDraws) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(vxtest::open_gl_window(64, 64));
        vxtest::square().write("sq");
        demo_mesh a, b;
        mesh_load(a, "sq");
        // Loading the same stem twice shows the v turn is applied to each load's own data: both
        // records must hold 0.75 for the stored 0.25, where turning shared data twice would give
        // 0.25 back.
        mesh_load(b, "sq");
        CHILD_CHECK(a.face_count == 2 && a.vertex_count == 4);
        // Face 1 is the second triangle of square(), whose indices 0, 2, 3 are stored at positions
        // 3 to 5 of the face file.
        CHILD_CHECK(a.faces[1][0] == 0 && a.faces[1][1] == 2 && a.faces[1][2] == 3);
        CHILD_CHECK(a.vertices[2].x == 0.5f && a.vertices[2].y == 0.5f && a.normals[3].z == 1);
        CHILD_CHECK(a.index[0] == 0 && a.index[3] == 3);
        for (const demo_mesh* m : {&a, &b})
            CHILD_CHECK(m->uvw[1].x == 0.9f && m->uvw[1].y == 0.75f && m->uvw[1].z == 0.5f);
        GLuint names[] = {a.face_vbo, a.normal_vbo, a.uvw_vbo, a.vertex_vbo,
                          b.face_vbo, b.normal_vbo, b.uvw_vbo, b.vertex_vbo};
        // The inner loop compares each pair once (j below i), so all eight buffer names across
        // both meshes must be nonzero and distinct.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < i; ++j) CHILD_CHECK(names[i] != 0 && names[i] != names[j]);
        // The uploaded texture coordinates are the turned ones.
        float uploaded[12] = {};
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, a.uvw_vbo);
        // Reads back the first 12 floats, four uvw records: positions 1 and 4 are v of vertices 0
        // and 1, and position 0 is u of vertex 0, which must be left as stored.
        glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, sizeof uploaded, uploaded);
        CHILD_CHECK(uploaded[1] == 0.75f && uploaded[4] == 0.75f && uploaded[0] == 0.1f);

        // Texture row 0 red (t near 0), row 1 green (t near 1).
        const unsigned char rows[] = {255, 0, 0, 0, 255, 0};
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // A 1 x 2 texture with nearest filtering: t below 0.5 samples red and t above samples
        // green, so a green centre shows the square reached OpenGL with v = 0.75 rather than 0.25.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, rows);
        glEnable(GL_TEXTURE_2D);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The arrays are switched on before the draw so the later check shows mesh_draw turns them
        // off, not merely that they were never on.
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        mesh_draw(a);
        // With identity matrices the square's -0.5..0.5 covers pixels 16 to 48 of the 64-pixel
        // viewport, so (32, 32) is inside it and (2, 2) keeps the blue clear colour.
        CHILD_CHECK(vxtest::pixel(32, 32) == "0 255 0");
        CHILD_CHECK(vxtest::pixel(2, 2) == "0 0 255");
        CHILD_CHECK(!glIsEnabled(GL_VERTEX_ARRAY) && !glIsEnabled(GL_NORMAL_ARRAY) &&
                    !glIsEnabled(GL_TEXTURE_COORD_ARRAY));
        CHILD_CHECK(glGetError() == GL_NO_ERROR);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A mesh without faces draws nothing; trailing bytes of a file make no record.
TEST_F(MeshGL, EmptyFacesAndTrailingBytes) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(vxtest::open_gl_window(32, 32));
        vxtest::MeshFiles m = vxtest::square();
        m.faces.clear();
        // Six floats leave two whole records in each of the vertex, normal and uvw files.
        m.vertices.resize(6);
        m.normals.resize(6);
        m.uvw.resize(6);
        // One byte after the vertices and eleven after the empty face list are each less than a
        // three-value record, so the counts stay at 2 and 0.
        m.vertex_tail = std::string(1, '\x7f');
        m.face_tail = std::string(11, '\x01');
        m.write("none");
        demo_mesh mesh;
        mesh_load(mesh, "none");
        CHILD_CHECK(mesh.face_count == 0 && mesh.vertex_count == 2);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        mesh_draw(mesh);
        // Only the clear colour at the centre: with no faces nothing is drawn over it.
        CHILD_CHECK(vxtest::pixel(16, 16) == "0 0 255");
        CHILD_CHECK(glGetError() == GL_NO_ERROR);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Files that break the layout end the program through fatal_error before anything is uploaded,
// so no context is needed.
TEST(Mesh, BrokenFilesEndTheProgram) {
    struct {
        const char* what;
        void (*spoil)(vxtest::MeshFiles&);
        bool remove_uvw;
        const char* out;
    } cases[] = {
        {"index past the vertices", [](vxtest::MeshFiles& m) { m.faces[4] = 4; }, false,
         "Mesh face index out of range: sq.\n"},
        {"negative index", [](vxtest::MeshFiles& m) { m.faces[0] = -1; }, false,
         "Mesh face index out of range: sq.\n"},
        {"fewer normals", [](vxtest::MeshFiles& m) { m.normals.resize(9); }, false,
         "Mesh files disagree on the vertex count: sq.\n"},
        {"more texture coordinates", [](vxtest::MeshFiles& m) { m.uvw.resize(15); }, false,
         "Mesh files disagree on the vertex count: sq.\n"},
        {"missing file", [](vxtest::MeshFiles&) {}, true, "File not found: sq.uvw.\n"},
    };
    for (const auto& c : cases) {
        auto r = vxtest::run_child([&] {
            vxtest::MeshFiles m = vxtest::square();
            c.spoil(m);
            m.write("sq");
            // Removing the uvw file after writing makes the load stop at "File not found: sq.uvw."
            // with the other three files present.
            if (c.remove_uvw) std::remove("sq.uvw");
            demo_mesh mesh;
            mesh_load(mesh, "sq");
            // Reaching here means mesh_load returned; "loaded" and exit code 1 would both break
            // the expectations, which want code 0 and the stop's message alone.
            std::printf("loaded\n");
            return 1;
        });
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// read_whole_file hands back a block the caller frees with std::free and reports its length
// through the size argument; the zero and 0xff bytes must come back as written.
TEST(Mesh, ReadsAWholeFile) {
    auto r = vxtest::run_child([] {
        vxtest::write_file("data.bin", std::string("a\0b\xff", 4));
        int32_t size = -1;
        uint8_t* block = read_whole_file("data.bin", size);
        CHILD_CHECK(size == 4 && block[1] == 0 && block[3] == 0xff);
        std::free(block);
        vxtest::write_file("empty.bin", "");
        block = read_whole_file("empty.bin", size);
        // An empty file still gives a non-null block with size 0, so callers can free it the same
        // way as any other.
        CHILD_CHECK(size == 0 && block);
        std::free(block);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
