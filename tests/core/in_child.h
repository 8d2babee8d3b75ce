// Runs a body of gtest checks in a child process (the framework's state is process-wide) and
// fails the calling test with the child's report when any check in it failed.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace vxtest {

template <class Body>
ChildResult expect_in_child(Body body, int timeout_s = 60) {
    ChildResult r = run_child(
        [&] {
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        timeout_s);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
}

}  // namespace vxtest
