// Meshes of the show: triangles over vertices with a normal and texture coordinates each, written
// as the four headerless files of 12-byte little-endian records (.face, .vertex, .vertexnormal, .uvw).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace assetkit {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 cross(Vec3 a, Vec3 b);
float dot(Vec3 a, Vec3 b);
Vec3 normalise(Vec3 a);

// A rectangle of a texture in image terms: s to the right, t downwards from the top row, 0..1.
struct UvRect {
    float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
};

struct Vertex {
    Vec3 pos;
    Vec3 normal;
    float s = 0, t = 0;  // image terms; the file stores v = 1 - t
};

struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<int32_t> indices;  // three per face

    int32_t add(const Vertex& v);
    void tri(int32_t a, int32_t b, int32_t c);
    void quad(int32_t a, int32_t b, int32_t c, int32_t d);
    void append(const Mesh& other);
    void translate(Vec3 d);
    size_t face_count() const { return indices.size() / 3; }

    // Axis-aligned box with flat normals; every face shows the whole rectangle.
    void box(Vec3 lo, Vec3 hi, const UvRect& uv);
    // Cylinder whose axis runs along y from y0 to y1 through (cx, cz); caps map a disc of the
    // cap rectangle, the side wraps the side rectangle once around.
    void cylinder_y(float cx, float cz, float y0, float y1, float radius, int segments, const UvRect& side,
                    const UvRect& cap, bool caps = true);
    // Cylinder between two points (limbs, masts), without caps unless asked.
    void cylinder(Vec3 a, Vec3 b, float radius, int segments, const UvRect& uv, bool caps = true);
    // Sphere with smooth normals; the seam column is duplicated so s never wraps inside a face.
    void sphere(Vec3 centre, Vec3 radii, int slices, int stacks, const UvRect& uv);

    // Reorders the faces by ascending key of their centroid.
    void sort_faces(const std::function<float(Vec3)>& key);

    // Writes stem.face, stem.vertex, stem.vertexnormal and stem.uvw into dir; false with the
    // reason in why (when given) at the first that cannot be written.
    bool write(const std::string& dir, const std::string& stem, std::string* why = nullptr) const;
};

}  // namespace assetkit
