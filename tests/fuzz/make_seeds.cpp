// Writes seed corpora for the fuzz targets: make_seeds <dir> gives one folder per target,
// <dir>/fuzz_z and <dir>/fuzz_pack.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "framework/core/exit.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"

// Seed writers for the other targets; each returns 0 on success.
int tx_seeds(const std::string& dir);  // tx_seeds.cpp
int cfg_seeds(const std::string& dir);
int demo_seeds(const std::string& dir);
int engine_seeds(const std::string& dir);  // engine_seeds.cpp

namespace {

// Returns true only when every byte was written and the close succeeded.
bool write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Returns 1 at the first failure and 0 when every seed was written.
int run(const std::string& dir) {
    // An existing folder makes mkdir fail harmlessly.
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/fuzz_z").c_str(), 0755);
    mkdir((dir + "/fuzz_pack").c_str(), 0755);
    const std::string text = "line one\nline two\n" + std::string(300, 'a');
    std::string mixed;
    // 2000 varied bytes: byte i is (i*7919)>>3 cut to a char, so i=1 gives 989, stored as 221.
    for (int i = 0; i < 2000; ++i) mixed.push_back(static_cast<char>((i * 7919) >> 3));
    // A short string, text that is mostly repeats, and the mixed bytes; their blocks are written
    // as 0, 1 and 2.
    const std::string inputs[] = {"abc", text, mixed};
    int n = 0;
    for (const auto& in : inputs) {
        void* block = nullptr;
        int32_t size = 0;
        // The block is freed before a failed write returns, so no path leaks it.
        if (SYS_ZCompress(in.data(), static_cast<int32_t>(in.size()), &block, &size)) return 1;
        bool ok = write_file(dir + "/fuzz_z/" + std::to_string(n++), block, static_cast<size_t>(size));
        SYS_MEM_FREE(block);
        if (!ok) return 1;
    }
    SYS_PackItem_t one[] = {{"a.txt", text.data(), static_cast<int32_t>(text.size())}};
    // Covers a name with a folder, an empty entry with null data, a name with a space and
    // capitals, and a repeat of the text.
    SYS_PackItem_t many[] = {{"dir/x.bin", mixed.data(), static_cast<int32_t>(mixed.size())},
                             {"empty", nullptr, 0},
                             {"Name With Space.TXT", "ab\ncd", 5},
                             {"z", text.data(), static_cast<int32_t>(text.size())}};
    if (SYS_PackWrite((dir + "/fuzz_pack/one.dat").c_str(), one, 1)) return 1;
    if (SYS_PackWrite((dir + "/fuzz_pack/many.dat").c_str(), many, 4)) return 1;
    // Runs after the packs, in order; the first non-zero result stops the rest.
    if (tx_seeds(dir)) return 1;
    if (cfg_seeds(dir)) return 1;
    if (demo_seeds(dir)) return 1;
    if (engine_seeds(dir)) return 1;
    return 0;
}

}  // namespace

// Exits with 2 on a wrong argument count, otherwise with run's 0 or 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <dir>\n");
        sys_exit(2);
    }
    sys_exit(run(argv[1]));
}
