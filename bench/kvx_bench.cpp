// Face neighbours of an old-format scene object, found by the edge map: a closed grid surface of
// 500,000 triangles (the format's limit is 500,001 faces), and 20,000 for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/kvx_prepare.h"

namespace {

// A torus-like grid of side x side quads, two triangles each, its edges wrapping round so that
// every edge has a neighbour: 2 side^2 faces.
std::vector<_KVX_FACE> grid_faces(int32_t side) {
    std::vector<_KVX_FACE> faces;
    faces.reserve(size_t(2) * side * side);
    auto vertex = [side](int32_t x, int32_t y) { return (y % side) * side + (x % side); };
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            int32_t a = vertex(x, y), b = vertex(x + 1, y), c = vertex(x + 1, y + 1), d = vertex(x, y + 1);
            faces.push_back({a, b, c});
            faces.push_back({a, c, d});
        }
    }
    return faces;
}

void BM_Neighbours(benchmark::State& state) {
    std::vector<_KVX_FACE> faces = grid_faces(int32_t(state.range(0)));
    std::vector<_KVX_FACE> neighbours(faces.size());
    for (auto _ : state) {
        kvx_neighbours_of(faces.data(), int32_t(faces.size()), neighbours.data());
        benchmark::DoNotOptimize(neighbours.data());
    }
    state.counters["faces"] = double(faces.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(faces.size()));
}
// 100 x 100 x 2 = 20,000 faces; 500 x 500 x 2 = 500,000 faces.
BENCHMARK(BM_Neighbours)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
