// The temporary folders of a test program. Each program has one folder of its own in /tmp and
// one in /dev/shm, named "vxtest-<build tag>-XXXXXX", and every test one folder in each of them:
// temp_dir() and deep_tree_dir() make their folders inside the running test's (a forked child
// inherits it), or inside the program's outside a test (a suite's set-up). A folder that cannot be
// made stops the program, naming it. A test's folders are removed when it ends, whether it passed
// or not; a failed test keeps them when they hold anything, renamed "kept-<its folder>", and names
// them, and its program's folders then stay. The rest goes when the program ends, and when it is
// stopped or killed: a watcher process of its own, out of its process tree, makes the program's
// folders and removes them then, once the program and its keepers of X servers have ended.
#pragma once
#include <string>

namespace vxtest {

// Opens /dev/null at each of standard input, output and error that is closed, so that no descriptor
// the support opens later takes its number; called first by the tests' main.
void open_standard_streams();

// Makes the program's folders and has every test's folders made and removed around it; called
// once, by the tests' main before the tests run.
void temp_folders_begin();
// Removes what is left in the program's folders, and them when nothing was kept.
void temp_folders_end();

// The lease the watcher waits on (-1 without a watcher): a process that must end before the
// program's folders are removed (an X server's keeper) holds it open.
int temp_lease_fd();

// Ends the test program at once, its folders left to the watcher: the line on standard error,
// exit 1. For a failure of the tests' own support that no test could go on from.
[[noreturn]] void stop_test_program(const std::string& line);

// Writes the file whole, or stops the program naming it and why: for the support's own files that
// a test or a row relies on.
void write_file_or_stop(const std::string& path, const std::string& data);
// The same, never shown half written and never leaving a file beside it: written unnamed, then
// given its name (or under a fresh name of its own, then renamed over what is there).
void publish_file(const std::string& path, const std::string& data);

}  // namespace vxtest
