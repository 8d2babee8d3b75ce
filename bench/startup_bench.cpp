// The show's start-up, from the program's start to its first frame, in phases: the waits the
// program is required to make (five 50 ms rounds of processor-clock measurement, 10 ms after each
// of the 51 loading frames), the loading screen's buffer swaps, the start of the window manager
// with the OpenGL driver (driver_ms), the settings and the window with its context (window_ms),
// and the rest, the program's own work (own_ms: module start-ups, mounting, meshes, layers,
// textures and their upload, the noise images, the loading screen's drawing, the music's start,
// which music_ms also shows on its own).
// Memory at the first frame is reported too (of the last start-up of the run). Its anchor,
// measured in the same run: the floor of reading every entry of the data pack (one
// pread each, inflated where stored packed) and decoding every image among them. Needs a display
// (DISPLAY, Xvfb with llvmpipe will do) and the data pack the build makes, linked beside vx_bench.
// The child is vx_bench started anew (main.cpp), not a copy of the benchmark process: it runs with
// the allocator's defaults and its own fresh pages, as the program does; faults counts its page
// faults up to the first frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pairs.h"
#include "demo/modules/modules.h"
#include "demo/modules/shell.h"
#include "demo/modules/subsystems.h"
#include "demo/program/demo.h"
#include "demo/program/startup.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/WM.h"
#include "tests/graphics/tx_memory.h"

// The linker sends the program's calls of SYS_Sleep, wmSwapBuffers, subsystems_init, creatwindow
// and music_start to the __wrap_ routines below (--wrap), so the start-up's child can time them.
extern "C" int32_t __real__Z9SYS_Sleepi(int32_t milliseconds);
extern "C" void __real__Z13wmSwapBuffersP11wm_window_t(wm_window_t* window);
extern "C" void __real__Z15subsystems_initv();
extern "C" void __real__Z11creatwindowPKcRiS1_S1_(const char* title, int32_t& width, int32_t& height,
                                                  int32_t& fullscreen);
extern "C" void __real__Z11music_startPKc(const char* name);

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Phases {
    double total, waits, swaps;
    double driver, window, music;  // without the waits and swaps inside them
    int32_t sleeps, swap_count;
    // Memory at the first frame, in MB: peak and present resident memory, its anonymous and
    // file-backed parts, the framework's tracked blocks, and what the heap holds freed.
    double peak, resident, anonymous, file_backed, tracked, heap_free;
    double faults;  // minor and major page faults
};

// The tracked blocks' total, from the allocator's own report.
double tracked_mb() {
    std::string path = "/tmp/vx_startup_bench_" + std::to_string(getpid());
    SYS_MemInfo(path.c_str());
    FILE* f = std::fopen(path.c_str(), "r");
    char line[512];
    double bytes = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Total: ", 7) == 0) bytes = std::atof(line + 7);
    if (f) std::fclose(f);
    std::remove(path.c_str());
    return bytes / (1 << 20);
}

void note_memory(Phases& p) {
    p.peak = vxbench::status_mb("VmHWM");
    p.resident = vxbench::status_mb("VmRSS");
    p.anonymous = vxbench::status_mb("RssAnon");
    p.file_backed = vxbench::status_mb("RssFile");
    p.tracked = tracked_mb();
    p.heap_free = static_cast<double>(mallinfo2().fordblks) / (1 << 20);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    p.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// The child's record; only its main thread's sleeps count (the music thread sleeps too).
struct Timing {
    bool on = false;
    pthread_t main_thread;
    Clock::time_point start;
    Phases phases{};
    int out = -1;  // the pipe to the benchmark
} timing;

const std::string kPack = std::string(VX_BUILD_DIR) + "/demo/program/vessix.dat";

// One start-up in a child process; its phases in milliseconds, or total < 0 when it failed.
Phases start_up_once() {
    int pipe_ends[2];
    Phases p{};
    p.total = -1;
    if (pipe(pipe_ends) != 0) return p;
    std::string fd = std::to_string(pipe_ends[1]);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        execl("/proc/self/exe", "vx_bench", "--startup-child", fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    bool got = read(pipe_ends[0], &p, sizeof p) == static_cast<ssize_t>(sizeof p);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!got) p.total = -1;
    return p;
}

// The lean floor: every entry read with one pread into a buffer used again and again, inflated
// when packed, and every image among them decoded from those bytes.
struct Entry {
    uint32_t offset, stored;
    bool z, image;
};

std::vector<Entry> pack_entries(int fd, int64_t file_size) {
    std::vector<Entry> entries;
    std::vector<char> file(static_cast<size_t>(file_size));
    if (pread(fd, file.data(), file.size(), 0) != file_size) return entries;
    SYS_PackHeader_t header{};
    const char* why = nullptr;
    if (sys_pack_read_header(file.data(), file_size, file_size, &header, &why)) return entries;
    void* catalog = nullptr;
    int32_t length = 0;
    if (SYS_ZUncompress(file.data() + header.catalog, static_cast<int32_t>(file_size - header.catalog),
                        &catalog, &length))
        return entries;
    sys_pack_walk_catalog(
        catalog, length, header.count, file_size,
        [](void* list, const SYS_PackRecord_t* r) -> int32_t {
            std::string name(r->name, r->name_length);
            std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            bool image = ext == ".tga" || ext == ".png" || ext == ".jpg" || ext == ".bmp" || ext == ".dds";
            static_cast<std::vector<Entry>*>(list)->push_back(
                {r->offset, r->stored, (r->flags & SYS_PACK_FLAG_Z) != 0, image});
            return 0;
        },
        &entries, &why);
    SYS_MEM_FREE(catalog);
    return entries;
}

double read_and_decode_floor(int fd, const std::vector<Entry>& entries, std::vector<char>& stored,
                             std::vector<char>& out) {
    auto start = Clock::now();
    for (const Entry& e : entries) {
        if (stored.size() < e.stored) stored.resize(e.stored);
        if (pread(fd, stored.data(), e.stored, e.offset) != static_cast<ssize_t>(e.stored)) std::abort();
        const char* bytes = stored.data();
        size_t size = e.stored;
        if (e.z) {
            uint32_t unpacked = 0;
            std::memcpy(&unpacked, stored.data(), 4);
            if (out.size() < unpacked) out.resize(unpacked);
            uLongf n = unpacked;
            if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                           reinterpret_cast<const Bytef*>(stored.data() + 12), e.stored - 12) != Z_OK)
                std::abort();
            bytes = out.data(), size = n;
        }
        if (!e.image) continue;
        txBitmap* b = txmemory::load(bytes, static_cast<int32_t>(size));
        if (b) txFree(&b);
    }
    return since(start);
}

void BM_StartUpPhasesVsReadAndDecodeFloor(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    int fd = open(kPack.c_str(), O_RDONLY);
    if (!display || !*display || fd < 0) {
        if (fd >= 0) close(fd);
        state.SkipWithError("needs a display (DISPLAY) and the data pack of the build");
        return;
    }
    setenv("ALSOFT_DRIVERS", "null", 0);
    vxbench::large_blocks(vxbench::Blocks::fresh);
    std::vector<Entry> entries = pack_entries(fd, lseek(fd, 0, SEEK_END));
    std::vector<char> stored, out;
    txOptions(TX_ORDER, 1);
    read_and_decode_floor(fd, entries, stored, out);  // warm the page cache as the start-up finds it
    double total = 0, waits = 0, swaps = 0, driver = 0, window = 0, music = 0, floor = 0;
    Phases memory{};
    int64_t sleeps = 0, swap_count = 0;
    for (auto _ : state) {
        Phases p = start_up_once();
        if (p.total < 0) {
            state.SkipWithError("the start-up did not reach its first frame");
            break;
        }
        total += p.total, waits += p.waits, swaps += p.swaps, sleeps += p.sleeps, swap_count += p.swap_count;
        driver += p.driver, window += p.window, music += p.music;
        memory = p;
        floor += read_and_decode_floor(fd, entries, stored, out);
    }
    close(fd);
    double n = static_cast<double>(state.iterations());
    double own = total - waits - swaps - driver - window;
    state.counters["total_ms"] = total / n;
    state.counters["waits_ms"] = waits / n;
    state.counters["swaps_ms"] = swaps / n;
    state.counters["driver_ms"] = driver / n;
    state.counters["window_ms"] = window / n;
    state.counters["music_ms"] = music / n;
    state.counters["own_ms"] = own / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["own/floor"] = floor > 0 ? own / floor : 0;
    state.counters["sleeps"] = static_cast<double>(sleeps) / n;
    state.counters["peak_MB"] = memory.peak;
    state.counters["rss_MB"] = memory.resident;
    state.counters["anon_MB"] = memory.anonymous;
    state.counters["file_MB"] = memory.file_backed;
    state.counters["tracked_MB"] = memory.tracked;
    state.counters["heap_free_MB"] = memory.heap_free;
    state.counters["swaps"] = static_cast<double>(swap_count) / n;
    state.counters["faults"] = memory.faults;
}
BENCHMARK(BM_StartUpPhasesVsReadAndDecodeFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", vxbench::minimum);

}  // namespace

// The child: the show started as the program starts it, timed until its first frame, whose
// phases go to fd.
int startup_child(int fd) {
    timing.on = true;
    timing.main_thread = pthread_self();
    timing.out = fd;
    timing.start = Clock::now();
    static char a0[] = "vessix", a1[] = "-default";
    static char* argv[] = {a0, a1, nullptr};
    program_start(2, argv, environ, modules_init, demo_main);
}

extern "C" int32_t __wrap__Z9SYS_Sleepi(int32_t milliseconds) {
    if (!timing.on || !pthread_equal(pthread_self(), timing.main_thread))
        return __real__Z9SYS_Sleepi(milliseconds);
    auto start = Clock::now();
    int32_t result = __real__Z9SYS_Sleepi(milliseconds);
    timing.phases.waits += since(start);
    ++timing.phases.sleeps;
    return result;
}

// Times a section of the start-up without the waits and swaps inside it.
struct Section {
    double& into;
    double waits = timing.phases.waits, swaps = timing.phases.swaps;
    Clock::time_point start = Clock::now();
    ~Section() {
        if (timing.on) into += since(start) - (timing.phases.waits - waits) - (timing.phases.swaps - swaps);
    }
};

extern "C" auto __wrap__Z15subsystems_initv() -> decltype(subsystems_init()) {
    Section section{timing.phases.driver};
    return __real__Z15subsystems_initv();
}

extern "C" auto __wrap__Z11creatwindowPKcRiS1_S1_(const char* title, int32_t& width, int32_t& height,
                                                  int32_t& fullscreen)
    -> decltype(creatwindow(title, width, height, fullscreen)) {
    Section section{timing.phases.window};
    return __real__Z11creatwindowPKcRiS1_S1_(title, width, height, fullscreen);
}

extern "C" auto __wrap__Z11music_startPKc(const char* name) -> decltype(music_start(name)) {
    Section section{timing.phases.music};
    return __real__Z11music_startPKc(name);
}

// The swap after the 51st loading frame's is the first frame's: the start-up ends there.
extern "C" void __wrap__Z13wmSwapBuffersP11wm_window_t(wm_window_t* window) {
    if (!timing.on) return __real__Z13wmSwapBuffersP11wm_window_t(window);
    static bool last_loading_frame_shown = false;
    bool first_frame = loading_counter == 51 && last_loading_frame_shown;
    last_loading_frame_shown = loading_counter == 51;
    auto start = Clock::now();
    __real__Z13wmSwapBuffersP11wm_window_t(window);
    if (first_frame) {
        timing.phases.total = since(timing.start);
        note_memory(timing.phases);
        ssize_t written = write(timing.out, &timing.phases, sizeof timing.phases);
        _exit(written == static_cast<ssize_t>(sizeof timing.phases) ? 0 : 1);
    }
    timing.phases.swaps += since(start);
    ++timing.phases.swap_count;
}
