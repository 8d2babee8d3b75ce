// A mesh load that stops part-way (the files disagree, an index is out of range, a file is
// missing) releases the whole-file blocks it read: a caller that survives the stop, as the fuzz
// target does, is left holding only what the mesh record points at.
#include <gtest/gtest.h>
#include <malloc.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "demo/program/mesh.h"
#include "framework/core/exit.h"
#include "tests/demo/program/mesh_files.h"
#include "tests/support/child.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_HEAP_FROM_SANITIZER 1
#endif
#endif
#ifdef VX_HEAP_FROM_SANITIZER
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes of the general heap in use.
int64_t heap_in_use() {
#ifdef VX_HEAP_FROM_SANITIZER
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
#endif
}

std::jmp_buf back;
void jump_back() { std::longjmp(back, 1); }

// Loads the stem with every way out of the process turned into a return; true when it stopped.
bool load_stopped(demo_mesh& mesh) {
    if (sys_exit_add_hook(jump_back) != 0) std::abort();
    if (setjmp(back)) return true;
    mesh_load(mesh, "big");
    return false;
}

void free_mesh(demo_mesh& mesh) {
    std::free(mesh.faces);
    std::free(mesh.vertices);
    std::free(mesh.normals);
    std::free(mesh.uvw);
    std::free(mesh.index);
    mesh = {};
}

// A mesh of 60,000 vertices (720,000 bytes a vertex file) and as many faces.
vxtest::MeshFiles big_mesh() {
    constexpr int kVertices = 60000;
    vxtest::MeshFiles m;
    m.vertices.assign(3 * kVertices, 0.5f);
    m.normals.assign(3 * kVertices, 1.0f);
    m.uvw.assign(3 * kVertices, 0.25f);
    for (int i = 0; i < kVertices; ++i)
        m.faces.insert(m.faces.end(), {i, (i + 1) % kVertices, (i + 2) % kVertices});
    return m;
}

TEST(MeshStop, EveryStopRouteReleasesTheFileBlocks) {
    struct Case {
        const char* what;
        std::function<void(vxtest::MeshFiles&)> spoil;
        bool remove_uvw;
    } cases[] = {
        {"fewer normals", [](vxtest::MeshFiles& m) { m.normals.resize(m.normals.size() - 3); }, false},
        {"more texture coordinates", [](vxtest::MeshFiles& m) { m.uvw.resize(m.uvw.size() + 3); }, false},
        {"last index past the vertices", [](vxtest::MeshFiles& m) { m.faces.back() = 60000; }, false},
        {"first index negative", [](vxtest::MeshFiles& m) { m.faces.front() = -1; }, false},
        {"missing file", [](vxtest::MeshFiles&) {}, true},
    };
    for (const auto& c : cases) {
        auto r = vxtest::run_child([&] {
            if (!std::freopen("/dev/null", "w", stdout)) return 2;  // the stop's own lines
            vxtest::MeshFiles m = big_mesh();
            c.spoil(m);
            m.write("big");
            if (c.remove_uvw) std::remove("big.uvw");
            demo_mesh mesh;
            // Measured from before the first load: blocks that a stop keeps until the next load
            // are still held after the last stop.
            int64_t before = heap_in_use();
            for (int i = 0; i < 8; ++i) {
                if (!load_stopped(mesh)) return 3;
                free_mesh(mesh);
            }
            int64_t grown = heap_in_use() - before;
            // The blocks of one load take more than 2 MB.
            return grown < (1 << 20) ? 0 : 4;
        });
        EXPECT_EQ(r.exit_code, 0) << c.what << ": 3 the load did not stop, 4 its blocks were kept";
    }
}

}  // namespace
