// The directory mount's time on folders that hold many names: 100,000 files in one folder, and
// 100 levels of 255-byte names with 20,000 files in the deepest; listed into a record, then every
// name found and opened through the file layer. And 32,768 files under names made to share one
// slot of an unkeyed FNV-1a hash, listed and found, beside as many ordinary names.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/file-dir.h"
#include "framework/core/file.h"
#include "framework/core/mem.h"
#include "tests/core/colliding_names.h"

namespace {

std::string file_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    return name;
}

// A fresh folder "data" of levels folders of 255-byte names one inside the other, with files
// empty files in the deepest; the folder's path, and in deepest the root-led path of the deepest
// folder with a slash ("" with levels 0). "" when it cannot be made.
std::string make_fixture(int levels, int files, std::string& deepest) {
    char pattern[] = "/tmp/vx-bench-dir-XXXXXX";
    if (!mkdtemp(pattern)) return "";
    std::string data = std::string(pattern) + "/data";
    if (mkdir(data.c_str(), 0755) != 0) return "";
    int fd = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    deepest.clear();
    for (int level = 0; fd >= 0 && level < levels; ++level) {
        std::string name(255, static_cast<char>('a' + level % 26));
        int next =
            mkdirat(fd, name.c_str(), 0755) == 0 ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        close(fd);
        fd = next;
        deepest += name + "/";
    }
    for (int i = 0; fd >= 0 && i < files; ++i) {
        int file = openat(fd, file_name(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0) return "";
        close(file);
    }
    if (fd < 0) return "";
    close(fd);
    return data;
}

// Removes the fixture with the system's own tool, which walks a tree of any depth.
void remove_fixture(const std::string& data) {
    std::string command = "rm -rf '" + data.substr(0, data.rfind('/')) + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", data.c_str());
}

// Lists the fixture into a fresh record each time.
void BM_DirMapFolder(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0)), files = static_cast<int>(state.range(1));
    std::string deepest;
    const std::string data = make_fixture(levels, files, deepest);
    if (data.empty()) {
        state.SkipWithError("cannot make the fixture");
        return;
    }
    for (auto _ : state) {
        SYS_DirPack_t pack{};
        if (SYS_FileMapDir(data.c_str(), data.c_str(), &pack) != 0 || pack.count != files)
            state.SkipWithError("the listing failed");
        SYS_MEM_FREE(pack.entries);
        SYS_MEM_FREE(pack.names);
        SYS_MEM_FREE(pack.slots);
        SYS_MEM_FREE(pack.real);
    }
    state.SetItemsProcessed(state.iterations() * files);
    remove_fixture(data);
}
BENCHMARK(BM_DirMapFolder)
    ->Args({0, 100000})
    ->Args({100, 20000})
    ->Args({0, 32768})
    ->Unit(benchmark::kMillisecond);

// A fresh folder "data" holding an empty file under each name; its path, "" when it cannot be made.
std::string make_named_fixture(const std::vector<std::string>& names) {
    std::string deepest;
    const std::string data = make_fixture(0, 0, deepest);
    for (const std::string& name : names) {
        int file = data.empty()
                       ? -1
                       : open((data + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0) return "";
        close(file);
    }
    return data;
}

// 2^15 files whose names collide under the unkeyed hash, listed into a fresh record each time
// (range 0: 0), or mounted once and every name looked up (1).
void BM_DirCraftedNames(benchmark::State& state) {
    const bool look_up = state.range(0) != 0;
    const std::vector<std::string> names = vxtest::fnv_colliding_names(0, 15);
    const std::string data = make_named_fixture(names);
    if (data.empty() || (look_up && SYS_FilePackOpen(data.c_str()) != 0)) {
        state.SkipWithError("cannot make or mount the fixture");
        return;
    }
    for (auto _ : state) {
        if (look_up) {
            for (const std::string& name : names)
                if (SYS_FileExists(name.c_str()) != 0) state.SkipWithError("a name is not served");
            continue;
        }
        SYS_DirPack_t pack{};
        if (SYS_FileMapDir(data.c_str(), data.c_str(), &pack) != 0 ||
            pack.count != static_cast<int32_t>(names.size()))
            state.SkipWithError("the listing failed");
        SYS_MEM_FREE(pack.entries);
        SYS_MEM_FREE(pack.names);
        SYS_MEM_FREE(pack.slots);
        SYS_MEM_FREE(pack.real);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    remove_fixture(data);
}
BENCHMARK(BM_DirCraftedNames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every name of the mounted fixture looked up (range 2: 0) or opened and closed (1).
void BM_DirEveryName(benchmark::State& state) {
    const int levels = static_cast<int>(state.range(0)), files = static_cast<int>(state.range(1));
    const bool open_them = state.range(2) != 0;
    std::string deepest;
    const std::string data = make_fixture(levels, files, deepest);
    if (data.empty() || SYS_FilePackOpen(data.c_str()) != 0) {
        state.SkipWithError("cannot mount the fixture");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < files; ++i) {
            const std::string name = deepest + file_name(i);
            if (!open_them) {
                if (SYS_FileExists(name.c_str()) != 0) state.SkipWithError("a name is not served");
                continue;
            }
            SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
            if (!f) {
                state.SkipWithError("a name is not served");
                break;
            }
            SYS_FileClose(f);
        }
    }
    state.SetItemsProcessed(state.iterations() * files);
    remove_fixture(data);
}
BENCHMARK(BM_DirEveryName)
    ->Args({0, 100000, 0})
    ->Args({0, 100000, 1})
    ->Args({100, 20000, 0})
    ->Args({100, 20000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
