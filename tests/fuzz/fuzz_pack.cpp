// Mounts a pack made of the input and opens and reads every entry its catalog names.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-pack.h"
#include "framework/core/file.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"

namespace {

// The names the input's catalog gives, as far as it can be read.
std::vector<std::string> names_of(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    SYS_PackHeader_t header{};
    const char* why = nullptr;
    auto length = static_cast<int64_t>(size);
    if (sys_pack_read_header(data, length, length, &header, &why)) return names;
    void* catalog = nullptr;
    int32_t catalog_size = 0;
    if (SYS_ZUncompress(data + header.catalog, static_cast<int32_t>(length - header.catalog), &catalog,
                        &catalog_size))
        return names;
    sys_pack_walk_catalog(
        catalog, catalog_size, header.count, length,
        [](void* context, const SYS_PackRecord_t* r) -> int32_t {
            static_cast<std::vector<std::string>*>(context)->emplace_back(r->name, r->name_length);
            return 0;
        },
        &names, &why);
    SYS_MEM_FREE(catalog);
    return names;
}

void read_entry(const char* name) {
    SYS_FileSize(name);
    SYS_File_p f = SYS_FileOpen(name, 0);
    if (!f) return;
    char buffer[512];
    while (SYS_FileRead(f, buffer, sizeof buffer) > 0) {
    }
    SYS_FileSeek(f, 0);
    while (SYS_FileGets(f, buffer, sizeof buffer)) {
    }
    SYS_FileSeek(f, f->size + 1);
    SYS_FileEof(f);
    SYS_FileTell(f);
    SYS_FileClose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    // Outside the working directory, so no run leaves a file in the tree it was started from.
    static char path[4096];
    if (!path[0]) {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(path, sizeof path, "%s/vx-fuzz-pack-%d.dat", tmp && *tmp ? tmp : "/tmp",
                      static_cast<int>(getpid()));
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    if (SYS_FilePackOpen(path) == 0) {
        for (const std::string& name : names_of(data, size)) {
            // A name that exists on disk would be served from there (a device could block).
            struct stat st;
            if (name.empty() || stat(name.c_str(), &st) == 0) continue;
            read_entry(name.c_str());
        }
    }
    sys_pack_unmount_all();
    unlink(path);
    return 0;
}
