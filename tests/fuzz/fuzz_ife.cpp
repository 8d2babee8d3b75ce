// Interface-layer files (.ife) through the layer loader, read from a scratch file in the working
// directory. Textures other than the special names go to the texture cache, which stops the
// program for a file it cannot load, as it should. Linked with --wrap for the file layer's open
// and close, so that the files a stopped load left open are closed through the file layer.
#include <algorithm>
#include <string>
#include <vector>

#include "demo/modules/ife.h"
#include "demo/modules/texcache.h"
#include "framework/core/file.h"
#include "tests/fuzz/demo_fuzz.h"

namespace {

// Files opened through the file layer and not closed yet, oldest first.
std::vector<SYS_File_p>& open_files() {
    static auto* files = new std::vector<SYS_File_p>;
    return *files;
}

}  // namespace

extern "C" SYS_File_p __real__Z12SYS_FileOpenPKci(const char* path, int32_t flags);
extern "C" void __real__Z13SYS_FileCloseP10SYS_File_t(SYS_File_p file);

extern "C" SYS_File_p __wrap__Z12SYS_FileOpenPKci(const char* path, int32_t flags) {
    SYS_File_p file = __real__Z12SYS_FileOpenPKci(path, flags);
    if (file) open_files().push_back(file);
    return file;
}

extern "C" void __wrap__Z13SYS_FileCloseP10SYS_File_t(SYS_File_p file) {
    auto& files = open_files();
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
    __real__Z13SYS_FileCloseP10SYS_File_t(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    demo_fuzz::start();
    FILE* f = std::fopen("fuzz.ife", "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static ife_interface set;
    set = {};
    tex_reset();
    open_files().clear();
    demo_fuzz::run([] { ife_load(set, "fuzz.ife", ""); });
    // A stop part-way leaves its files open, the layers read so far and null key arrays for the
    // layers not reached.
    while (!open_files().empty()) SYS_FileClose(open_files().back());
    if (set.layers) {
        for (int32_t i = 0; i < set.count; ++i) unit_mem_free(set.layers[i].keys);
        unit_mem_free(set.layers);
    }
    set = {};
    return 0;
}
