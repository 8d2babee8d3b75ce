// Preloaded into a tool by a test: just before the tool's first rename, the entry VX_SWAP_NAME
// is replaced by a symbolic link to VX_SWAP_TO, so the test swaps a link in after the tool has
// looked at its files by construction rather than by timing.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool swapped = false;

}  // namespace

extern "C" int renameat(int old_folder, const char* old_name, int new_folder, const char* new_name) {
    using Rename = int (*)(int, const char*, int, const char*);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    const char* name = std::getenv("VX_SWAP_NAME");
    const char* to = std::getenv("VX_SWAP_TO");
    if (!swapped && name && to) {
        swapped = true;
        unlink(name);
        if (symlink(to, name) != 0) std::abort();
    }
    return real ? real(old_folder, old_name, new_folder, new_name) : -1;
}
