// Reading every entry of a 50 MB pack of raw and compressed entries through the file layer,
// against a lean pread and inflate of the same entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/pairs.h"
#include "bench/temp.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"

namespace {

struct Entry {
    std::string name;
    uint32_t offset, stored, size;
    bool z;
};

struct BenchPack {
    std::string path;
    std::vector<Entry> entries;
    int64_t bytes = 0;  // unpacked bytes of all entries
};

// 100 entries of 500 KB: half noise (stored raw), half text-like data (compressed). Made and
// mounted once per process.
const BenchPack& bench_pack() {
    static BenchPack* pack = nullptr;
    if (pack) return *pack;
    pack = new BenchPack;
    pack->path = vxbench::temp_folder() + "/bench.dat";
    std::mt19937 gen(11);
    std::vector<std::string> data(100), names(100);
    std::vector<SYS_PackItem_t> items;
    for (int i = 0; i < 100; ++i) {
        std::string& d = data[static_cast<size_t>(i)];
        d.resize(500000);
        if (i % 2) {
            for (auto& c : d) c = static_cast<char>(gen());
        } else {
            for (auto& c : d) c = "the quick brown fox, jumps over; 0123456789\n"[gen() % 44];
        }
        names[static_cast<size_t>(i)] = "data/entry" + std::to_string(i) + (i % 2 ? ".raw" : ".txt");
        items.push_back({names[static_cast<size_t>(i)].c_str(), d.data(), static_cast<int32_t>(d.size())});
        pack->bytes += static_cast<int64_t>(d.size());
    }
    if (SYS_PackWrite(pack->path.c_str(), items.data(), 100)) std::abort();
    // The entries' places, for the plain reader.
    FILE* f = std::fopen(pack->path.c_str(), "rb");
    std::string file(static_cast<size_t>(std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : 0), '\0');
    std::rewind(f);
    if (std::fread(file.data(), 1, file.size(), f) != file.size()) std::abort();
    std::fclose(f);
    SYS_PackHeader_t header{};
    const char* why = nullptr;
    sys_pack_read_header(file.data(), static_cast<int64_t>(file.size()), static_cast<int64_t>(file.size()),
                         &header, &why);
    void* catalog = nullptr;
    int32_t length = 0;
    SYS_ZUncompress(file.data() + header.catalog, static_cast<int32_t>(file.size() - header.catalog),
                    &catalog, &length);
    struct Context {
        BenchPack* pack;
        const std::string* file;
    } context{pack, &file};
    sys_pack_walk_catalog(
        catalog, length, header.count, static_cast<int64_t>(file.size()),
        [](void* c, const SYS_PackRecord_t* r) -> int32_t {
            auto* ctx = static_cast<Context*>(c);
            bool z = r->flags & SYS_PACK_FLAG_Z;
            uint32_t size =
                z ? static_cast<uint32_t>(sys_z_unpacked_size(ctx->file->data() + r->offset, r->stored))
                  : r->stored;
            ctx->pack->entries.push_back(
                {std::string(r->name, r->name_length), r->offset, r->stored, size, z});
            return 0;
        },
        &context, &why);
    SYS_MEM_FREE(catalog);
    if (SYS_FilePackOpen(pack->path.c_str())) std::abort();
    return *pack;
}

// Every entry through the file layer (open, read whole, close), against a lean reader of the
// same entries: one pread of each entry's stored bytes into a buffer used again and again, and
// for a compressed entry zlib's inflate into another such buffer. The two alternate in one run;
// argument 0: every entry's buffers are fresh blocks, 1: they are taken again from the heap.
void BM_PackEveryEntryVsLeanRead(benchmark::State& state) {
    const BenchPack& pack = bench_pack();
    std::vector<char> buffer(1 << 20), stored(1 << 20), out(1 << 20);
    int fd = open(pack.path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    auto through_file_layer = [&] {
        for (const Entry& e : pack.entries) {
            SYS_File_p f = SYS_FileOpen(e.name.c_str(), 0);
            if (!f) std::abort();
            int32_t got = SYS_FileRead(f, buffer.data(), static_cast<int32_t>(buffer.size()));
            benchmark::DoNotOptimize(got);
            SYS_FileClose(f);
        }
    };
    auto lean = [&] {
        for (const Entry& e : pack.entries) {
            if (pread(fd, stored.data(), e.stored, e.offset) != static_cast<ssize_t>(e.stored)) std::abort();
            if (!e.z) continue;
            uLongf size = out.size();
            if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                           reinterpret_cast<const Bytef*>(stored.data() + 12), e.stored - 12) != Z_OK)
                std::abort();
        }
        benchmark::DoNotOptimize(out.data());
    };
    vxbench::run_pair(state, through_file_layer, lean, pack.bytes,
                      state.range(0) ? vxbench::Blocks::reused : vxbench::Blocks::fresh);
    close(fd);
}
BENCHMARK(BM_PackEveryEntryVsLeanRead)->Arg(0)->Arg(1)->Apply(vxbench::pair);

}  // namespace
