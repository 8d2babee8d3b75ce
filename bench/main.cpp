// The benchmarks' entry point. With "--startup-child FD" the process is the start-up benchmark's
// child instead: a new program image, so that it starts with the allocator, the heap and the
// pages of a program that has just been started, as the show does. With "--show-memory" it plays
// the whole show and reports its memory (show_memory_bench.cpp). With "--fresh-load NAME SIDE FILE
// FD" it times one image load or its anchor in a fresh process (tx_fresh_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/temp.h"

namespace vxbench {

namespace {

std::string* folder = nullptr;

}  // namespace

const std::string& temp_folder() {
    if (!folder) {
        char pattern[] = "/tmp/vxbench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        folder = new std::string(pattern);
    }
    return *folder;
}

void remove_temp_folder() {
    if (!folder) return;
    std::error_code error;
    std::filesystem::remove_all(*folder, error);
    delete folder;
    folder = nullptr;
}

}  // namespace vxbench

int startup_child(int fd);
int show_memory();
int fresh_load_child(const char* name, const char* side, const char* input, int fd);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--startup-child") == 0) return startup_child(std::atoi(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "--show-memory") == 0) return show_memory();
    if (argc == 6 && std::strcmp(argv[1], "--fresh-load") == 0)
        return fresh_load_child(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vxbench::remove_temp_folder();
    return 0;
}
