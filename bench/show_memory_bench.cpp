// Memory over the whole show (vx_bench --show-memory, best through bench/show_memory.sh): the show
// runs as the program runs it, with -default, while a thread samples it every 100 ms; at its end
// the peak resident memory is reported with its parts at the sample of the peak, and each part's
// own peak: the shared libraries' pages, the anonymous pages, the heap in use, the program's own
// tracked blocks (with their headers) and the rest of the heap, nearly all the OpenGL driver's.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/pairs.h"
#include "demo/modules/modules.h"
#include "demo/program/demo.h"
#include "demo/program/startup.h"
#include "framework/core/exit.h"
#include "framework/core/mem.h"

// The linker sends the program's calls of the tracked allocator here (--wrap), to keep the
// tracked bytes' running total.
extern "C" void* __real__Z11_SYS_MemGetiPKciS0_(int32_t size, const char* file, int32_t line,
                                                const char* label);
extern "C" void __real__Z11SYS_MemFreePPvPKci(void** pointer, const char* file, int32_t line);
extern "C" void* __real__Z14SYS_MemReallocPPviPKciS2_(void** pointer, int32_t size, const char* file,
                                                      int32_t line, const char* label);

namespace {

// All tracked bytes, and those of blocks of 2 MB and more, which the tracked allocator maps
// itself, outside malloc's heap.
std::atomic<int64_t> tracked_bytes{0}, mapped_bytes{0};
constexpr int64_t kMapped = int64_t(2) << 20;

// The bytes a live tracked block takes, header included; 0 for anything else.
int64_t block_bytes(const void* pointer) {
    if (!pointer) return 0;
    const auto* h = static_cast<const SYS_MemHeader_t*>(pointer) - 1;
    return h->guard == SYS_MEM_GUARD ? static_cast<int64_t>(h->size) + static_cast<int64_t>(sizeof *h) : 0;
}
int64_t mapped_block_bytes(const void* pointer) {
    int64_t bytes = block_bytes(pointer);
    return bytes - static_cast<int64_t>(sizeof(SYS_MemHeader_t)) >= kMapped ? bytes : 0;
}
void count(const void* pointer, int sign) {
    tracked_bytes += sign * block_bytes(pointer);
    mapped_bytes += sign * mapped_block_bytes(pointer);
}

struct Sample {
    double seconds;
    double resident, libraries, anonymous, heap, tracked, mapped, other_heap;  // MB
};

constexpr double kMB = 1 << 20;
using Clock = std::chrono::steady_clock;
Clock::time_point start;
Sample peak{}, most{};  // at the resident peak; each field's own peak
pthread_mutex_t samples_lock = PTHREAD_MUTEX_INITIALIZER;

// Resident kB of the shared libraries' mappings (a path with ".so").
double library_kb() {
    double libraries = 0;
    FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) return 0;
    char line[512];
    bool library = false;
    while (std::fgets(line, sizeof line, f)) {
        // A mapping's first line: address range, permissions, offset, device, inode and path (none
        // for anonymous memory); the lines of its figures begin with a name and a colon.
        char first[128] = "";
        std::sscanf(line, "%127s", first);
        size_t n = std::strlen(first);
        if (n > 0 && first[n - 1] != ':') {
            char path[400] = "";
            std::sscanf(line, "%*s %*s %*s %*s %*s %399[^\n]", path);
            library = std::strstr(path, ".so") != nullptr;
        } else if (library && std::strncmp(line, "Rss:", 4) == 0) {
            libraries += std::atof(line + 4);
        }
    }
    std::fclose(f);
    return libraries;
}

void take_sample() {
    Sample s{};
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.resident = vxbench::status_mb("VmRSS");
    s.anonymous = vxbench::status_mb("RssAnon");
    s.libraries = library_kb() / 1024;
    struct mallinfo2 m = mallinfo2();
    s.heap = static_cast<double>(m.uordblks + m.hblkhd) / kMB;
    s.tracked = static_cast<double>(tracked_bytes.load()) / kMB;
    s.mapped = static_cast<double>(mapped_bytes.load()) / kMB;
    s.other_heap = s.heap - (s.tracked - s.mapped);
    pthread_mutex_lock(&samples_lock);
    if (s.resident > peak.resident) peak = s;
    double Sample::*fields[] = {&Sample::resident, &Sample::libraries, &Sample::anonymous, &Sample::heap,
                                &Sample::tracked,  &Sample::mapped,    &Sample::other_heap};
    for (auto field : fields)
        if (s.*field > most.*field) most.*field = s.*field;
    most.seconds = s.seconds;
    pthread_mutex_unlock(&samples_lock);
}

void* sampler(void*) {
    for (;;) {
        take_sample();
        usleep(100 * 1000);
    }
    return nullptr;
}

// At the show's end, on the way out.
void report() {
    take_sample();
    pthread_mutex_lock(&samples_lock);
    std::fprintf(
        stderr,
        "show memory over %.1f s: peak resident %.1f MB (the kernel's high-water mark %.1f MB) at %.1f s:\n"
        "  shared libraries %.1f MB, anonymous %.1f MB, of which the heap in use %.1f MB;\n"
        "  the program's tracked blocks %.1f MB (%.1f MB of them mapped outside the heap),\n"
        "  the rest of the heap (GL driver, sound libraries) %.1f MB\n"
        "each part's own peak: shared libraries %.1f MB, anonymous %.1f MB, heap in use %.1f MB,\n"
        "  tracked blocks %.1f MB (mapped %.1f MB), the rest of the heap %.1f MB\n",
        most.seconds, peak.resident, vxbench::status_mb("VmHWM"), peak.seconds, peak.libraries,
        peak.anonymous, peak.heap, peak.tracked, peak.mapped, peak.other_heap, most.libraries, most.anonymous,
        most.heap, most.tracked, most.mapped, most.other_heap);
    pthread_mutex_unlock(&samples_lock);
}

}  // namespace

int show_memory() {
    start = Clock::now();
    sys_exit_add_hook(report);
    pthread_t thread;
    pthread_create(&thread, nullptr, sampler, nullptr);
    static char a0[] = "vessix", a1[] = "-default";
    static char* argv[] = {a0, a1, nullptr};
    program_start(2, argv, environ, modules_init, demo_main);
}

extern "C" void* __wrap__Z11_SYS_MemGetiPKciS0_(int32_t size, const char* file, int32_t line,
                                                const char* label) {
    void* p = __real__Z11_SYS_MemGetiPKciS0_(size, file, line, label);
    count(p, 1);
    return p;
}

extern "C" void __wrap__Z11SYS_MemFreePPvPKci(void** pointer, const char* file, int32_t line) {
    int64_t bytes = pointer ? block_bytes(*pointer) : 0, mapped = pointer ? mapped_block_bytes(*pointer) : 0;
    __real__Z11SYS_MemFreePPvPKci(pointer, file, line);
    if (pointer && !*pointer) tracked_bytes -= bytes, mapped_bytes -= mapped;
}

extern "C" void* __wrap__Z14SYS_MemReallocPPviPKciS2_(void** pointer, int32_t size, const char* file,
                                                      int32_t line, const char* label) {
    int64_t before = pointer ? block_bytes(*pointer) : 0, mapped = pointer ? mapped_block_bytes(*pointer) : 0;
    void* p = __real__Z14SYS_MemReallocPPviPKciS2_(pointer, size, file, line, label);
    if (p) tracked_bytes += block_bytes(p) - before, mapped_bytes += mapped_block_bytes(p) - mapped;
    return p;
}
