// Mesh files for the tests, written field by field like the data kit writes them.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace vxtest {

// The four files of a mesh, written field by field in little-endian order.
struct MeshFiles {
    std::vector<int32_t> faces;
    std::vector<float> vertices, normals, uvw;  // three per record
    std::string face_tail, vertex_tail;         // bytes after the last whole record

    void write(const std::string& stem) const {
        vxtest::write_file(stem + ".face", bytes(faces.data(), faces.size()) + face_tail);
        vxtest::write_file(stem + ".vertex", bytes(vertices.data(), vertices.size()) + vertex_tail);
        vxtest::write_file(stem + ".vertexnormal", bytes(normals.data(), normals.size()));
        vxtest::write_file(stem + ".uvw", bytes(uvw.data(), uvw.size()));
    }
    template <class T>
    static std::string bytes(const T* values, size_t count) {
        std::string s;
        for (size_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &values[i], 4);
            for (int b = 0; b < 4; ++b) s += static_cast<char>(bits >> (8 * b));
        }
        return s;
    }
};

// A square from (-0.5, -0.5) to (0.5, 0.5) facing the viewer, every v stored as 0.25.
inline MeshFiles square() {
    MeshFiles m;
    m.faces = {0, 1, 2, 0, 2, 3};
    m.vertices = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.uvw = {0.1f, 0.25f, 0.5f, 0.9f, 0.25f, 0.5f, 0.9f, 0.25f, 0.5f, 0.1f, 0.25f, 0.5f};
    return m;
}

}  // namespace vxtest
