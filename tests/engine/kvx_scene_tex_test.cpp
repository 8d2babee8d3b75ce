/*
 * Checks the text export of scene geometry and the binding and releasing of scene textures. The
 * export case builds two objects on the stack, frees the scene and then exports it, and requires
 * the scene's bytes to be unchanged by both calls. The bind case writes small TGA files into the
 * child's own directory, then counts references in the texture cache table to show how many uses
 * each shared file gets and that releasing drops them all.
 */
#include "engine/kvx_scene_tex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/modules/gl.h"
#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"
#include "demo/modules/texcache.h"
#include "engine/kvx_render.h"
#include "framework/graphics/WM.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

TEST(SceneText, ExportWritesVerticesAndFacesPerObject) {
    auto r = vxtest::run_child([] {
        _KVX_VECTOR tri[] = {{0, 0, 0}, {0.5f, 0.25f, 2}, {3, 3, 3}, {1, -2.5f, 0}};
        _KVX_FACE face[] = {{0, 1, 3}};
        _KVX_VECTOR pair[] = {{-1, 0, 0}, {1, 0, 0}};
        _KVX_OBJECT objects[2]{};
        objects[0].name = "Tri";
        objects[0].vertex_count = 4;
        objects[0].vertices = tri;
        objects[0].face_count = 1;
        objects[0].faces = face;
        objects[1].name = "Pair";
        objects[1].vertex_count = 2;
        objects[1].vertices = pair;
        _KVX_SCENE scene{};
        scene.object_count = 2;
        scene.objects = objects;
        _KVX_SCENE before;
        // A byte snapshot of the scene, compared after the free and the export.
        std::memcpy(static_cast<void*>(&before), &scene, sizeof scene);
        // The expected files show that export after this free still writes both objects.
        kvx_scene_free(scene);
        kvx_scene_export_text(scene, "out.");
        return std::memcmp(&before, &scene, sizeof scene) == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("out.v"),
              "Tri\n \n0 0.0000 0.0000 0.0000\n1 0.5000 0.2500 2.0000\n2 3.0000 3.0000 3.0000\n"
              "3 1.0000 -2.5000 0.0000\nPair\n \n0 -1.0000 0.0000 0.0000\n1 1.0000 0.0000 0.0000\n");
    // "Pair" has no faces, so only its name and a blank line appear.
    EXPECT_EQ(r.file("out.f"), "Tri\n \n0 0 1 3\nPair\n \n");
}

TEST(SceneText, ExportIntoAMissingFolderStops) {
    auto r = vxtest::run_child([] {
        _KVX_SCENE scene{};
        kvx_scene_export_text(scene, "no/such/out.");
        return 0;
    });
    // The child returns 0 on its own, so exit code 2 shows that the export halts the process when
    // it cannot open its file.
    EXPECT_EQ(r.exit_code, 2);
}

// An uncompressed 2 x 2 TGA of the given depth.
std::string tga(int bpp) {
    // An 18-byte header: type 2 (uncompressed true colour), width 2 and height 2, the bits per
    // pixel, and 8 alpha bits only for 32. It is followed by 4 pixels of bpp / 8 bytes each, all
    // 0x40.
    std::string h(18, '\0');
    h[2] = 2;
    h[12] = 2;
    h[14] = 2;
    h[16] = char(bpp);
    h[17] = bpp == 32 ? 8 : 0;
    return h + std::string(4 * (bpp / 8), '\x40');
}

std::string& folder() {
    // Allocated and never deleted, so the path stays valid for as long as the process runs.
    static auto* f = new std::string;
    return *f;
}

int32_t refs_of(int32_t id) {
    int32_t refs = 0;
    // Sums the references of every uploaded, in-use slot holding this texture id.
    for (int32_t i = 0; i < TEX_SLOTS; ++i) {
        const txNode& n = tex_table()[i];
        if (n.uploaded && !n.free && n.id == id) refs += n.refs;
    }
    return refs;
}

// Two materials share one file and filter; a framebuffer material loads nothing; an emitter
// without a texture name gets none; releasing drops every reference binding took.
void bind_cases() {
    subsystems_init();
    wm_window_t* window = wmCreateWindow(0, 0, 64, 64);
    if (!window || wmShowWindow(window) != 0) runtime_halt(10);
    glInitExt();
    _KVX_MATERIAL m[5]{};
    // A bpp of 7 is preset so that loading shows by overwriting it; the framebuffer material loads
    // nothing and keeps 7.
    for (auto& x : m) x.textured = 1, x.filter = 3, x.texture_bpp = 7;
    m[0].texture_name = m[1].texture_name = "a.tga";
    m[2].texture_name = "$framebuffer$.jpg";
    m[3].texture_name = "b.tga";
    m[3].env_map = 1;
    m[3].env_texture_name = "a.tga";
    m[4].texture_name = "maps\\c.tga";  // a stored name, backslash as separator
    _KVX_OBJECT o[3]{};
    o[0].particle.enabled = o[1].particle.enabled = o[2].particle.enabled = 1;
    o[1].particle.texture_name = "b.tga";
    o[2].particle.texture_name = "maps\\c.tga";
    _KVX_SCENE s{};
    s.material_count = 5;
    s.materials = m;
    s.object_count = 3;
    s.objects = o;
    kvx_scene_bind_textures(s, folder().c_str());
    // Expected "1 1 1 0 0": a.tga is shared by both materials and the environment map, b.tga by a
    // material and the emitter, and the framebuffer material and the unnamed emitter get texture
    // 0.
    std::printf("%d %d %d %d %d\n", m[0].texture == m[1].texture, m[0].texture == m[3].env_texture,
                m[3].texture == o[1].particle.texture, m[2].texture, o[0].particle.texture);
    // 32 and 24 come from the files' headers; a.tga has 3 references and b.tga has 2.
    std::printf("bpp %d %d %d refs %d %d\n", m[0].texture_bpp, m[2].texture_bpp, m[3].texture_bpp,
                refs_of(m[0].texture), refs_of(m[3].texture));
    // The backslash name loads maps/c.tga, which the emitter with the same name shares, with 24
    // bits.
    std::printf("maps %d %d %d\n", m[4].texture != 0, m[4].texture == o[2].particle.texture,
                m[4].texture_bpp);
    kvx_scene_release_textures(s);
    // After release, neither texture has any references left.
    std::printf("after %d %d\n", refs_of(m[0].texture), refs_of(m[3].texture));
    runtime_halt(0);
}

using SceneTextures = vxtest::XvfbTest;

TEST_F(SceneTextures, BindAndRelease) {
    auto r = vxtest::run_child([]() -> int {
        // The child's own directory, by its full path: the start-up moves to the program's.
        char* here = getcwd(nullptr, 0);
        folder() = here;
        std::free(here);
        vxtest::write_file(folder() + "/a.tga", tga(32));
        vxtest::write_file(folder() + "/b.tga", tga(24));
        mkdir((folder() + "/maps").c_str(), 0755);
        vxtest::write_file(folder() + "/maps/c.tga", tga(24));
        engine_test::start_program(bind_cases);
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // a.tga: two materials (filter 3) and the environment map (filter 3); b.tga: one material
    // and the emitter.
    EXPECT_EQ(r.out, "1 1 1 0 0\nbpp 32 7 24 refs 3 2\nmaps 1 1 24\nafter 0 0\n");
}

}  // namespace
