// The temporary folders of a test program. Each program makes one folder of its own in /tmp and
// one in /dev/shm, named "vxtest-<build tag>-XXXXXX", and every test one folder in each of them:
// temp_dir() and deep_tree_dir() make their folders inside the running test's (a forked child
// inherits it), or inside the program's outside a test (a suite's set-up). A test's folders are
// removed when it ends, whether it passed or not; a failed test keeps them when they hold anything
// and names them, and its program's folders then stay with a "kept.txt" naming the test. The rest
// goes when the program ends, and when it is stopped or killed: a watcher process of its own, out of
// its process tree, removes it then, once the program and its keepers of X servers have ended.
#pragma once
#include <string>

namespace vxtest {

// Makes the program's folders and has every test's folders made and removed around it; called
// once, by the tests' main before the tests run.
void temp_folders_begin();
// Removes what is left in the program's folders, and them when nothing was kept.
void temp_folders_end();

// The lease the watcher waits on (-1 without a watcher): a process that must end before the
// program's folders are removed (an X server's keeper) holds it open.
int temp_lease_fd();

}  // namespace vxtest
