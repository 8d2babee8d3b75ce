// Preloaded into a tool by a test: as the folder creation numbered VX_STOP_AT_MKDIR returns, the
// process sends itself the signal VX_STOP_SIGNAL, so the test stops the tool at the step where it
// has just made a folder, by construction rather than by timing.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdlib>

namespace {

int made = 0;

}  // namespace

extern "C" int mkdirat(int folder, const char* name, mode_t mode) {
    using Make = int (*)(int, const char*, mode_t);
    static Make real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "mkdirat"));
    int rc = real ? real(folder, name, mode) : -1;
    const char* at = std::getenv("VX_STOP_AT_MKDIR");
    const char* signal = std::getenv("VX_STOP_SIGNAL");
    if (rc == 0 && at && signal && ++made == std::atoi(at)) raise(std::atoi(signal));
    return rc;
}
