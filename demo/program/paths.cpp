/*
 * Curves and easing for the scenes, computed in long double and rounded to float on return.
 * path_tangents gives each point a tangent of one sixth of the chord across its neighbours.
 * path_eval splits x into segment Trunc(x) and fraction t, then blends the segment's ends and two
 * tangent-offset control points with cubic Bernstein weights. The rotation curves read demo_time;
 * the other routines read only their arguments, and none keeps state.
 */
#include "demo/program/paths.h"

#include <cmath>
#include <numbers>

#include "demo/modules/runtime.h"
#include "demo/program/timeline.h"

namespace {

using real = long double;
constexpr real kPi = std::numbers::pi_v<real>;
constexpr real kTangentDivisor = 6;

float single(real value) { return static_cast<float>(value); }

// One axis of path_eval's Bezier segment.
float bezier(float b0, float b1, float b2, float b3, float p, float tp, float q, float tq) {
    // A cubic Bezier axis with control points p, p + tp, q - tq and q; at t = 0 the weights are 1,
    // 0, 0, 0 and the result is p.
    return single(b0 * real(p) + b1 * (real(p) + tp) + b2 * (real(q) - tq) + b3 * real(q));
}

// Five one-second turns with a cubic ease-in, the k-th starting at base + 5100 x k.
float rotation_curve(int32_t base) {
    float angle = 0;
    for (int32_t k = 1; k <= 5; ++k) {
        // Example, base 67575, k = 1: at demo_time 73175, x = (73175 - 72675) / 1000 = 0.5, which
        // adds 360 x 0.125 = 45 degrees; after all five turns the total is 1800.
        float x = single(real(demo_time - base - 5100 * k) / 1000);
        if (x < 0) x = 0;
        if (x > 1) x = 1;
        angle = single(angle + 360 * real(x) * x * x);
    }
    return angle;
}

// Example: t = 1, d = 2, power 2 gives 2 x 0.5^2 = 0.5.
float ease_pow(float t, float d, int power) { return single(d * std::pow(real_div(t, d), real(power))); }

}  // namespace

void path_tangent(_KVX_VECTOR& out, const _KVX_VECTOR& a, const _KVX_VECTOR& b) {
    out = {single((real(b.x) - a.x) / kTangentDivisor), single((real(b.y) - a.y) / kTangentDivisor),
           single((real(b.z) - a.z) / kTangentDivisor)};
}

void path_tangents(demo_path path) {
    const int32_t n = path.count;
    _KVX_VECTOR* p = path.points;
    path_tangent(path.tangents[0], p[0], p[1]);
    // Needs count of at least 2. The two end points use one-sided chords; inner points span from i
    // - 1 to i + 1.
    path_tangent(path.tangents[n - 1], p[n - 2], p[n - 1]);
    for (int32_t i = 1; i <= n - 2; ++i) path_tangent(path.tangents[i], p[i - 1], p[i + 1]);
}

void path_eval(_KVX_VECTOR& out, const demo_path& path, float x) {
    const int32_t n = path.count;
    const _KVX_VECTOR* p = path.points;
    const _KVX_VECTOR* tg = path.tangents;
    if (x <= 0) {
        out = p[0];
        return;
    }
    if (x >= n - 1) {
        out = p[n - 1];
        return;
    }
    const int32_t i = static_cast<int32_t>(x);  // 0 < x < n - 1, so 0 <= i <= n - 2
    // Example: x = 2.25 gives segment 2, t = 0.25 and s = 0.75, so the weights are 0.421875,
    // 0.421875, 0.140625 and 0.015625, which sum to 1.
    const float t = single(real(x) - i);
    const float s = single(1 - real(t));
    const float b0 = single(real(s) * s * s);
    const float b1 = single(3 * real(s) * s * t);
    const float b2 = single(3 * real(s) * t * t);
    const float b3 = single(real(t) * t * t);
    const _KVX_VECTOR &a = p[i], &b = p[i + 1], &ta = tg[i], &tb = tg[i + 1];
    out = {bezier(b0, b1, b2, b3, a.x, ta.x, b.x, tb.x), bezier(b0, b1, b2, b3, a.y, ta.y, b.y, tb.y),
           bezier(b0, b1, b2, b3, a.z, ta.z, b.z, tb.z)};
}

float interpolate(uint8_t kind, float a, float b, float t) {
    // With the clamp, t of 1 or more lands on b exactly for kinds 0 to 2. Kind 1 starts fast and
    // eases out. Kind 2, which equals 1 - cos(t pi / 2), starts slow.
    if (t > 1) t = 1;
    if (t < 0) t = 0;
    const real span = real(b) - a;
    switch (kind) {
        case 0:
            return single(span * t + a);
        case 1:
            return single(span * std::sin(t * kPi / 2) + a);
        case 2:
            return single((1 - std::sin(kPi / 2 + t * kPi / 2)) * span + a);
        default:
            return a;
    }
}

float rotation_curve_1() { return rotation_curve(67575); }
float rotation_curve_2() { return rotation_curve(127500); }

float ease_pow8(float t, float d) { return ease_pow(t, d, 8); }
float ease_pow3(float t, float d) { return ease_pow(t, d, 3); }
float ease_pow2(float t, float d) { return ease_pow(t, d, 2); }

// The divisor is e - 1, so x = 0 maps to 0 and x = 1 maps to 1.
float ease_exp(float x) { return single((std::exp(real(x)) - 1) / 1.718281828459045L); }

float vector_distance(const _KVX_VECTOR& a, const _KVX_VECTOR& b) {
    return point_distance(a.x, a.y, a.z, b.x, b.y, b.z);
}

float point_distance(float x1, float y1, float z1, float x2, float y2, float z2) {
    const real dx = real(x2) - x1, dy = real(y2) - y1, dz = real(z2) - z1;
    return single(std::sqrt(dx * dx + dy * dy + dz * dz));
}
