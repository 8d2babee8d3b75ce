// The benchmarks' entry point. With "--startup-child FD" the process is the start-up benchmark's
// child instead: a new program image, so that it starts with the allocator, the heap and the
// pages of a program that has just been started, as the show does. With "--show-memory" it plays
// the whole show and reports its memory (show_memory_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

int startup_child(int fd);
int show_memory();

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--startup-child") == 0) return startup_child(std::atoi(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "--show-memory") == 0) return show_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
