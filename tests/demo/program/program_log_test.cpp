// The program started from another folder: its log, named relatively, is one file in the
// program's folder from the banner on, and a file of that name where it was started is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/child.h"

namespace {

TEST(ProgramLog, OneLogInTheProgramsFolderWhenStartedElsewhere) {
    std::string root = vxtest::temp_dir();
    ASSERT_EQ(mkdir((root + "/prog").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/launch").c_str(), 0755), 0);
    // A copy without the data pack beside it: the run ends at the settings dialog, whose
    // description it cannot find.
    vxtest::write_file(root + "/prog/vessix", vxtest::read_file(VESSIX_PATH));
    ASSERT_EQ(chmod((root + "/prog/vessix").c_str(), 0755), 0);
    vxtest::write_file(root + "/launch/debug.log", "a user's file\n");
    std::string command =
        "cd '" + root + "/launch' && timeout 120 ../prog/vessix -v -default >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_NE(WEXITSTATUS(status), 124) << "timed out";

    EXPECT_EQ(vxtest::read_file(root + "/launch/debug.log"), "a user's file\n");
    std::string log = vxtest::read_file(root + "/prog/debug.log");
    EXPECT_EQ(log.rfind("\n\n--- Velmorit application framework 0.85\n", 0), 0u) << log;
    EXPECT_NE(log.find("--- application : ../prog/vessix\n"), std::string::npos) << log;
    // Written after the base module made the program's folder the working directory.
    EXPECT_NE(log.find("[init] --- subsystems\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n--- End of log.\n"), std::string::npos) << log;
}

}  // namespace
