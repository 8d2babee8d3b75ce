/*
 * Runs each scene's particle pool: kvx_particles_alloc marks every slot free, and each
 * kvx_particles_render call first lets enabled emitters claim slots at their object's current
 * place, then draws every live particle as a textured billboard and ages it. A particle's free
 * flag is the only state that emit and draw_and_age share; kvx_eye and kvx_target give the facing,
 * and kvx_particles_drawn counts the quads. The render switches to additive blending with depth
 * writes off and turns depth writes back on afterwards.
 */
#include "engine/kvx_particles.h"

#include <cmath>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_render.h"
#include "framework/core/mem.h"

namespace {

// A slot for a new particle: the first free one, else the last one.
_KVX_PARTICLE* take_slot(_KVX_SCENE* scene) {
    if (!scene->particles || scene->particle_count < 1) return nullptr;
    for (int32_t j = 0; j < scene->particle_count; ++j) {
        if (scene->particles[j].free) return &scene->particles[j];
    }
    // With no free slot, every new particle overwrites the last slot, so in a full pool only the
    // last one emitted in a batch survives.
    return &scene->particles[scene->particle_count - 1];
}

// Base speed plus an even spread of spread/2 on either side, in steps of 1/10000.
float spread_speed(float delta, float spread) {
    // For spread 0.5, n = 5000 and half = 2500, so a pick of 0 gives delta - 0.25.
    int64_t n = round_even(10000.0L * spread);
    int64_t half = round_even(5000.0L * spread);
    // The pick range is clamped to what fits in 32 bits.
    int32_t pick = random_below(static_cast<int32_t>(n < INT32_MAX ? n : INT32_MAX));
    return static_cast<float>(static_cast<long double>(pick - half) / 10000 + delta);
}

void emit(_KVX_SCENE* scene, int32_t i, float t) {
    const _KVX_PARTICLEDATA& e = scene->objects[i].particle;
    _KVX_VECTOR at = kvx_object_place(*scene, i, t);
    // Every particle in the batch starts at the same point, the place computed once at time t.
    for (int32_t n = 0; n < e.new_per_frame; ++n) {
        _KVX_PARTICLE* p = take_slot(scene);
        if (!p) return;
        p->free = 0;
        p->color_attrib = e.color_attrib;
        p->power = e.power;
        p->delta_power = e.delta_power;
        p->object = i;
        p->position = at;
        p->color = e.color;
        p->velocity.x = spread_speed(e.delta.x, e.spread.x);
        p->velocity.y = spread_speed(e.delta.y, e.spread.y);
        p->velocity.z = spread_speed(e.delta.z, e.spread.z);
    }
}

void draw_and_age(_KVX_SCENE* scene, _KVX_PARTICLE& p, const _KVX_VECTOR& right, const _KVX_VECTOR& up) {
    const _KVX_PARTICLEDATA& e = scene->objects[p.object].particle;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(e.texture));
    float s = e.size;
    _KVX_RGB c = p.color;
    // Life left as a fraction of the emitter's power; an emitter of no power gives 0.
    float r = e.power != 0 ? p.power / e.power : 0;
    float fade = 1;
    // Bit 4 fades in and wins over bit 1, which fades out. For power 10 with 2.5 left, r = 0.25:
    // bit 1 gives fade 0.25 and bit 4 gives 0.75.
    if (p.color_attrib & 4) {
        fade = 1 - r;
    } else if (p.color_attrib & 1) {
        fade = r;
    }
    // Size follows the same rule: bit 8 grows with 1 - r and wins over bit 2, which shrinks with
    // r.
    if (p.color_attrib & 8) {
        s *= 1 - r;
    } else if (p.color_attrib & 2) {
        s *= r;
    }
    glColor3f(c.r * fade, c.g * fade, c.b * fade);
    kvx_draw_billboard(p.position, s, right, up);
    kvx_particles_drawn += 1;
    // Aging comes after drawing, so a particle is still drawn in the frame whose step takes its
    // power to zero or below.
    p.power -= p.delta_power;
    vec_add(p.position, p.velocity, p.position);
    if (p.power <= 0) p.free = 1;
}

}  // namespace

_KVX_VECTOR kvx_object_place(const _KVX_SCENE& scene, int32_t index, float t) {
    const _KVX_OBJECT& o = scene.objects[index];
    _KVX_VECTOR at = o.pivot;
    if (o.pos_key_count > 0) {
        _KVX_VECTOR moved;
        kvx_object_position_at(moved, scene, index, t);
        vec_add(at, moved, at);
    }
    return at;
}

bool kvx_camera_basis(_KVX_VECTOR& right, _KVX_VECTOR& up) {
    _KVX_VECTOR dir, side;
    vec_sub(kvx_target, kvx_eye, dir);
    if (dir.x == 0 && dir.y == 0 && dir.z == 0) return false;
    // The scene's up is Z; a camera looking straight up or down takes Y for it instead.
    _KVX_VECTOR axis = {0, 0, 1};
    // With dir along Z, the cross product with Z would be zero.
    if (dir.x == 0 && dir.y == 0) axis = {0, 1, 0};
    vec_cross(dir, axis, side);
    vec_normalize(side, right);
    vec_cross(right, dir, side);
    vec_normalize(side, up);
    return true;
}

void kvx_draw_billboard(const _KVX_VECTOR& p, float s, const _KVX_VECTOR& right, const _KVX_VECTOR& up) {
    // The strip runs left, bottom, top, right, which makes two triangles and a diamond.
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 0);
    glVertex3f(p.x - s * right.x, p.y - s * right.y, p.z - s * right.z);
    glTexCoord2f(1, 0);
    glVertex3f(p.x - s * up.x, p.y - s * up.y, p.z - s * up.z);
    glTexCoord2f(0, 1);
    glVertex3f(p.x + s * up.x, p.y + s * up.y, p.z + s * up.z);
    glTexCoord2f(1, 1);
    glVertex3f(p.x + s * right.x, p.y + s * right.y, p.z + s * right.z);
    glEnd();
}

void kvx_particles_alloc(_KVX_SCENE* scene, int32_t count) {
    scene->particles = nullptr;
    scene->particle_count = count > 0 ? count : 0;
    if (count < 1) return;
    // The size is computed in 64 bits, so a count too large for a 32-bit byte count halts instead
    // of wrapping.
    int64_t bytes = int64_t(count) * int64_t(sizeof(_KVX_PARTICLE));
    void* block = nullptr;
    if (bytes <= INT32_MAX) {
        block = SYS_MemGet(static_cast<int32_t>(bytes), unit_cstr(scene->name + " particle info "));
    }
    if (!block) runtime_halt(1);
    scene->particles = static_cast<_KVX_PARTICLE*>(block);
    // Only the free flag is set here; emit fills in the other fields.
    for (int32_t j = 0; j < count; ++j) scene->particles[j].free = 1;
}

void kvx_particles_free(_KVX_SCENE* scene) { SYS_MEM_FREE(scene->particles); }

void kvx_particles_render(_KVX_SCENE* scene, float t) {
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    _KVX_VECTOR right, up;
    // When the eye sits on its target, nothing is emitted, drawn or aged.
    if (kvx_camera_basis(right, up)) {
        for (int32_t i = 0; i < scene->object_count; ++i) {
            if (scene->objects[i].particle.enabled) emit(scene, i, t);
        }
        for (int32_t j = 0; j < scene->particle_count && scene->particles; ++j) {
            if (!scene->particles[j].free) draw_and_age(scene, scene->particles[j], right, up);
        }
    }
    glDepthMask(GL_TRUE);
}
