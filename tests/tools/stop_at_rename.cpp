// Preloaded into a tool by a test, to act at a step of the tool by construction rather than by
// timing: as the rename numbered VX_STOP_AT_RENAME returns, or the sync of a file numbered
// VX_STOP_AT_FSYNC (the last step of writing that file), it first puts a link to VX_SWAP_TO in
// the place of the folder VX_SWAP_FOLDER (the folder moved to VX_SWAP_ASIDE), when these are
// set, or a new empty folder with VX_SWAP_MKDIR set in place of VX_SWAP_TO, then sends the
// process the signal VX_STOP_SIGNAL, when that is set.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int renames = 0;
int syncs = 0;

void act(const char* count_variable, int count) {
    const char* at = std::getenv(count_variable);
    if (!at || count != std::atoi(at)) return;
    const char* folder = std::getenv("VX_SWAP_FOLDER");
    const char* aside = std::getenv("VX_SWAP_ASIDE");
    const char* to = std::getenv("VX_SWAP_TO");
    const bool made = std::getenv("VX_SWAP_MKDIR") != nullptr;
    if (folder && aside && (to || made) &&
        (rename(folder, aside) != 0 || (made ? mkdir(folder, 0755) : symlink(to, folder)) != 0))
        _exit(124);
    if (const char* signal = std::getenv("VX_STOP_SIGNAL")) raise(std::atoi(signal));
}

}  // namespace

extern "C" int renameat(int old_folder, const char* old_name, int new_folder, const char* new_name) {
    using Rename = int (*)(int, const char*, int, const char*);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    int rc = real ? real(old_folder, old_name, new_folder, new_name) : -1;
    act("VX_STOP_AT_RENAME", ++renames);
    return rc;
}

extern "C" int fsync(int fd) {
    using Sync = int (*)(int);
    static Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    int rc = real ? real(fd) : -1;
    act("VX_STOP_AT_FSYNC", ++syncs);
    return rc;
}
