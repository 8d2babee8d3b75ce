// The four files of a mesh as one input: three little-endian 32-bit lengths, then the .face,
// .vertex and .vertexnormal bytes of those lengths (cut to what the input holds) and the .uvw
// bytes as the rest; written to scratch files and loaded by the mesh loader.
#include <cstdlib>
#include <string>

#include "demo/program/mesh.h"
#include "tests/fuzz/demo_fuzz.h"

namespace {

bool write(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || size > (1u << 20)) return 0;
    demo_fuzz::start();
    const char* const names[4] = {"fuzz.face", "fuzz.vertex", "fuzz.vertexnormal", "fuzz.uvw"};
    size_t at = 12;
    for (int k = 0; k < 4; ++k) {
        size_t length = size - at;
        if (k < 3) {
            size_t wanted =
                data[4 * k] | data[4 * k + 1] << 8 | data[4 * k + 2] << 16 | size_t{data[4 * k + 3]} << 24;
            if (wanted < length) length = wanted;
        }
        if (!write(names[k], data + at, length)) return 0;
        at += length;
    }
    static demo_mesh mesh;
    mesh = {};
    demo_fuzz::run([] { mesh_load(mesh, "fuzz"); });
    // A stop part-way leaves what was read so far on the heap.
    std::free(mesh.faces);
    std::free(mesh.vertices);
    std::free(mesh.normals);
    std::free(mesh.uvw);
    std::free(mesh.index);
    mesh = {};
    return 0;
}
