// The start-up's ten noise images, 10 x 1048576 draws of random_below(255), against the same
// draws from the standard library's MT19937 (the anchor), the two alternating in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/pairs.h"
#include "demo/modules/random.h"

namespace {

constexpr int32_t kBytes = 1024 * 1024;

void BM_NoiseDrawsVsStdMt19937(benchmark::State& state) {
    std::vector<uint8_t> image(kBytes);
    std::mt19937 reference(0);
    auto ours = [&] {
        for (int k = 0; k < 10; ++k) {
            for (int32_t i = 0; i < kBytes; ++i) image[i] = static_cast<uint8_t>(random_below(255));
            benchmark::DoNotOptimize(image.data());
        }
    };
    auto standard = [&] {
        for (int k = 0; k < 10; ++k) {
            for (int32_t i = 0; i < kBytes; ++i)
                image[i] = static_cast<uint8_t>((uint64_t(reference()) * 255) >> 32);
            benchmark::DoNotOptimize(image.data());
        }
    };
    vxbench::run_pair(state, ours, standard);
}
BENCHMARK(BM_NoiseDrawsVsStdMt19937)->Apply(vxbench::pair);

}  // namespace
