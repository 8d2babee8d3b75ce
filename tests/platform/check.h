// Helpers of the platform and graphics tests: a check for scenario bodies that run in a
// child process, and a fixture that skips when no private Xvfb can start.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/platform/xvfb.h"

// Inside a child body: report the failed condition on standard output and leave with 1.
#define CHILD_CHECK(cond)                                             \
    do {                                                              \
        if (!(cond)) {                                                \
            std::printf("failed: %s (line %d)\n", #cond, __LINE__);   \
            return 1;                                                 \
        }                                                             \
    } while (0)

namespace vxtest {

class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!start_xvfb()) GTEST_SKIP() << "Xvfb cannot start";
    }
};

}  // namespace vxtest
