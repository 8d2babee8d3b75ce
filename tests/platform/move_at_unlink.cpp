// Preloaded into a test program by a test: before the first removal of a file named
// VX_MOVE_AT_UNLINK, moves the folder named on the first line of the file VX_MOVE_PLAN to the
// name on its second line, as another process could at that moment.
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" int unlinkat(int folder, const char* name, int flags) {
    using Unlink = int (*)(int, const char*, int);
    static Unlink real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlinkat"));
    static bool moved = false;
    const char* at = std::getenv("VX_MOVE_AT_UNLINK");
    const char* plan = std::getenv("VX_MOVE_PLAN");
    if (!moved && at && plan && std::strcmp(name, at) == 0) {
        moved = true;
        std::ifstream in(plan);
        std::string from, to;
        if (std::getline(in, from) && std::getline(in, to)) std::rename(from.c_str(), to.c_str());
    }
    return real ? real(folder, name, flags) : -1;
}
