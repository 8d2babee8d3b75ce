/*
 * Builds indexed triangle meshes and writes them out. Shape builders add vertices through add,
 * which returns each new index, and join them with tri and quad, so each primitive refers only to
 * vertices it has just added and many can share one mesh. append shifts another mesh's indices by
 * the current vertex count for the same reason. sort_faces reorders only the index list, and write
 * turns vertices and indices into four parallel little-endian streams.
 */
#include "tools/assetkit/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "tools/assetkit/output.h"

namespace assetkit {

namespace {

// Bytes go out low first whatever the host order, so 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_f32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    // memcpy copies the float's bit pattern without breaking aliasing rules; 1.0f becomes the
    // bytes 00 00 80 3F.
    std::memcpy(&bits, &f, sizeof bits);
    put_u32(out, bits);
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    return write_file(path, bytes.data(), bytes.size(), why);
}

// Two unit vectors perpendicular to the direction d.
void frame_of(Vec3 d, Vec3& u, Vec3& w) {
    // The reference axis is kept away from d so the cross product cannot shrink toward zero. For d
    // = (0, 0, 1), ref is (1, 0, 0), which gives u = (0, 1, 0) and w = (-1, 0, 0).
    Vec3 ref = std::fabs(d.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    u = normalise(cross(d, ref));
    w = normalise(cross(d, u));
}

}  // namespace

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalise(Vec3 a) {
    float l = std::sqrt(dot(a, a));
    // A zero vector yields +z instead of dividing by zero, so degenerate normals still come out
    // unit length.
    return l > 0 ? a * (1.0f / l) : Vec3{0, 0, 1};
}

int32_t Mesh::add(const Vertex& v) {
    vertices.push_back(v);
    return static_cast<int32_t>(vertices.size() - 1);
}

void Mesh::tri(int32_t a, int32_t b, int32_t c) {
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
}

// The quad is split along the a–c diagonal, and both triangles keep the corner order a, b, c, d.
void Mesh::quad(int32_t a, int32_t b, int32_t c, int32_t d) {
    tri(a, b, c);
    tri(a, c, d);
}

void Mesh::append(const Mesh& other) {
    auto base = static_cast<int32_t>(vertices.size());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    // If this mesh already has 10 vertices, the other mesh's index 0 becomes 10.
    for (int32_t i : other.indices) indices.push_back(base + i);
}

void Mesh::translate(Vec3 d) {
    for (auto& v : vertices) v.pos = v.pos + d;
}

void Mesh::box(Vec3 lo, Vec3 hi, const UvRect& uv) {
    struct Face {
        Vec3 n, o, du, dv;  // origin corner (image top-left) and the edges along s and t
    };
    Vec3 e{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    // Each face gets its own four vertices, so normals stay flat and every face maps the whole
    // rectangle: the origin takes (s0, t0), du runs toward s1 and dv toward t1. The four side
    // faces start at hi.z and run down, so the rectangle's top row lies at the top of the box. A
    // box adds 24 vertices and 12 triangles.
    const Face faces[6] = {
        {{1, 0, 0}, {hi.x, lo.y, hi.z}, {0, e.y, 0}, {0, 0, -e.z}},
        {{-1, 0, 0}, {lo.x, hi.y, hi.z}, {0, -e.y, 0}, {0, 0, -e.z}},
        {{0, 1, 0}, {hi.x, hi.y, hi.z}, {-e.x, 0, 0}, {0, 0, -e.z}},
        {{0, -1, 0}, {lo.x, lo.y, hi.z}, {e.x, 0, 0}, {0, 0, -e.z}},
        {{0, 0, 1}, {lo.x, hi.y, hi.z}, {e.x, 0, 0}, {0, -e.y, 0}},
        {{0, 0, -1}, {lo.x, lo.y, lo.z}, {e.x, 0, 0}, {0, e.y, 0}},
    };
    for (const Face& f : faces) {
        int32_t a = add({f.o, f.n, uv.s0, uv.t0});
        int32_t b = add({f.o + f.du, f.n, uv.s1, uv.t0});
        int32_t c = add({f.o + f.du + f.dv, f.n, uv.s1, uv.t1});
        int32_t d = add({f.o + f.dv, f.n, uv.s0, uv.t1});
        quad(a, b, c, d);
    }
}

void Mesh::cylinder_y(float cx, float cz, float y0, float y1, float radius, int segments, const UvRect& side,
                      const UvRect& cap, bool caps) {
    const float pi2 = 2.0f * std::numbers::pi_v<float>;
    int32_t first = static_cast<int32_t>(vertices.size());
    // The loop adds segments + 1 columns; the last repeats the first position with s = s1, so no
    // face spans s1 back to s0. Vertex 2i lies at y0 and 2i + 1 at y1, so segments = 4 gives 10
    // side vertices and 8 triangles.
    for (int i = 0; i <= segments; ++i) {
        float a = pi2 * static_cast<float>(i) / segments;
        Vec3 n{std::cos(a), 0, std::sin(a)};
        float s = side.s0 + (side.s1 - side.s0) * static_cast<float>(i) / segments;
        add({{cx + n.x * radius, y0, cz + n.z * radius}, n, s, side.t0});
        add({{cx + n.x * radius, y1, cz + n.z * radius}, n, s, side.t1});
    }
    for (int i = 0; i < segments; ++i) {
        int32_t a = first + 2 * i;
        quad(a, a + 2, a + 3, a + 1);
    }
    // Cap vertices carry the axial normal, so caps shade flat apart from the smooth sides. Their
    // ring samples the ellipse inscribed in the cap rectangle: for kHub (0.5 to 0.75) the centre
    // is 0.625 and the radius 0.125.
    if (!caps) return;
    for (int end = 0; end < 2; ++end) {
        float y = end ? y1 : y0;
        Vec3 n{0, end ? 1.0f : -1.0f, 0};
        float cs = (cap.s0 + cap.s1) / 2, ct = (cap.t0 + cap.t1) / 2;
        float rs = (cap.s1 - cap.s0) / 2, rt = (cap.t1 - cap.t0) / 2;
        int32_t centre = add({{cx, y, cz}, n, cs, ct});
        int32_t ring = static_cast<int32_t>(vertices.size());
        for (int i = 0; i < segments; ++i) {
            float a = pi2 * static_cast<float>(i) / segments;
            add({{cx + std::cos(a) * radius, y, cz + std::sin(a) * radius},
                 n,
                 cs + std::cos(a) * rs,
                 ct + std::sin(a) * rt});
        }
        // The modulo closes the fan back onto the ring's first vertex.
        for (int i = 0; i < segments; ++i) tri(centre, ring + i, ring + (i + 1) % segments);
    }
}

// The ring directions come from frame_of, so the axis may point anywhere; a takes t1 and b takes
// t0, which puts the rectangle's top row at b. Cap ring vertices all sample (s0, t0), and the cap
// centre samples the middle of the rectangle.
void Mesh::cylinder(Vec3 a, Vec3 b, float radius, int segments, const UvRect& uv, bool caps) {
    const float pi2 = 2.0f * std::numbers::pi_v<float>;
    Vec3 d = normalise(b - a);
    Vec3 u, w;
    frame_of(d, u, w);
    int32_t first = static_cast<int32_t>(vertices.size());
    for (int i = 0; i <= segments; ++i) {
        float ang = pi2 * static_cast<float>(i) / segments;
        Vec3 n = u * std::cos(ang) + w * std::sin(ang);
        float s = uv.s0 + (uv.s1 - uv.s0) * static_cast<float>(i) / segments;
        add({a + n * radius, n, s, uv.t1});
        add({b + n * radius, n, s, uv.t0});
    }
    for (int i = 0; i < segments; ++i) {
        int32_t k = first + 2 * i;
        quad(k, k + 2, k + 3, k + 1);
    }
    if (!caps) return;
    for (int end = 0; end < 2; ++end) {
        Vec3 c = end ? b : a;
        // Cap normals point out along the axis: -d at a, +d at b.
        Vec3 n = end ? d : d * -1.0f;
        int32_t centre = add({c, n, (uv.s0 + uv.s1) / 2, (uv.t0 + uv.t1) / 2});
        int32_t ring = static_cast<int32_t>(vertices.size());
        for (int i = 0; i < segments; ++i) {
            float ang = pi2 * static_cast<float>(i) / segments;
            add({c + (u * std::cos(ang) + w * std::sin(ang)) * radius, n, uv.s0, uv.t0});
        }
        for (int i = 0; i < segments; ++i) tri(centre, ring + i, ring + (i + 1) % segments);
    }
}

void Mesh::sphere(Vec3 centre, Vec3 radii, int slices, int stacks, const UvRect& uv) {
    const float pi = std::numbers::pi_v<float>;
    int32_t first = static_cast<int32_t>(vertices.size());
    for (int j = 0; j <= stacks; ++j) {
        float lat = -pi / 2 + pi * static_cast<float>(j) / stacks;  // bottom to top
        for (int i = 0; i <= slices; ++i) {
            float lon = 2 * pi * static_cast<float>(i) / slices;
            Vec3 unit{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
            Vec3 p{centre.x + unit.x * radii.x, centre.y + unit.y * radii.y, centre.z + unit.z * radii.z};
            // For an ellipsoid the surface gradient is proportional to unit / radii, so normals of
            // a flattened sphere such as radii (4, 4, 1.5) tilt toward the poles instead of
            // copying unit.
            Vec3 n = normalise({unit.x / radii.x, unit.y / radii.y, unit.z / radii.z});
            float s = uv.s0 + (uv.s1 - uv.s0) * static_cast<float>(i) / slices;
            float t = uv.t1 + (uv.t0 - uv.t1) * static_cast<float>(j) / stacks;  // top row is the zenith
            add({p, n, s, t});
        }
    }
    for (int j = 0; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            // The grid has (stacks + 1) rows of (slices + 1) vertices, and b is the same column
            // one row up.
            int32_t a = first + j * (slices + 1) + i;
            int32_t b = a + slices + 1;
            // Every vertex of the first and last rows lies on a pole, so the bottom band keeps
            // only the triangle a, b + 1, b and the top band only a, a + 1, b + 1, which skips
            // zero-area faces. For slices 10 and stacks 6 this gives 77 vertices and 100
            // triangles.
            if (j > 0) tri(a, a + 1, b + 1);
            if (j < stacks - 1) tri(a, b + 1, b);
        }
}

void Mesh::sort_faces(const std::function<float(Vec3)>& key) {
    size_t n = face_count();
    std::vector<std::pair<float, size_t>> order(n);
    for (size_t f = 0; f < n; ++f) {
        Vec3 c = (vertices[indices[3 * f]].pos + vertices[indices[3 * f + 1]].pos +
                  vertices[indices[3 * f + 2]].pos) *
                 (1.0f / 3.0f);
        // The key is evaluated once per face, on its centroid.
        order[f] = {key(c), f};
    }
    // A stable sort keeps faces with equal keys in their old order; vertices are untouched, so
    // only the drawing order changes.
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<int32_t> sorted;
    sorted.reserve(indices.size());
    for (auto& [k, f] : order)
        for (int i = 0; i < 3; ++i) sorted.push_back(indices[3 * f + i]);
    indices.swap(sorted);
}

bool Mesh::write(const std::string& dir, const std::string& stem, std::string* why) const {
    std::vector<uint8_t> faces, verts, norms, uvw;
    // Each stream is headerless: .face holds three u32 per triangle, .vertex the position,
    // .vertexnormal the unit normal, and .uvw s, 1 - t and 0, so t = 0.25 is stored as 0.75.
    for (int32_t i : indices) put_u32(faces, static_cast<uint32_t>(i));
    for (const Vertex& v : vertices) {
        put_f32(verts, v.pos.x);
        put_f32(verts, v.pos.y);
        put_f32(verts, v.pos.z);
        Vec3 n = normalise(v.normal);
        put_f32(norms, n.x);
        put_f32(norms, n.y);
        put_f32(norms, n.z);
        put_f32(uvw, v.s);
        put_f32(uvw, 1.0f - v.t);
        put_f32(uvw, 0.0f);
    }
    std::string base = dir + "/" + stem;
    // && stops at the first failed write, leaving why with that write's reason; the files before
    // it are already written.
    return write_bytes(base + ".face", faces, why) && write_bytes(base + ".vertex", verts, why) &&
           write_bytes(base + ".vertexnormal", norms, why) && write_bytes(base + ".uvw", uvw, why);
}

}  // namespace assetkit
