#include "engine/kvx_shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "demo/modules/gl.h"
#include "engine/kvx_prepare.h"
#include "engine/kvx_render.h"
#include "engine/kvx_renderer.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// An object over a mesh with the preparation's normals (turned against the winding), centres,
// neighbours and scratch flags, and a scene with room for its volume.
struct shadow_fixture {
    draw_test::mesh mesh;
    std::vector<_KVX_VECTOR> normals, centres, volume;
    std::vector<_KVX_FACE> neighbours;
    std::vector<kvx_bool> lit, contour;
    _KVX_OBJECT object{};
    _KVX_SCENE scene{};

    explicit shadow_fixture(draw_test::mesh m) : mesh(std::move(m)) {
        size_t fc = mesh.faces.size();
        normals.resize(fc);
        centres.resize(fc);
        neighbours.resize(fc);
        lit.resize(fc);
        contour.resize(3 * fc);
        volume.resize(12 * fc);
        object.face_count = int32_t(fc);
        object.vertex_count = int32_t(mesh.vertices.size());
        object.vertices = mesh.vertices.data();
        object.faces = object.welded_faces = mesh.faces.data();
        object.neighbours = neighbours.data();
        object.face_normals = normals.data();
        object.face_centres = centres.data();
        object.lit = lit.data();
        object.contour = contour.data();
        kvx_build_neighbours(object);
        for (size_t f = 0; f < fc; ++f) {
            const _KVX_FACE& k = mesh.faces[f];
            const _KVX_VECTOR *a = &mesh.vertices[k.i0], *b = &mesh.vertices[k.i1], *c = &mesh.vertices[k.i2];
            _KVX_VECTOR u, v, n;
            vec_sub(*a, *b, u);
            vec_sub(*c, *b, v);
            vec_cross(u, v, n);
            vec_normalize(n, normals[f]);
            centres[f] = {(a->x + b->x + c->x) / 3, (a->y + b->y + c->y) / 3, (a->z + b->z + c->z) / 3};
        }
        scene.object_count = 1;
        scene.objects = &object;
        scene.volume_vertices = volume.data();
    }

    int32_t quads(const _KVX_VECTOR& light, const _KVX_VECTOR& at) {
        scene.volume_quad_count = 0;
        kvx_shadow_light_facing(object, light, at);
        kvx_shadow_contour(object);
        kvx_shadow_build_volume(scene, object, light, at);
        return scene.volume_quad_count;
    }
};

TEST(ShadowVolume, FaceAccessorsTakeTheCornerModuloThree) {
    shadow_fixture f(draw_test::box(0, 0, 0, 1));
    EXPECT_EQ(kvx_face_vertex(f.object, 2, 0), 4);
    EXPECT_EQ(kvx_face_vertex(f.object, 2, 4), 5);
    EXPECT_EQ(kvx_face_vertex_welded(f.object, 2, 2), 7);
    kvx_set_face_neighbour(f.object, 1, 5, 9);
    EXPECT_EQ(f.neighbours[1].i2, 9);
    EXPECT_EQ(kvx_face_neighbour(f.object, 1, 2), 9);
}

TEST(ShadowVolume, ClosedBoxLitFromAboveGivesItsTopOutline) {
    shadow_fixture f(draw_test::box(0, 0, 0, 1));
    EXPECT_EQ(f.quads({0, 0, 10}, {0, 0, 0}), 4);  // the top's four edges, not its diagonal
    EXPECT_EQ(std::vector<int>(f.lit.begin(), f.lit.end()),
              (std::vector<int>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    // From a corner three faces see the light: their six outer edges.
    EXPECT_EQ(f.quads({10, 10, 10}, {0, 0, 0}), 6);
    // The object's position moves the faces: the light below it sees the bottom.
    EXPECT_EQ(f.quads({0, 0, 10}, {0, 0, 20}), 4);
    EXPECT_EQ(f.lit[0] + f.lit[1], 2);
}

// Without a neighbour list no edge has a known neighbour: every edge of a lit face is on the
// silhouette, and the list is never read.
TEST(ShadowVolume, ObjectWithoutNeighbourListOutlinesEveryLitFace) {
    shadow_fixture f(draw_test::box(0, 0, 0, 1));
    f.object.neighbours = nullptr;
    EXPECT_EQ(kvx_face_neighbour(f.object, 0, 1), -1);
    kvx_set_face_neighbour(f.object, 0, 1, 5);
    EXPECT_EQ(f.quads({0, 0, 10}, {0, 0, 0}), 6);
}

TEST(ShadowVolume, LoneTriangleGivesThreeQuadsPushedAwayFromTheLight) {
    // Turned upwards, towards a light 1 unit above its first corner.
    shadow_fixture f({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    kvx_extrusion = 1000;
    EXPECT_EQ(f.quads({0, 0, 1}, {0, 0, 0}), 3);
    const _KVX_VECTOR* q = f.volume.data();
    // Edge 0, from corner 0 to corner 1: each end and its copy 1000 times its distance further.
    EXPECT_EQ(q[0].z, 0);
    EXPECT_EQ(q[1].x, 0);
    EXPECT_EQ(q[1].z, -1000);
    EXPECT_EQ(q[2].x, 1001);
    EXPECT_EQ(q[2].z, -1000);
    EXPECT_EQ(q[3].x, 1);
    EXPECT_EQ(q[3].z, 0);
    // Moved by its position, with no quads from a light behind it.
    EXPECT_EQ(f.quads({0, 0, 1}, {0, 0, 2}), 0);
    EXPECT_EQ(f.quads({0, 0, 3}, {0, 0, 2}), 3);
    EXPECT_EQ(f.volume[0].z, 2);
}

_KVX_SCENE scene;

// A grey floor with a box above it, lit straight from above, seen from the front and above.
// The stencil along the screen's vertical centre line, from the bottom, every 50 pixels.
void print_stencil(const char* what) {
    std::printf("%s:", what);
    for (int y = 25; y < 600; y += 50) std::printf(" %d", draw_test::stencil(400, y));
    std::printf("\n");
}

void shadow_cases() {
    draw_test::open_window();
    draw_test::scene_plan plan;
    plan.meshes = {draw_test::flat_square(0, 0, 0, 4), draw_test::box(0, 0, 1, 0.5f)};
    plan.colours = {{0.5f, 0.5f, 0.5f}, {1, 0, 0}};
    plan.eye = {0, -6, 4};
    draw_test::build(scene, plan, "shadow.kvx");
    _KVX_VECTOR light = {0, 0, 10};
    auto count = [&](const char* what) {
        kvx_clear();
        kvx_scene_render(&scene, 0);
        kvx_shadow_render(&scene, light, 0);
        print_stencil(what);
    };
    count("no caster");
    scene.objects[1].casts_shadow = 1;
    count("box casts");
    GLboolean colour[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    std::printf("after: %d %d %d %s\n", colour[0] && colour[3], glIsEnabled(GL_STENCIL_TEST),
                glIsEnabled(GL_CULL_FACE), draw_test::rgb(400, 200).c_str());
    scene.objects[1].visible = 0;
    count("box invisible");

    // Turned 45 degrees about its centre, the box casts a diamond: the floor under the middle of
    // its right side is shadowed, the floor under its unturned front corner is not.
    scene.objects[1].visible = 1;
    scene.objects[1].pivot = {0, 0, 1};
    scene.objects[1].angles = {0, 0, 45};
    kvx_clear();
    kvx_scene_render(&scene, 0);
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    kvx_shadow_render(&scene, light, 0);
    std::printf("turned:");
    for (const _KVX_VECTOR& floor : {_KVX_VECTOR{0.7f, 0, 0}, _KVX_VECTOR{0.45f, -0.45f, 0}}) {
        GLdouble x, y, z;
        gluProject(floor.x, floor.y, floor.z, model, projection, viewport, &x, &y, &z);
        std::printf(" %d", draw_test::stencil(int32_t(x), int32_t(y)));
    }
    std::printf("\n");
    runtime_halt(0);
}

using ShadowRender = vxtest::XvfbTest;

TEST_F(ShadowRender, VolumesCountIntoTheStencil) {
    auto r = vxtest::run_child([]() -> int { engine_test::start_program(shadow_cases); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "no caster: 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "box casts: 0 0 0 0 0 1 1 1 0 0 0 0\n"
              "after: 1 1 1 128 128 128\n"
              "box invisible: 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "turned: 1 0\n");
}

// How the box (and, for the global translation and scale, the floor) is placed: the renderer's
// global scale and translation, the box's angles about its centre, and the two placements the
// lit draw does not apply (mirroring scale keys, a mirroring object matrix).
struct placement {
    const char* what;
    float scale[3];
    _KVX_VECTOR translation, angles;
    int undrawn;  // 1: scale keys (-1, 1, 1); 2: object matrix with x turned over
    _KVX_VECTOR light;
};

const placement placements[] = {
    {"none", {1, 1, 1}, {}, {}, 0, {0, 0, 10}},
    {"scale -x", {-1, 1, 1}, {}, {}, 0, {0, 0, 10}},
    {"scale -y", {1, -1, 1}, {}, {}, 0, {0.5f, 0, 10}},
    {"scale -z", {1, 1, -1}, {}, {}, 0, {0, 0, -10}},
    {"scale -x -y -z", {-1, -1, -1}, {}, {}, 0, {0, 0, -10}},
    {"scale -x by 1.5", {-1.5f, 1, 1}, {}, {}, 0, {0, 0, 10}},
    {"scale -x -y: two mirrors", {-1, -1, 1}, {}, {}, 0, {0, 0, 10}},
    {"scale -y -z: two mirrors", {1, -1, -1}, {}, {}, 0, {0, 0, -10}},
    {"scale -x, moved and turned", {-1, 1, 1}, {0.25f, -0.5f, 0}, {20, 0, 45}, 0, {1, 0.5f, 10}},
    {"mirroring scale keys", {1, 1, 1}, {}, {}, 1, {0, 0, 10}},
    {"mirroring object matrix", {1, 1, 1}, {}, {}, 2, {0, 0, 10}},
};

const _KVX_VECTOR box_centre = {0.6f, 0.3f, 1};

// v turned by degrees about the X, then Y, then Z axis, in the order glRotatef composes them.
_KVX_VECTOR turned(_KVX_VECTOR v, const _KVX_VECTOR& degrees) {
    auto turn = [](double& a, double& b, double deg) {
        double r = deg * M_PI / 180, c = std::cos(r), s = std::sin(r), x = a;
        a = c * x - s * b;
        b = s * x + c * b;
    };
    double x = v.x, y = v.y, z = v.z;
    turn(x, y, degrees.z);
    turn(z, x, degrees.y);
    turn(y, z, degrees.x);
    return {float(x), float(y), float(z)};
}

// The mesh as the lit draw places it: pivot + R(-pivot + translation + scale v).
draw_test::mesh placed(draw_test::mesh m, const placement& p, bool box) {
    if (p.undrawn) return m;
    for (_KVX_VECTOR& v : m.vertices) {
        _KVX_VECTOR w = {p.translation.x + p.scale[0] * v.x, p.translation.y + p.scale[1] * v.y,
                         p.translation.z + p.scale[2] * v.z};
        if (box) {
            w = turned({w.x - box_centre.x, w.y - box_centre.y, w.z - box_centre.z}, p.angles);
            w = {w.x + box_centre.x, w.y + box_centre.y, w.z + box_centre.z};
        }
        v = w;
    }
    return m;
}

struct frame {
    std::vector<uint8_t> stencil, colour;
};

frame draw_and_count(_KVX_SCENE& s, const _KVX_VECTOR& light) {
    frame f{std::vector<uint8_t>(800 * 600), std::vector<uint8_t>(800 * 600 * 4)};
    kvx_clear();
    kvx_scene_render(&s, 0);
    glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, f.colour.data());
    kvx_shadow_render(&s, light, 0);
    glReadPixels(0, 0, 800, 600, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, f.stencil.data());
    return f;
}

// Each placement drawn and counted, against the floor and box written placed in the file: the
// same picture and the same stencil footprint (up to rounding along the edges of a turned box).
void mirror_cases() {
    draw_test::open_window();
    draw_test::scene_plan plan;
    plan.meshes = {draw_test::flat_square(0, 0, 0, 4), draw_test::box(box_centre.x, box_centre.y, 1, 0.5f)};
    plan.colours = {{0.5f, 0.5f, 0.5f}, {1, 0, 0}};
    plan.eye = {0, -6, 4};
    static _KVX_SCENE moved, written;
    draw_test::build(moved, plan, "moved.kvx");
    static _KVX_KEYVECTOR flip_keys[] = {{0, -1, 1, 1}};
    int n = 0;
    for (const placement& p : placements) {
        draw_test::scene_plan reference = plan;
        reference.meshes = {placed(plan.meshes[0], p, false), placed(plan.meshes[1], p, true)};
        std::string name = "written" + std::to_string(n++) + ".kvx";
        draw_test::build(written, reference, name.c_str());
        written.objects[1].casts_shadow = 1;
        kvx_render_unit_init();
        frame want = draw_and_count(written, p.light);

        _KVX_OBJECT& box = moved.objects[1];
        box.casts_shadow = 1;
        box.pivot = box_centre;
        box.angles = p.angles;
        box.scale_keys = p.undrawn == 1 ? flip_keys : nullptr;
        box.scale_key_count = p.undrawn == 1 ? 1 : 0;
        box.matrix =
            _KVX_MATRIX{{{p.undrawn == 2 ? -1.0f : 1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        kvx_set_translation(p.translation.x, p.translation.y, p.translation.z);
        for (int k = 0; k < 3; ++k) kvx_scale[k] = p.scale[k];
        frame got = draw_and_count(moved, p.light);

        int64_t shadowed = 0, shadow_differs = 0, colour_differs = 0;
        for (size_t i = 0; i < want.stencil.size(); ++i) {
            shadowed += want.stencil[i] != 0;
            shadow_differs += want.stencil[i] != got.stencil[i];
            colour_differs += std::memcmp(&want.colour[4 * i], &got.colour[4 * i], 3) != 0;
        }
        int64_t shadowed_here = 0;
        for (uint8_t v : got.stencil) shadowed_here += v != 0;
        bool same = shadowed > 2000 && shadow_differs * 100 <= shadowed && colour_differs <= 400;
        if (same) {
            std::printf("%s: same\n", p.what);
        } else {
            std::printf("%s: %lld shadowed against %lld written, %lld differ, colour %lld\n", p.what,
                        (long long)shadowed_here, (long long)shadowed, (long long)shadow_differs,
                        (long long)colour_differs);
        }
    }
    runtime_halt(0);
}

TEST_F(ShadowRender, MirroringPlacementsCastTheShadowOfTheMirroredObject) {
    auto r = vxtest::run_child([]() -> int { engine_test::start_program(mirror_cases); });
    EXPECT_EQ(r.exit_code, 0);
    std::string want;
    for (const placement& p : placements) want += std::string(p.what) + ": same\n";
    EXPECT_EQ(r.out, want);
}

}  // namespace
