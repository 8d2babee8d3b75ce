#include "engine/kvx_scene_tex.h"

#include <gtest/gtest.h>

#include <cstring>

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
        std::memcpy(static_cast<void*>(&before), &scene, sizeof scene);
        kvx_scene_free(scene);
        kvx_scene_export_text(scene, "out.");
        return std::memcmp(&before, &scene, sizeof scene) == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("out.v"),
              "Tri\n \n0 0.0000 0.0000 0.0000\n1 0.5000 0.2500 2.0000\n2 3.0000 3.0000 3.0000\n"
              "3 1.0000 -2.5000 0.0000\nPair\n \n0 -1.0000 0.0000 0.0000\n1 1.0000 0.0000 0.0000\n");
    EXPECT_EQ(r.file("out.f"), "Tri\n \n0 0 1 3\nPair\n \n");
}

TEST(SceneText, ExportIntoAMissingFolderStops) {
    auto r = vxtest::run_child([] {
        _KVX_SCENE scene{};
        kvx_scene_export_text(scene, "no/such/out.");
        return 0;
    });
    EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
