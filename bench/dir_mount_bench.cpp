// The directory mount's time on folders that hold many names: 100,000 files in one folder, and
// 100 levels of 255-byte names with 20,000 files in the deepest; listed into a record, then every
// name found and opened through the file layer. And 32,768 files under names made to share one
// slot of an unkeyed FNV-1a hash, listed and found, beside as many ordinary names. And a tree of
// 15,000 levels whose 300 links each lead deep into folders not yet walked, deepest first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/file-dir.h"
#include "framework/core/file-pack-write.h"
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

// A fresh folder "data" holding z/0/0/... (levels folders of one-byte names), "f.txt" in each of
// the deepest `links` folders, a link "h" in z and at every 1500th level leading 1500 levels down,
// and at its root, for each N below links, "aNNNNN" to the folder at level levels - N and
// "bNNNNN" to its file, each through "z/h/h/.../0/0/...": a00000 and b00000 reach the deepest
// folder before the walk has been in it. Its path, "" when it cannot be made.
std::string make_linked_fixture(int levels, int links) {
    constexpr int kHop = 1500;
    std::string deepest;
    const std::string data = make_fixture(0, 0, deepest);
    if (data.empty() || mkdir((data + "/z").c_str(), 0755) != 0) return "";
    std::string hop;
    for (int i = 0; i < kHop; ++i) hop += i ? "/0" : "0";
    int fd = open((data + "/z").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0; ++level) {
        bool ok = true;
        if (level >= levels - links) {
            int file = openat(fd, "f.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ok = file >= 0;
            if (ok) close(file);
        }
        if (ok && level % kHop == 0 && level + kHop <= levels) ok = symlinkat(hop.c_str(), fd, "h") == 0;
        int next = !ok              ? -1
                   : level == levels ? -2
                   : mkdirat(fd, "0", 0755) == 0 ? openat(fd, "0", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                 : -1;
        close(fd);
        if (next == -2) break;
        if (next < 0) return "";
        fd = next;
    }
    if (fd < 0) return "";
    for (int i = 0; i < links; ++i) {
        std::string text = "z";
        int at = 0;
        for (; at + kHop <= levels - i; at += kHop) text += "/h";
        for (; at < levels - i; ++at) text += "/0";
        char name[16];
        std::snprintf(name, sizeof name, "a%05d", i);
        if (symlink(text.c_str(), (data + "/" + name).c_str()) != 0) return "";
        name[0] = 'b';
        if (symlink((text + "/f.txt").c_str(), (data + "/" + name).c_str()) != 0) return "";
    }
    return data;
}

// The deep tree with range 1 links (0: none, the floor) listed into a fresh record (range 0: 0),
// or packed as vmpk build packs it (1), each time.
void BM_DirLinkedDeepTree(benchmark::State& state) {
    constexpr int kLevels = 15000;
    const int links = static_cast<int>(state.range(1));
    const bool pack = state.range(0) != 0;
    const std::string data = make_linked_fixture(kLevels, links);
    if (data.empty()) {
        state.SkipWithError("cannot make the fixture");
        return;
    }
    const std::string out = data + ".dat";
    for (auto _ : state) {
        if (pack) {
            if (SYS_PackWriteDir(data.c_str(), out.c_str()) != 0) state.SkipWithError("the pack failed");
            continue;
        }
        SYS_DirPack_t record{};
        if (SYS_FileMapDir(data.c_str(), data.c_str(), &record) != 0) state.SkipWithError("the listing failed");
        SYS_MEM_FREE(record.entries);
        SYS_MEM_FREE(record.names);
        SYS_MEM_FREE(record.slots);
        SYS_MEM_FREE(record.real);
    }
    state.SetItemsProcessed(state.iterations() * kLevels);
    remove_fixture(data);
}
BENCHMARK(BM_DirLinkedDeepTree)->Args({0, 0})->Args({0, 300})->Args({1, 0})->Args({1, 300})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
