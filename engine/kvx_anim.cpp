/*
 * Evaluates keyframe tracks at a time t. Every path goes through segment_for, which clamps to the
 * end keys outside the track and otherwise picks the segment that holds t. Camera tracks are cubic
 * Bezier segments whose inner control points are the keys shifted by precomputed offsets, so
 * kvx_camera_ease_prepare must fill the offset arrays before kvx_camera_at gives a curve. Object
 * and light tracks interpolate linearly. The arithmetic runs in long double, and each result is
 * narrowed to float through check_real.
 */
#include "engine/kvx_anim.h"

#include "demo/modules/runtime.h"

namespace {

using real = long double;

float single(real value) { return static_cast<float>(check_real(value)); }

_KVX_VECTOR key_point(const _KVX_KEYVECTOR& k) { return {k.x, k.y, k.z}; }

// The clamp cases: -1 when t is before (or NaN) or after the track and out holds the end key.
// Otherwise the last segment that holds t: one always does, whatever the key order, since the
// first key later than t follows a key that is not.
int32_t segment_for(const _KVX_KEYVECTOR* keys, int32_t n, float t, _KVX_VECTOR& out) {
    // The negated test sends a NaN t to the first key as well.
    if (!(t > static_cast<float>(keys[0].time))) {
        out = key_point(keys[0]);
        return -1;
    }
    if (t >= static_cast<float>(keys[n - 1].time)) {
        out = key_point(keys[n - 1]);
        return -1;
    }
    // When unsorted times make several segments hold t, the last match wins.
    int32_t found = 0;
    for (int32_t i = 0; i < n - 1; ++i) {
        if (static_cast<float>(keys[i].time) <= t && t < static_cast<float>(keys[i + 1].time)) found = i;
    }
    return found;
}

void ease_track(const _KVX_KEYVECTOR* k, int32_t n, _KVX_VECTOR* e) {
    if (!k || !e || n < 2) return;
    // The end keys use a one-sided difference with their only neighbour, and inner keys use the
    // difference of both neighbours.
    kvx_ease_control_point(e[0], k[0], k[1]);
    kvx_ease_control_point(e[n - 1], k[n - 2], k[n - 1]);
    for (int32_t i = 1; i < n - 1; ++i) kvx_ease_control_point(e[i], k[i - 1], k[i + 1]);
}

_KVX_VECTOR curve_at(const _KVX_KEYVECTOR* k, const _KVX_VECTOR* e, int32_t n, float t) {
    _KVX_VECTOR out{0.0f, 0.0f, 0.0f};
    if (!k || n < 1) return out;
    int32_t i = segment_for(k, n, t, out);
    if (i == -1) return out;
    // Widened to 64 bits so that key times far apart do not overflow the subtraction.
    int64_t span = static_cast<int64_t>(k[i + 1].time) - k[i].time;
    float u = single(real_div(real(t) - k[i].time, real(span)));
    // Bernstein weights. For example, u = 0.5 gives 0.125, 0.375, 0.375 and 0.125.
    float b0 = single((1 - real(u)) * (1 - real(u)) * (1 - real(u)));
    float b1 = single(3 * real(u) * (1 - real(u)) * (1 - real(u)));
    float b2 = single(3 * real(u) * real(u) * (1 - real(u)));
    float b3 = single(real(u) * u * u);
    _KVX_VECTOR e0 = e ? e[i] : _KVX_VECTOR{0, 0, 0};
    _KVX_VECTOR e1 = e ? e[i + 1] : _KVX_VECTOR{0, 0, 0};
    // The inner control points are p0 + c0 and p1 - c1. For example, keys with x = 0 and 12 and n
    // = 2 make both offsets 2, and at u = 0.5 the result is 0.375 x 2 + 0.375 x 10 + 0.125 x 12 =
    // 6.
    auto mix = [&](real p0, real c0, real c1, real p1) {
        return single(b0 * p0 + b1 * (p0 + c0) + b2 * (p1 - c1) + b3 * p1);
    };
    out.x = mix(k[i].x, e0.x, e1.x, k[i + 1].x);
    out.y = mix(k[i].y, e0.y, e1.y, k[i + 1].y);
    out.z = mix(k[i].z, e0.z, e1.z, k[i + 1].z);
    return out;
}

void straight_at(_KVX_VECTOR& out, const _KVX_KEYVECTOR* k, int32_t n, float t) {
    if (!k || n < 1) {
        out = {0.0f, 0.0f, 0.0f};
        return;
    }
    int32_t i = segment_for(k, n, t, out);
    if (i == -1) return;
    // A segment that holds t has a later second key, so d is above 0.
    float d = static_cast<float>(static_cast<int64_t>(k[i + 1].time) - k[i].time);
    float s = single(real(t) - k[i].time);
    // For example, keys at times 0 and 10 with x of 0 and 20, at t = 2.5, give 0 + 20 x 2.5 / 10 =
    // 5.
    auto lerp = [&](real a, real b) { return single(a + (b - a) * s / d); };
    out = {lerp(k[i].x, k[i + 1].x), lerp(k[i].y, k[i + 1].y), lerp(k[i].z, k[i + 1].z)};
}

}  // namespace

void kvx_anim_unit_init() {}

void kvx_ease_control_point(_KVX_VECTOR& out, const _KVX_KEYVECTOR& previous, const _KVX_KEYVECTOR& next) {
    out = {single((real(next.x) - previous.x) / 6), single((real(next.y) - previous.y) / 6),
           single((real(next.z) - previous.z) / 6)};
}

void kvx_camera_ease_prepare(_KVX_SCENE& scene) {
    ease_track(scene.cam_pos_keys, scene.cam_pos_key_count, scene.cam_pos_ease);
    ease_track(scene.cam_target_keys, scene.cam_target_key_count, scene.cam_target_ease);
}

void kvx_camera_at(_KVX_VECTOR& eye, _KVX_VECTOR& target, const _KVX_SCENE& scene, float t) {
    eye = curve_at(scene.cam_pos_keys, scene.cam_pos_ease, scene.cam_pos_key_count, t);
    target = curve_at(scene.cam_target_keys, scene.cam_target_ease, scene.cam_target_key_count, t);
}

void kvx_object_position_at(_KVX_VECTOR& out, const _KVX_SCENE& scene, int32_t object, float t) {
    // A bad object number or a missing object array gives the origin instead of reading out of
    // range.
    if (object < 0 || object >= scene.object_count || !scene.objects) {
        out = {0.0f, 0.0f, 0.0f};
        return;
    }
    const _KVX_OBJECT& o = scene.objects[object];
    straight_at(out, o.pos_keys, o.pos_key_count, t);
}

void kvx_light_position_at(_KVX_VECTOR& out, const _KVX_SCENE& scene, int32_t light, float t) {
    if (light < 0 || light >= KVX_LIGHTS) {
        out = {0.0f, 0.0f, 0.0f};
        return;
    }
    const _KVX_LIGHT& l = scene.lights[light];
    straight_at(out, l.keys, l.key_count, t);
}
