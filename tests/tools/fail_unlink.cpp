// Preloaded into a tool by a test: the removal numbered VX_FAIL_UNLINK among those of a name
// holding ".tmp-" (a temporary file or a second name of an old file) fails with EIO and removes
// nothing, as a disk error would at that step.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int removals = 0;

}  // namespace

extern "C" int unlinkat(int folder, const char* name, int flags) {
    using Unlink = int (*)(int, const char*, int);
    static Unlink real = reinterpret_cast<Unlink>(dlsym(RTLD_NEXT, "unlinkat"));
    const char* at = std::getenv("VX_FAIL_UNLINK");
    if (at && std::strstr(name, ".tmp-") && ++removals == std::atoi(at)) {
        errno = EIO;
        return -1;
    }
    return real ? real(folder, name, flags) : -1;
}
