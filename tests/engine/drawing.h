// Shared by the engine tests that draw: a shown 800 x 600 demo window after the program's
// start-ups, pixel and stencil read-back, and hand-made scenes saved with the engine's writer
// and loaded back, so that every derived array and buffer object is the preparation's.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/modules/gl.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "demo/modules/subsystems.h"
#include "engine/kvx_file.h"
#include "engine/kvx_prepare.h"
#include "engine/kvx_scene.h"
#include "framework/graphics/WM.h"

namespace draw_test {

// The registry's start-ups, then the demo window shown with its context current; 10 when it
// cannot be shown.
inline void open_window() {
    subsystems_init();
    demo_window = wmCreateWindow(0, 0, 800, 600);
    if (!demo_window || wmShowWindow(demo_window) != 0) runtime_halt(10);
    glInitExt();
    demo_gl::glViewport(0, 0, 800, 600);
}

// Red, green and blue of one pixel, from the bottom left, as "r g b".
inline std::string rgb(int32_t x, int32_t y) {
    uint8_t p[4] = {};
    demo_gl::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    char text[24];
    std::snprintf(text, sizeof text, "%d %d %d", p[0], p[1], p[2]);
    return text;
}

inline int32_t stencil(int32_t x, int32_t y) {
    uint8_t s = 0;
    demo_gl::glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
    return s;
}

struct mesh {
    std::vector<_KVX_VECTOR> vertices;
    std::vector<_KVX_FACE> faces;
};

// A square of side 2 half around (x, y, z) in the plane y = const, facing -y.
inline mesh upright_square(float x, float y, float z, float half) {
    return {
        {{x - half, y, z - half}, {x + half, y, z - half}, {x + half, y, z + half}, {x - half, y, z + half}},
        {{0, 1, 2}, {0, 2, 3}}};
}

// A square in the plane z = const, facing +z.
inline mesh flat_square(float x, float y, float z, float half) {
    return {
        {{x - half, y - half, z}, {x + half, y - half, z}, {x + half, y + half, z}, {x - half, y + half, z}},
        {{0, 1, 2}, {0, 2, 3}}};
}

// A closed box of half side `half` around (x, y, z), its faces turned outwards.
inline mesh box(float x, float y, float z, float half) {
    mesh m;
    for (int32_t i = 0; i < 8; ++i) {
        m.vertices.push_back(
            {x + (i & 1 ? half : -half), y + (i & 2 ? half : -half), z + (i & 4 ? half : -half)});
    }
    m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return m;
}

// A scene of one unlit material per object, colour `ambient`, the objects' pass numbers, and
// the camera's one key each for eye and target.
struct scene_plan {
    std::vector<mesh> meshes;
    std::vector<_KVX_RGB> colours;
    std::vector<int32_t> passnos;  // per object; 0 for all when empty
    _KVX_VECTOR eye{0, -5, 0}, target{0, 0, 0};
};

inline void build(_KVX_SCENE& scene, const scene_plan& plan, const char* file) {
    size_t n = plan.meshes.size();
    std::vector<_KVX_MATERIAL> materials(n);
    std::vector<_KVX_OBJECT> objects(n);
    std::vector<mesh> meshes = plan.meshes;
    std::vector<std::vector<_KVX_FACE>> neighbours(n);
    for (size_t i = 0; i < n; ++i) {
        materials[i] = _KVX_MATERIAL{};
        materials[i].ambient = plan.colours[i];
        materials[i].diffuse = plan.colours[i];
        materials[i].constant_alpha = 1;
        materials[i].u_tile = materials[i].v_tile = 1;
        objects[i] = _KVX_OBJECT{};
        objects[i].name = "Object" + short_int(int64_t(i));
        objects[i].material = int32_t(i);
        objects[i].visible = 1;
        objects[i].passno = plan.passnos.empty() ? 0 : plan.passnos[i];
        objects[i].vertex_count = int32_t(meshes[i].vertices.size());
        objects[i].face_count = int32_t(meshes[i].faces.size());
        objects[i].vertices = meshes[i].vertices.data();
        objects[i].faces = objects[i].welded_faces = meshes[i].faces.data();
        neighbours[i].resize(meshes[i].faces.size());
        objects[i].neighbours = neighbours[i].data();
        kvx_build_neighbours(objects[i]);
    }
    _KVX_KEYVECTOR eye[] = {{0, plan.eye.x, plan.eye.y, plan.eye.z}};
    _KVX_KEYVECTOR target[] = {{0, plan.target.x, plan.target.y, plan.target.z}};
    _KVX_SCENE s{};
    s.name = "Scene";
    s.fov = 0.8f;
    s.near = 0.1f;
    s.far = 100;
    s.material_count = int32_t(n);
    s.materials = materials.data();
    s.object_count = int32_t(n);
    s.objects = objects.data();
    s.cam_pos_key_count = s.cam_target_key_count = 1;
    s.cam_pos_keys = eye;
    s.cam_target_keys = target;
    kvx_scene_save(s, file);
    kvx_scene_load(scene, file);
}

}  // namespace draw_test
