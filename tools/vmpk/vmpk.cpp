// vmpk: makes and lists VMPK packs.
//   vmpk build <dir> <out.dat>   packs every file below dir
//   vmpk list <pack>             one line per entry: size, stored size, "z" or "raw", name
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/errors.h"
#include "framework/core/exit.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: vmpk build <dir> <out.dat>\n       vmpk list <pack>\n");
    return 2;
}

void print_skipped(void*, const char* name, const char* why) {
    std::fprintf(stderr, "vmpk: skipped %s: %s\n", name, why);
}

int build(const char* dir, const char* out) {
    char reason[512] = "";
    if (SYS_PackWriteDir(dir, out, reason, sizeof reason, print_skipped, nullptr)) {
        std::fprintf(stderr, "vmpk: %s (code %d)\n", reason, SYS_GetError());
        return 1;
    }
    return 0;
}

bool read_file(const char* path, std::string& data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

struct Listing {
    const std::string* pack;
    const char* why;
};

int32_t print_record(void* context, const SYS_PackRecord_t* record) {
    auto* listing = static_cast<Listing*>(context);
    bool z = record->flags & SYS_PACK_FLAG_Z;
    int64_t size = record->stored;
    if (z) {
        size = sys_z_unpacked_size(listing->pack->data() + record->offset, record->stored);
        if (size < 0) {
            listing->why = "entry block header out of bounds";
            return -1;
        }
    }
    std::printf("%10" PRId64 " %10" PRIu32 " %-3s %.*s\n", size, record->stored, z ? "z" : "raw",
                static_cast<int>(record->name_length), record->name);
    return 0;
}

int list(const char* path) {
    std::string pack;
    if (!read_file(path, pack)) {
        std::fprintf(stderr, "vmpk: %s: cannot read\n", path);
        return 1;
    }
    if (pack.size() > static_cast<size_t>(INT32_MAX)) {
        std::fprintf(stderr, "vmpk: %s: larger than 2 GiB\n", path);
        return 1;
    }
    const char* why = "";
    SYS_PackHeader_t header{};
    if (sys_pack_read_header(pack.data(), static_cast<int64_t>(pack.size()), static_cast<int64_t>(pack.size()),
                             &header, &why)) {
        std::fprintf(stderr, "vmpk: %s: %s\n", path, why);
        return 1;
    }
    void* catalog = nullptr;
    int32_t length = 0;
    if (SYS_ZUncompress(pack.data() + header.catalog, static_cast<int32_t>(pack.size() - header.catalog), &catalog,
                        &length)) {
        std::fprintf(stderr, "vmpk: %s: catalog does not unpack (code %d)\n", path, SYS_GetError());
        return 1;
    }
    Listing listing{&pack, ""};
    int32_t rc = sys_pack_walk_catalog(catalog, length, header.count, static_cast<int64_t>(pack.size()),
                                       print_record, &listing, &why);
    SYS_MEM_FREE(catalog);
    if (rc) {
        std::fprintf(stderr, "vmpk: %s: %s\n", path, *listing.why ? listing.why : why);
        return 1;
    }
    return 0;
}

int run(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "build") == 0) return build(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "list") == 0) return list(argv[2]);
    return usage();
}

}  // namespace

int main(int argc, char** argv) { sys_exit(run(argc, argv)); }
