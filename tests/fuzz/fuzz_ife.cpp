// Interface-layer files (.ife) through the layer loader, read from a scratch file in the working
// directory. Textures other than the special names go to the texture cache, which stops the
// program for a file it cannot load, as it should.
#include <unistd.h>

#include <string>

#include "demo/modules/ife.h"
#include "demo/modules/texcache.h"
#include "tests/fuzz/demo_fuzz.h"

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
    int fd = demo_fuzz::next_descriptor();
    if (!demo_fuzz::run([] { ife_load(set, "fuzz.ife", ""); }) && fd >= 0 && fcntl(fd, F_GETFD) != -1)
        close(fd);
    // A stop part-way leaves the layers read so far; the key arrays not reached are null.
    if (set.layers) {
        for (int32_t i = 0; i < set.count; ++i) unit_mem_free(set.layers[i].keys);
        unit_mem_free(set.layers);
    }
    set = {};
    return 0;
}
