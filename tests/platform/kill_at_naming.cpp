// Preloaded into a test program by a test: ends the program by SIGKILL as it is about to give a
// file the name VX_KILL_AT_NAME (by a rename or a link), as a runner's time-out could at that
// moment.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <cstring>

namespace {

void kill_if_named(const char* name) {
    const char* at = std::getenv("VX_KILL_AT_NAME");
    if (at && name && std::strcmp(name, at) == 0) raise(SIGKILL);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    kill_if_named(to);
    return real ? real(from, to) : -1;
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    using Link = int (*)(int, const char*, int, const char*, int);
    static Link real = reinterpret_cast<Link>(dlsym(RTLD_NEXT, "linkat"));
    kill_if_named(to);
    return real ? real(from_folder, from, to_folder, to, flags) : -1;
}
