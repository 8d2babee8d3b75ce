// The tests' main: GoogleTest's, with each test's temporary folders removed as it ends.
#include <gtest/gtest.h>

#include "tests/support/temp.h"

int main(int argc, char** argv) {
    vxtest::open_standard_streams();
    testing::InitGoogleTest(&argc, argv);
    vxtest::temp_folders_begin();
    int code = RUN_ALL_TESTS();
    vxtest::temp_folders_end();
    return code;
}
