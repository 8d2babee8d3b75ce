// The image loads of tx_bench.cpp and tx_codec_bench.cpp, each load and each anchor in a fresh
// process of its own: vx_bench started anew (main.cpp, "--fresh-load"), a new program image with
// the allocator's defaults and none of its pages touched yet, as a program that loads one image
// after its start. The child reads the file the benchmark wrote, prepares without timing, then
// times one load (or one anchor) with its release and sends the milliseconds back through a pipe.
// The two sides alternate as in the other pairs.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/image_loads.h"
#include "bench/pairs.h"
#include "bench/temp.h"

namespace {

const std::vector<vxbench::ImageLoad>& loads() {
    static const auto* all = [] {
        auto* v = new std::vector<vxbench::ImageLoad>(vxbench::copy_loads());
        for (vxbench::ImageLoad& l : vxbench::codec_loads()) v->push_back(std::move(l));
        return v;
    }();
    return *all;
}

const vxbench::ImageLoad* find_load(const std::string& name) {
    for (const vxbench::ImageLoad& l : loads())
        if (l.name == name) return &l;
    return nullptr;
}

// The load's file, written once per run of the benchmark process.
std::string input_path(const vxbench::ImageLoad& load) {
    std::string path = vxbench::temp_folder() + "/fresh_" + load.name;
    if (access(path.c_str(), R_OK) != 0) {
        const std::string& bytes = load.file();
        FILE* f = std::fopen(path.c_str(), "wb");
        bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (f && std::fclose(f) != 0) written = false;
        if (!written) std::remove(path.c_str());
    }
    return path;
}

// One side in a new vx_bench: its milliseconds, negative when the child failed.
double in_fresh_process(const std::string& name, const char* side, const std::string& input) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    std::string fd = std::to_string(ends[1]);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        execl("/proc/self/exe", "vx_bench", "--fresh-load", name.c_str(), side, input.c_str(), fd.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    double ms = -1;
    if (child < 0 || read(ends[0], &ms, sizeof ms) != static_cast<ssize_t>(sizeof ms)) ms = -1;
    close(ends[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void BM_FreshProcessLoadVsAnchor(benchmark::State& state, const char* name) {
    const vxbench::ImageLoad* load = find_load(name);
    std::string input = load ? input_path(*load) : "";
    if (!load || access(input.c_str(), R_OK) != 0) {
        state.SkipWithError("the load's file could not be written");
        return;
    }
    vxbench::run_timed_pair(
        state, [&] { return in_fresh_process(name, "work", input); },
        [&] { return in_fresh_process(name, "anchor", input); }, load->bytes(load->file()));
    std::remove(input.c_str());
}
void fresh(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10)
        ->ComputeStatistics("min", vxbench::minimum);
}
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, tga, "tga")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, bmp, "bmp")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, dxt1_kept, "dxt1_kept")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, dxt1_decoded, "dxt1_decoded")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, dxt5_kept, "dxt5_kept")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, dxt5_decoded, "dxt5_decoded")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, png, "png")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, jpeg, "jpeg")->Apply(fresh);
BENCHMARK_CAPTURE(BM_FreshProcessLoadVsAnchor, jpeg_progressive, "jpeg_progressive")->Apply(fresh);

}  // namespace

// The child: one side of one load, timed, its milliseconds written to fd.
int fresh_load_child(const char* name, const char* side, const char* input, int fd) {
    const vxbench::ImageLoad* load = find_load(name);
    std::string bytes = vxbench::read_all(input);
    bool work = std::strcmp(side, "work") == 0;
    if (!load || bytes.empty() || (!work && std::strcmp(side, "anchor") != 0)) _exit(2);
    load->prepare(bytes);
    const auto& run = work ? load->work : load->anchor;
    auto once = [&] { run(bytes); };
    double ms = vxbench::time_ms(once);
    _exit(write(fd, &ms, sizeof ms) == static_cast<ssize_t>(sizeof ms) ? 0 : 1);
}
