/*
 * Checks the demo's process-wide random generator against std::mt19937 seeded with zero: its raw
 * outputs, its bounded draws and fractions, and the long run the start-up takes. Cases that depend
 * on the position in the sequence run in a fresh child from vxtest::run_child, so each one starts
 * from the first output. The range checks run in the test process, where the position does not
 * matter.
 */
#include "demo/modules/random.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/child.h"

namespace {

// The generator is process-wide and seeded at its first draw: each case runs in a fresh child.
TEST(Random, FirstOutputsAndDrawsFollowMT19937SeededWithZero) {
    auto r = vxtest::run_child([] {
        if (random_next() != 2357136044u || random_next() != 2546248239u || random_next() != 3071714933u)
            return 1;
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    r = vxtest::run_child([] {
        int32_t a = random_below(255), b = random_below(255), c = random_below(255);
        std::printf("%d %d %d", a, b, c);
        return 0;
    });
    EXPECT_EQ(r.out, "139 151 182");
}

TEST(Random, LongRunMatchesTheReferenceAcrossRegenerations) {
    auto r = vxtest::run_child([] {
        std::mt19937 reference(0);
        for (int i = 0; i < 5000; ++i) {
            uint32_t want = reference();
            switch (i % 3) {
                case 0:
                    if (random_next() != want) return 1;
                    break;
                case 1:  // every draw takes one output
                    // A bounded draw is the high 32 bits of output times bound: an output of
                    // 2147483648 with bound 1000 gives 2147483648000 >> 32 = 500.
                    if (random_below(1000) != static_cast<int32_t>((uint64_t(want) * 1000) >> 32)) return 2;
                    break;
                default:
                    // A fraction is the output over 2^32, so it stays below 1.0.
                    if (random_fraction() != want / 4294967296.0) return 3;
            }
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

// The start-up's own run of draws: ten noise images of 1048576 bytes, then the three tables.
TEST(Random, StartUpRunOfDrawsMatchesTheReference) {
    auto r = vxtest::run_child([] {
        std::mt19937 reference(0);
        for (int i = 0; i < 10 * 1048576; ++i)
            if (random_below(255) != static_cast<int32_t>((uint64_t(reference()) * 255) >> 32)) return 1;
        for (int i = 0; i < 3003; ++i)
            if (random_below(2000) != static_cast<int32_t>((uint64_t(reference()) * 2000) >> 32)) return 2;
        // One more raw draw after the run must still match, so the run took no extra outputs.
        return random_next() == reference() ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Random, DrawsStayInRange) {
    for (int i = 0; i < 2000; ++i) {
        int32_t n = 1 + i % 7;
        int32_t v = random_below(n);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, n);
        double f = random_fraction();
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
    }
    EXPECT_EQ(random_below(1), 0);
    EXPECT_EQ(random_below(0), 0);
    EXPECT_EQ(random_below(-5), 0);
}

}  // namespace
