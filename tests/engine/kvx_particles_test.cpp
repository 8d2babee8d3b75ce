#include "engine/kvx_particles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "demo/modules/gl.h"
#include "engine/kvx_render.h"
#include "engine/kvx_renderer.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

_KVX_SCENE scene;

// Each slot as power/x, or "-" when free.
void print_pool(const char* what) {
    std::printf("%s:", what);
    for (int32_t j = 0; j < scene.particle_count; ++j) {
        const _KVX_PARTICLE& p = scene.particles[j];
        if (p.free) {
            std::printf(" -");
        } else {
            std::printf(" %g/%g", p.power, p.position.x);
        }
    }
    std::printf("\n");
}

// An emitter at the origin seen from -x (the particles' up is +y, so the camera must not look
// along y): red particles of half-diagonal 0.5 (71 pixels), life 3 calls, moving 0.5 along x.
void particle_cases() {
    draw_test::open_window();
    draw_test::scene_plan plan;
    plan.meshes = {draw_test::flat_square(0, 0, -50, 1)};
    plan.colours = {{0, 0, 0}};
    plan.eye = {-5, 0, 0};
    draw_test::build(scene, plan, "particles.kvx");
    _KVX_PARTICLEDATA& e = scene.objects[0].particle;
    e.enabled = 1;
    e.delta = {0.5f, 0, 0};
    e.color = {1, 0, 0};
    e.power = 3;
    e.delta_power = 1;
    e.new_per_frame = 1;
    e.size = 0.5f;
    kvx_particles_alloc(&scene, 3);
    print_pool("allocated");
    kvx_scene_render(&scene, 0);
    for (int call = 1; call <= 4; ++call) {
        kvx_clear();
        kvx_particles_render(&scene, 0);
        char what[32];
        std::snprintf(what, sizeof what, "call %d, %s", call, draw_test::rgb(400, 300).c_str());
        print_pool(what);
    }
    std::printf("drawn %d\n", kvx_particles_drawn);

    // One particle at a quarter of its emitter's power, drawn with each attribute value: the
    // centre's red, and a point 40 pixels right, inside the whole quad but outside a quarter.
    kvx_particles_free(&scene);
    std::printf("freed %d\n", scene.particles == nullptr);
    kvx_particles_alloc(&scene, 2);
    e.enabled = 0;
    e.power = 4;
    for (int attrib : {0, 1, 4, 5, 2, 8, 3}) {
        _KVX_PARTICLE& p = scene.particles[0];
        p = _KVX_PARTICLE{0, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, uint8_t(attrib), 1, 0, 0};
        kvx_clear();
        kvx_particles_render(&scene, 0);
        std::printf("attrib %d: %s | %s\n", attrib, draw_test::rgb(400, 300).c_str(),
                    draw_test::rgb(440, 300).c_str());
    }
    std::printf("no ageing without delta_power: %g %d\n", scene.particles[0].power, scene.particles[0].free);

    // An emitter of no power: life fraction 0.
    e.power = 0;
    scene.particles[0].color_attrib = 1;
    kvx_clear();
    kvx_particles_render(&scene, 0);
    std::printf("no power: %s\n", draw_test::rgb(400, 300).c_str());

    // The level view of these Z-up scenes, looking along y: the particle stands facing the
    // camera, is drawn and moves; depth writes are on again.
    e.power = 4;
    scene.particles[0].velocity = {1, 0, 0};
    scene.cam_pos_keys[0] = {0, 0, -5, 0};
    kvx_scene_render(&scene, 0);
    kvx_particles_drawn = 0;
    kvx_clear();
    kvx_particles_render(&scene, 0);
    GLboolean writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    std::printf("along y: %d %g %s %d\n", kvx_particles_drawn, scene.particles[0].position.x,
                draw_test::rgb(400, 300).c_str(), writes);

    // A spread of 1 on x: speeds within 0.5 +- 0.5 in steps of 1/10000, and the pool of 0
    // particles takes no new ones.
    kvx_eye = {-5, 0, 0};
    e.enabled = 1;
    e.spread = {1, 0, 0};
    e.new_per_frame = 2;
    kvx_particles_free(&scene);
    kvx_particles_alloc(&scene, 2);
    kvx_particles_render(&scene, 0);
    for (int j = 0; j < 2; ++j) {
        float vx = scene.particles[j].velocity.x;
        std::printf("spread %d: %d %g %g\n", j, vx >= 0 && vx < 1, scene.particles[j].velocity.y,
                    scene.particles[j].velocity.z);
    }
    kvx_particles_free(&scene);
    kvx_particles_alloc(&scene, 0);
    kvx_particles_render(&scene, 0);
    std::printf("empty pool: %d %d\n", scene.particle_count, scene.particles == nullptr);
    runtime_halt(0);
}

// Right and up from the camera's direction in the Z-up frame, with Y in place of Z for a camera
// looking straight down or up; none for an eye on its target.
TEST(ParticleBasis, RightAndUpFromTheZUpFrame) {
    struct Case {
        _KVX_VECTOR eye, target;
        bool made;
        _KVX_VECTOR right, up;
    } cases[] = {
        {{0, -5, 0}, {0, 0, 0}, true, {1, 0, 0}, {0, 0, 1}},                    // level, along +y
        {{-5, 0, 0}, {0, 0, 0}, true, {0, -1, 0}, {0, 0, 1}},                   // level, along +x
        {{0, -5, 5}, {0, 0, 0}, true, {1, 0, 0}, {0, 0.7071068f, 0.7071068f}},  // looking down at 45
        {{1, 2, 9}, {1, 2, 3}, true, {1, 0, 0}, {0, 1, 0}},                     // straight down
        {{0, 0, -4}, {0, 0, 0}, true, {-1, 0, 0}, {0, 1, 0}},                   // straight up
        {{3, 3, 3}, {3, 3, 3}, false, {}, {}},
    };
    for (const Case& c : cases) {
        kvx_eye = c.eye;
        kvx_target = c.target;
        _KVX_VECTOR right{9, 9, 9}, up{9, 9, 9};
        ASSERT_EQ(kvx_camera_basis(right, up), c.made);
        if (!c.made) continue;
        EXPECT_NEAR(right.x, c.right.x, 1e-6);
        EXPECT_NEAR(right.y, c.right.y, 1e-6);
        EXPECT_NEAR(right.z, c.right.z, 1e-6);
        EXPECT_NEAR(up.x, c.up.x, 1e-6);
        EXPECT_NEAR(up.y, c.up.y, 1e-6);
        EXPECT_NEAR(up.z, c.up.z, 1e-6);
    }
}

using Particles = vxtest::XvfbTest;

TEST_F(Particles, EmitDrawAgeAndAttributes) {
    auto r = vxtest::run_child([]() -> int { engine_test::start_program(particle_cases); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "allocated: - - -\n"
              "call 1, 255 0 0: 2/0.5 - -\n"
              "call 2, 255 0 0: 1/1 2/0.5 -\n"
              "call 3, 255 0 0: - 1/1 2/0.5\n"
              "call 4, 255 0 0: 2/0.5 - 1/1\n"
              "drawn 9\n"
              "freed 1\n"
              "attrib 0: 255 0 0 | 255 0 0\n"
              "attrib 1: 64 0 0 | 64 0 0\n"
              "attrib 4: 191 0 0 | 191 0 0\n"
              "attrib 5: 191 0 0 | 191 0 0\n"
              "attrib 2: 255 0 0 | 0 0 0\n"
              "attrib 8: 255 0 0 | 255 0 0\n"
              "attrib 3: 64 0 0 | 0 0 0\n"
              "no ageing without delta_power: 1 0\n"
              "no power: 0 0 0\n"
              "along y: 1 1 64 0 0 1\n"
              "spread 0: 1 0 0\n"
              "spread 1: 1 0 0\n"
              "empty pool: 0 1\n");
}

}  // namespace
