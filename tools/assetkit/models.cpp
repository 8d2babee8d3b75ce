#include "tools/assetkit/models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "tools/assetkit/atlas.h"
#include "tools/assetkit/mesh.h"

namespace assetkit {

namespace {

using namespace atlas;
constexpr float kPi = std::numbers::pi_v<float>;

struct Wheel {
    float x, z, radius;
};

// Wheel centres in the vehicles' model frames (the drawers rotate each wheel about these).
const Wheel kSmallWheels[4] = {{26.5324f, 11.2471f, 10.0f},
                               {13.6946f, 29.2803f, 8.0f},
                               {2.5201f, 19.2098f, 6.0f},
                               {-5.9026f, 8.0548f, 7.0f}};
const Wheel kLargeWheels[11] = {
    {-109.1346f, -63.2018f, 9.0f}, {-83.8524f, -87.9962f, 13.0f}, {-55.4730f, -87.9961f, 13.0f},
    {-41.7915f, -61.1807f, 9.0f},  {-27.3656f, -87.9961f, 13.0f}, {0.7419f, -87.9961f, 13.0f},
    {26.5502f, -63.2018f, 9.0f},   {47.8546f, -90.4557f, 10.5f},  {70.5304f, -90.4557f, 10.5f},
    {93.2621f, -90.4557f, 10.5f},  {70.5304f, -63.4557f, 9.0f}};
// The large track is drawn after this further shift of the body frame.
constexpr float kLargeTrackShiftX = -10.3014f;
constexpr float kLargeTrackShiftZ = -74.6346f;

// A left-and-right wheel pair on one axle along y, centred on the origin.
Mesh wheel_pair(float radius, float y_centre, float width, int segments) {
    Mesh m;
    for (float side : {-1.0f, 1.0f}) {
        float y0 = side * y_centre - width / 2, y1 = side * y_centre + width / 2;
        m.cylinder_y(0, 0, y0, y1, radius, segments, kRubber, kHub);
        float boss = side > 0 ? y1 : y0;
        float boss_out = boss + side * width * 0.12f;
        m.cylinder_y(0, 0, std::min(boss, boss_out), std::max(boss, boss_out), radius * 0.35f, 8, kGrille,
                     kHub);
    }
    return m;
}

struct Point2 {
    float x, z;
};

float cross2(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x); }

// Convex hull, counter-clockwise in the (x, z) plane with x right and z up.
std::vector<Point2> hull(std::vector<Point2> pts) {
    std::sort(pts.begin(), pts.end(),
              [](Point2 a, Point2 b) { return a.x < b.x || (a.x == b.x && a.z < b.z); });
    std::vector<Point2> h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross2(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross2(h[k - 2], h[k - 1], pts[i - 1]) <= 0) --k;
        h[k++] = pts[i - 1];
    }
    h.resize(k - 1);
    return h;
}

// A track loop around wheel circles: the hull of the circles grown by the gap, sampled evenly,
// with a band of the given width and thickness on each side (y = +-y_centre). u runs along the
// loop, counter-clockwise when forward is true; one texture repeat covers `repeat` units.
Mesh track_loop(const std::vector<Wheel>& wheels, float gap, float thickness, float y_centre, float width,
                int samples, float repeat_ideal, bool forward) {
    std::vector<Point2> pts;
    for (const Wheel& w : wheels)
        for (int i = 0; i < 96; ++i) {
            float a = 2 * kPi * static_cast<float>(i) / 96;
            float r = w.radius + gap + thickness / 2;
            pts.push_back({w.x + r * std::cos(a), w.z + r * std::sin(a)});
        }
    std::vector<Point2> h = hull(pts);
    std::vector<float> cum{0};
    for (size_t i = 0; i < h.size(); ++i) {
        Point2 a = h[i], b = h[(i + 1) % h.size()];
        cum.push_back(cum.back() + std::hypot(b.x - a.x, b.z - a.z));
    }
    float length = cum.back();
    // The tread texture holds 32 links; a whole number of links around the loop hides the seam.
    float links = std::max(1.0f, std::nearbyint(32.0f * length / repeat_ideal));
    float repeat = 32.0f * length / links;

    std::vector<Point2> centre(samples), normal(samples);
    size_t seg = 0;
    for (int i = 0; i < samples; ++i) {
        float s = length * static_cast<float>(i) / samples;
        while (cum[seg + 1] < s) ++seg;
        Point2 a = h[seg], b = h[(seg + 1) % h.size()];
        float f = (s - cum[seg]) / std::max(1e-6f, cum[seg + 1] - cum[seg]);
        centre[i] = {a.x + (b.x - a.x) * f, a.z + (b.z - a.z) * f};
    }
    for (int i = 0; i < samples; ++i) {
        Point2 p = centre[(i + samples - 1) % samples], n = centre[(i + 1) % samples];
        float tx = n.x - p.x, tz = n.z - p.z, l = std::hypot(tx, tz);
        normal[i] = {tz / l, -tx / l};  // outward for a counter-clockwise loop
    }

    Mesh m;
    for (float side : {-1.0f, 1.0f}) {
        float yl = side * y_centre - width / 2, yr = side * y_centre + width / 2;
        // Four surfaces: outer, inner, and the two rims; each a ring of (samples + 1) pairs.
        struct Surface {
            float offset_a, offset_b;  // radial offsets of the two rows
            float ya, yb;
            int normal_kind;  // 0 outward, 1 inward, 2 -y, 3 +y
        };
        const float o = thickness / 2;
        const Surface surfaces[4] = {
            {o, o, yl, yr, 0}, {-o, -o, yr, yl, 1}, {-o, o, yl, yl, 2}, {o, -o, yr, yr, 3}};
        for (const Surface& sf : surfaces) {
            int32_t first = static_cast<int32_t>(m.vertices.size());
            for (int i = 0; i <= samples; ++i) {
                int k = i % samples;
                float s = length * static_cast<float>(i) / samples;
                float u = (forward ? s : length - s) / repeat;
                Point2 c = centre[k], n = normal[k];
                Vec3 nv = sf.normal_kind == 0   ? Vec3{n.x, 0, n.z}
                          : sf.normal_kind == 1 ? Vec3{-n.x, 0, -n.z}
                          : sf.normal_kind == 2 ? Vec3{0, -1, 0}
                                                : Vec3{0, 1, 0};
                float ta = sf.normal_kind >= 2 ? 0.0f : 0.02f, tb = sf.normal_kind >= 2 ? 0.1f : 0.98f;
                m.add({{c.x + n.x * sf.offset_a, sf.ya, c.z + n.z * sf.offset_a}, nv, u, ta});
                m.add({{c.x + n.x * sf.offset_b, sf.yb, c.z + n.z * sf.offset_b}, nv, u, tb});
            }
            for (int i = 0; i < samples; ++i) {
                int32_t a = first + 2 * i;
                m.quad(a, a + 2, a + 3, a + 1);
            }
        }
    }
    return m;
}

Mesh small_body() {
    Mesh m;
    m.box({-10, -10, 6}, {33, 10, 30}, kPaint);           // hull between the tracks
    m.box({31, -9, 9}, {36, 9, 24}, kHazard);             // front bumper
    m.box({-6, -11, 30}, {28, 11, 38}, kDark);            // deck
    m.box({-10, -16.5f, 39}, {32, -9.5f, 40.5f}, kDark);  // track guards
    m.box({-10, 9.5f, 39}, {32, 16.5f, 40.5f}, kDark);
    m.box({0, -8, 38}, {20, 8, 47}, kPaint);      // cabin
    m.box({20, -4, 40}, {26, 4, 45}, kGlass);     // sensor head
    m.box({2, -8.5f, 41}, {18, -8, 45}, kGlass);  // side windows
    m.box({2, 8, 41}, {18, 8.5f, 45}, kGlass);
    m.box({-9, -9, 30}, {-3, -3, 34}, kGrille);  // rear stowage
    m.box({-9, 3, 30}, {-3, 9, 34}, kGrille);
    for (float y : {-6.0f, 6.0f}) {
        m.cylinder({33, y, 20}, {37, y, 20}, 2.0f, 12, kGlass);  // lamps
    }
    m.cylinder({-4, -6, 38}, {-4, -6, 50}, 1.0f, 8, kGrille);  // exhaust
    m.cylinder({-2, 6, 47}, {-2, 6, 58}, 0.6f, 6, kGrille);    // mast
    m.sphere({-2, 6, 58.5f}, {1.6f, 1.6f, 1.6f}, 10, 6, kHazard);
    m.cylinder({10, 0, 47}, {10, 0, 49}, 2.5f, 12, kDark);  // dish mount
    m.sphere({10, 0, 50.5f}, {4.0f, 4.0f, 1.5f}, 14, 6, kGlass);
    return m;
}

Mesh large_body() {
    Mesh m;
    m.box({-118, -44, -82}, {106, 44, -40}, kPaint);    // hull
    m.box({-124, -40, -78}, {-118, 40, -50}, kHazard);  // front plate
    m.box({-120, -61, -49}, {108, -44, -46}, kDark);    // track guards
    m.box({-120, 44, -49}, {108, 61, -46}, kDark);
    m.box({-90, -38, -40}, {60, 38, -15}, kPaint);   // superstructure
    m.box({60, -35, -40}, {100, 35, -24}, kGrille);  // engine block
    m.box({-62, -30, -15}, {-12, 30, 6}, kDark);     // bridge
    m.box({-63, -26, -10}, {-62, 26, 1}, kGlass);    // bridge windows
    m.box({-56, -30.5f, -9}, {-18, -30, 1}, kGlass);
    m.box({-56, 30, -9}, {-18, 30.5f, 1}, kGlass);
    m.box({10, -20, -15}, {50, 20, -8}, kGrille);  // deck machinery
    m.box({55, 61, -48}, {60, 72, -44}, kDark);    // outrigger for the right lamp mast
    // Lamp masts: the line fans start at world height 120 (model z 17) at y -50 and y 70.
    m.cylinder({-4.5f, -50, -46}, {-4.5f, -50, 14}, 1.5f, 8, kGrille);
    m.cylinder({-4.5f, 50, -46}, {-4.5f, 70, -46}, 1.5f, 8, kGrille, false);
    m.cylinder({-4.5f, 70, -46}, {-4.5f, 70, 14}, 1.5f, 8, kGrille);
    for (float y : {-50.0f, 70.0f}) m.sphere({-4.5f, y, 17}, {3.0f, 3.0f, 3.0f}, 10, 6, kGlass);
    for (float y : {-22.0f, 22.0f}) m.cylinder({80, y, -24}, {80, y, 0}, 3.0f, 10, kDark);  // stacks
    m.cylinder({-37, 0, 6}, {-37, 0, 10}, 2.0f, 8, kDark);                                  // radar post
    m.box({-45, -12, 9}, {-29, 12, 11}, kHazard);                                           // radar bar
    return m;
}

Mesh robot() {
    Mesh m;
    const int seg = 12;
    for (float side : {-1.0f, 1.0f}) {
        float y = side * 6;
        m.box({-4, y - 3, 0}, {7, y + 3, 3}, kDark);                               // foot
        m.cylinder({0, y, 3}, {0, y, 15}, 2.3f, seg, kPaint);                      // shin
        m.sphere({0, y, 16}, {3, 3, 3}, seg, 8, kDark);                            // knee
        m.cylinder({0, y, 17}, {0, side * 5.5f, 28}, 3.0f, seg, kPaint);           // thigh
        m.sphere({0, side * 12.5f, 46}, {3.6f, 3.6f, 3.6f}, seg, 8, kDark);        // shoulder
        m.cylinder({0, side * 13, 45}, {2, side * 15, 36}, 2.0f, seg, kPaint);     // upper arm
        m.sphere({2, side * 15, 35.5f}, {2.2f, 2.2f, 2.2f}, seg, 8, kDark);        // elbow
        m.cylinder({2, side * 15, 35}, {7, side * 15.5f, 27}, 1.8f, seg, kPaint);  // forearm
        m.sphere({7.5f, side * 15.5f, 25.5f}, {2.3f, 2.0f, 2.6f}, seg, 8, kDark);  // hand
    }
    m.box({-4, -9, 27}, {4, 9, 31}, kDark);                  // hips
    m.box({-5, -10, 31}, {5, 10, 47}, kPaint);               // torso
    m.sphere({4.5f, 0, 40}, {2.5f, 7, 5}, seg, 8, kGlass);   // chest plate
    m.box({-6.5f, -7, 34}, {-5, 7, 45}, kGrille);            // back pack
    m.cylinder({0, 0, 47}, {0, 0, 51}, 2.0f, seg, kGrille);  // neck
    m.box({-4, -4.5f, 51}, {5, 4.5f, 59}, kPaint);           // head
    m.box({5, -3.5f, 54}, {5.8f, 3.5f, 57}, kGlass);         // visor
    m.cylinder({-1, 3, 59}, {-1, 3, 62}, 0.5f, 6, kGrille);  // antenna
    m.sphere({-1, 3, 62.5f}, {1, 1, 1}, 8, 5, kHazard);
    return m;
}

// A trefoil knot tube, about 210 units across and centred at (0, 0, -40); its faces are sorted
// along x so that the morph builds up, and its bands sweep, from one side to the other.
Mesh knot() {
    const int along = 384, around = 16;
    const float scale = 35, tube = 9;
    auto centre = [&](float phi) {
        float r = std::cos(3 * phi) + 2;
        return Vec3{scale * r * std::cos(2 * phi), scale * r * std::sin(2 * phi),
                    -40 - scale * std::sin(3 * phi)};
    };
    Mesh m;
    for (int i = 0; i <= along; ++i) {
        float phi = 2 * kPi * static_cast<float>(i) / along;
        Vec3 c = centre(phi);
        Vec3 t = normalise(centre(phi + 0.001f) - centre(phi - 0.001f));
        Vec3 u = normalise(cross(t, {0, 0, 1}));
        Vec3 w = normalise(cross(t, u));
        for (int j = 0; j <= around; ++j) {
            float a = 2 * kPi * static_cast<float>(j) / around;
            Vec3 n = u * std::cos(a) + w * std::sin(a);
            m.add({c + n * tube, n, static_cast<float>(i) / along, static_cast<float>(j) / around});
        }
    }
    for (int i = 0; i < along; ++i)
        for (int j = 0; j < around; ++j) {
            int32_t a = i * (around + 1) + j, b = a + around + 1;
            m.quad(a, b, b + 1, a + 1);
        }
    m.sort_faces([](Vec3 c) { return c.x; });
    return m;
}

}  // namespace

bool make_meshes(const std::string& dir) {
    bool ok = true;
    auto write = [&](const Mesh& m, const char* stem) {
        std::string why;
        if (!m.write(dir, stem, &why)) {
            fprintf(stderr, "assetkit: cannot write mesh %s in %s: %s\n", stem, dir.c_str(), why.c_str());
            ok = false;
        }
    };

    write(small_body(), "0000_test");
    std::vector<Wheel> small(std::begin(kSmallWheels), std::end(kSmallWheels));
    // One repeat of the tread matches the surface speed of the largest wheel (17.45 x r).
    write(track_loop(small, 0.05f, 1.0f, 13, 6, 40, 17.45f * 10.0f, true), "0001_lanctalp");
    const float small_radii[4] = {10, 8, 6, 7};
    for (int k = 0; k < 4; ++k) {
        char stem[32];
        snprintf(stem, sizeof stem, "%04d_kerek_%02d", k + 2, k + 1);
        write(wheel_pair(small_radii[k], 13, 5.4f, 14), stem);
    }
    write(robot(), "0000_rover");
    write(knot(), "0000_t1");
    write(large_body(), "xx00_crawler K-7");
    std::vector<Wheel> large;
    for (const Wheel& w : kLargeWheels)
        large.push_back({w.x - kLargeTrackShiftX, w.z - kLargeTrackShiftZ, w.radius});
    write(track_loop(large, 0.1f, 2.0f, 52, 14, 56, 17.45f * 13.0f, false), "xx01_lanctalp");
    for (int k = 0; k < 11; ++k) {
        char stem[32];
        snprintf(stem, sizeof stem, "xx%02d_kerek_%02d", k + 2, k + 1);
        write(wheel_pair(kLargeWheels[k].radius, 52, 12, 14), stem);
    }
    Mesh sky;
    sky.sphere({0, 0, 0}, {50, 50, 50}, 32, 16, {0, 0, 1, 1});
    write(sky, "0000_GeoSphere01");
    return ok;
}

}  // namespace assetkit
