// Preloaded into a tool by a test: as the rename numbered VX_STOP_AT_RENAME returns, the process
// sends itself the signal VX_STOP_SIGNAL, so the test stops the tool between two of its renames
// by construction rather than by timing.
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>

namespace {

int renames = 0;

}  // namespace

extern "C" int renameat(int old_folder, const char* old_name, int new_folder, const char* new_name) {
    using Rename = int (*)(int, const char*, int, const char*);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    int rc = real ? real(old_folder, old_name, new_folder, new_name) : -1;
    const char* at = std::getenv("VX_STOP_AT_RENAME");
    const char* signal = std::getenv("VX_STOP_SIGNAL");
    if (at && signal && ++renames == std::atoi(at)) raise(std::atoi(signal));
    return rc;
}
