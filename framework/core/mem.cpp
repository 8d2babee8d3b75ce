#include "framework/core/mem.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "framework/core/cfg.h"
#include "framework/core/exit.h"
#include "framework/core/file-replace.h"
#include "framework/core/log.h"
#include "framework/core/str.h"
#include "framework/core/time.h"

static_assert(sizeof(void*) != 8 || sizeof(SYS_MemHeader_t) == 64, "header keeps user data 16-byte aligned");

namespace {

// The live-block list has its own lock: the music thread allocates too. The lock is never
// held while a log line is written.
pthread_mutex_t mem_lock = PTHREAD_MUTEX_INITIALIZER;
SYS_MemHeader_t* head = nullptr;  // newest live block
int32_t live_count = 0;

struct Switches {
    int32_t memalloc, memleak, dfree;
    char* report_path;
};
Switches switches{};

// Every live header, so a release can be checked before its header is touched. Made on
// first use and never destroyed, so no static destructor runs at exit.
std::unordered_set<const SYS_MemHeader_t*>& live_set() {
    static auto* set = new std::unordered_set<const SYS_MemHeader_t*>();
    return *set;
}

SYS_MemHeader_t* header_of(const void* user) {
    return reinterpret_cast<SYS_MemHeader_t*>(const_cast<char*>(static_cast<const char*>(user)) -
                                              sizeof(SYS_MemHeader_t));
}

void* user_of(SYS_MemHeader_t* h) { return reinterpret_cast<char*>(h) + sizeof(SYS_MemHeader_t); }

bool is_live_locked(const SYS_MemHeader_t* h) { return live_set().count(h) != 0; }

void unlink_locked(SYS_MemHeader_t* h) {
    if (h->newer) h->newer->older = h->older;
    if (h->older) h->older->newer = h->newer;
    if (head == h) head = h->older;
    live_set().erase(h);
    --live_count;
}

// Blocks of 2 MB and more are mapped from the kernel by the allocator itself, so that their first
// touches cost little: the caller's bytes start on a 2 MB boundary (the header ends the page
// before it) and their whole 2 MB spans are advised for huge pages, one fault a span instead of
// 512; the rest, under 2 MB, is populated at once in one call rather than faulted in page by
// page. A block never holds more memory than it asks for, rounded to pages, plus the header's
// page. A fresh mapping reads as zeros, as a tracked block must. The four most recently released
// mappings (64 MB in all at most) are kept for the next blocks of their mapped lengths, which
// take pages already touched and only clear them: repeated loads of an image of one size pay
// for a new mapping, its faults and its unmapping once, not every time. A kept mapping is no
// live block (neither counted nor reported), and the shut-down gives every one back. Smaller
// blocks come from calloc, which takes freed memory again. Under a sanitizer every block comes
// from calloc, so that its checks of the heap cover large blocks too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif
constexpr size_t kHuge = size_t(2) << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

bool is_mapped(int32_t size) { return kMapLargeBlocks && static_cast<size_t>(size) >= kHuge; }

size_t page_size() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// The header's page and the caller's bytes rounded to pages.
size_t mapped_length(int32_t size) {
    size_t page = page_size();
    return page + (static_cast<size_t>(size) + page - 1) / page * page;
}

// Released mappings, oldest first, each as its start (the header's page) and length.
struct KeptMapping {
    char* base;
    size_t length;
};
constexpr int kKeptCount = 4;
constexpr size_t kKeptBytes = size_t(64) << 20;
pthread_mutex_t kept_lock = PTHREAD_MUTEX_INITIALIZER;
KeptMapping kept[kKeptCount];
int kept_count = 0;
size_t kept_bytes = 0;

// The newest kept mapping of that length, taken out of the kept ones; null when there is none.
char* take_kept(size_t length) {
    char* base = nullptr;
    pthread_mutex_lock(&kept_lock);
    for (int i = kept_count - 1; i >= 0 && !base; --i) {
        if (kept[i].length != length) continue;
        if (sys_mem_kept_hook) sys_mem_kept_hook();
        base = kept[i].base;
        std::copy(kept + i + 1, kept + kept_count, kept + i);
        --kept_count;
        kept_bytes -= length;
    }
    pthread_mutex_unlock(&kept_lock);
    return base;
}

// Keeps a released mapping as the newest; the oldest ones go back to the system while more are
// kept than allowed. A mapping longer than the whole allowance goes back at once.
void keep_mapping(char* base, size_t length) {
    if (length > kKeptBytes) {
        munmap(base, length);
        return;
    }
    KeptMapping dropped[kKeptCount];
    int drop = 0;
    pthread_mutex_lock(&kept_lock);
    while (kept_count > 0 && (kept_count == kKeptCount || kept_bytes + length > kKeptBytes)) {
        dropped[drop++] = kept[0];
        kept_bytes -= kept[0].length;
        std::copy(kept + 1, kept + kept_count, kept);
        --kept_count;
    }
    kept[kept_count++] = {base, length};
    kept_bytes += length;
    pthread_mutex_unlock(&kept_lock);
    for (int i = 0; i < drop; ++i) munmap(dropped[i].base, dropped[i].length);
}

// Gives every kept mapping back to the system.
void drop_kept() {
    pthread_mutex_lock(&kept_lock);
    for (int i = 0; i < kept_count; ++i) munmap(kept[i].base, kept[i].length);
    kept_count = 0;
    kept_bytes = 0;
    pthread_mutex_unlock(&kept_lock);
}

SYS_MemHeader_t* map_block(int32_t size) {
    size_t page = page_size(), length = mapped_length(size), slack = kHuge;
    if (char* base = take_kept(length)) {
        std::memset(base + page - sizeof(SYS_MemHeader_t), 0, length - page + sizeof(SYS_MemHeader_t));
        return reinterpret_cast<SYS_MemHeader_t*>(base + page - sizeof(SYS_MemHeader_t));
    }
    void* got = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    auto* p = static_cast<char*>(got);
    auto* user = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + page + kHuge - 1) & ~(kHuge - 1));
    char *base = user - page, *end = base + length;
    if (base > p) munmap(p, static_cast<size_t>(base - p));
    if (end < p + length + slack) munmap(end, static_cast<size_t>(p + length + slack - end));
    size_t huge = static_cast<size_t>(size) & ~(kHuge - 1);
    madvise(user, huge, MADV_HUGEPAGE);
    if (end > user + huge) madvise(user + huge, static_cast<size_t>(end - user - huge), MADV_POPULATE_WRITE);
    return reinterpret_cast<SYS_MemHeader_t*>(user - sizeof(SYS_MemHeader_t));
}

SYS_MemHeader_t* new_block(int32_t size) {
    if (is_mapped(size)) return map_block(size);
    return static_cast<SYS_MemHeader_t*>(std::calloc(1, sizeof(SYS_MemHeader_t) + static_cast<size_t>(size)));
}

void delete_block(SYS_MemHeader_t* h, int32_t size) {
    if (is_mapped(size))
        keep_mapping(static_cast<char*>(user_of(h)) - page_size(), mapped_length(size));
    else
        std::free(h);
}

// Releases the block behind *pointer, or reports it when it is not a live tracked block.
void release(void** pointer, const char* file, int32_t line) {
    SYS_MemHeader_t* h = header_of(*pointer);
    uint32_t found = 0;
    char label[32] = "";
    pthread_mutex_lock(&mem_lock);
    bool live = is_live_locked(h);
    if (live && h->guard == SYS_MEM_GUARD) {
        unlink_locked(h);
        h->guard = 0;
        pthread_mutex_unlock(&mem_lock);
        delete_block(h, h->size);
        *pointer = nullptr;
        return;
    }
    if (live) {
        found = h->guard;
        std::memcpy(label, h->label, sizeof label);
        label[31] = 0;
    }
    pthread_mutex_unlock(&mem_lock);
    SYS_Log(0,
            "\n!!! Already released or corrupted memory area: 0x%" PRIxPTR "\n!!!  - data: 0x%08x\n"
            "!!!  - SYS_MemFree position: [%s:%d]\n!!!  - SYS_MemGet info: '%s'\n\n",
            reinterpret_cast<uintptr_t>(h), found, file ? file : "", line, label);
    if (switches.dfree) sys_exit(1);
}

uint32_t saturate_u32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Writes a report file whole through a replacement, so that a report that cannot be written
// whole (a full disk, a FIFO or a folder of that name) leaves what was there and fails with
// code 9, named in the log.
int32_t write_report(const char* path, const std::string& text) {
    SysReplacement out;
    if (out.open(path) == 0 && out.write(text.data(), text.size()) == 0 && out.commit() == 0) return 0;
    SYS_LogLevel(1, "[mem][%s:%d:%s()] %s not written: %s\n", SYS_HERE, path, out.reason().c_str());
    return sys_fail(ERR_WRITE_OPEN);
}

}  // namespace

void (*sys_mem_kept_hook)() = nullptr;

void* _SYS_MemGet(int32_t size, const char* file, int32_t line, const char* label) {
    if (size <= 0) return nullptr;
    SYS_MemHeader_t* h = new_block(size);
    if (!h) return nullptr;
    h->guard = SYS_MEM_GUARD;
    h->size = size;
    std::snprintf(h->label, sizeof h->label, "[%s:%d] %s", file ? file : "", line, label ? label : "");
    if (switches.memalloc)
        SYS_LogLevel(2, "[mem][%s:%d:%s()]  - allocated: 0x%" PRIxPTR " '%s'\n", SYS_HERE,
                     reinterpret_cast<uintptr_t>(h), h->label);
    pthread_mutex_lock(&mem_lock);
    h->older = head;
    if (head) head->newer = h;
    head = h;
    live_set().insert(h);
    ++live_count;
    pthread_mutex_unlock(&mem_lock);
    return user_of(h);
}

void SYS_MemFree(void** pointer, const char* file, int32_t line) {
    if (!pointer || !*pointer) return;
    release(pointer, file, line);
}

void* SYS_MemRealloc(void** pointer, int32_t size, const char* file, int32_t line, const char* label) {
    if (!pointer) return nullptr;
    if (size == 0) {
        if (*pointer) release(pointer, __FILE_NAME__, __LINE__);
        *pointer = nullptr;
        return nullptr;
    }
    if (!*pointer) {
        *pointer = _SYS_MemGet(size, file, line, label);
        return *pointer;
    }
    int32_t old_size = -1;
    pthread_mutex_lock(&mem_lock);
    SYS_MemHeader_t* h = header_of(*pointer);
    if (is_live_locked(h) && h->guard == SYS_MEM_GUARD) old_size = h->size;
    pthread_mutex_unlock(&mem_lock);
    if (old_size < 0) {  // not a live block: report it, copy nothing
        release(pointer, file, line);
        return nullptr;
    }
    void* fresh = _SYS_MemGet(size, file, line, label);
    if (!fresh) return nullptr;
    std::memcpy(fresh, *pointer, static_cast<size_t>(std::min(old_size, size)));
    release(pointer, file, line);
    *pointer = fresh;
    return fresh;
}

int32_t SYS_MemSize(const void* pointer) {
    SYS_ClearError();
    if (!pointer) return sys_fail(ERR_INVALID_ARGUMENT);
    pthread_mutex_lock(&mem_lock);
    const SYS_MemHeader_t* h = header_of(pointer);
    int32_t size = is_live_locked(h) ? h->size : -1;
    pthread_mutex_unlock(&mem_lock);
    return size < 0 ? sys_fail(ERR_INVALID_ARGUMENT) : size;
}

int32_t SYS_MemDump(const void* pointer) {
    SYS_ClearError();
    if (!pointer) return sys_fail(ERR_INVALID_ARGUMENT);
    char label[32];
    int32_t size = -1;
    pthread_mutex_lock(&mem_lock);
    const SYS_MemHeader_t* h = header_of(pointer);
    if (is_live_locked(h)) {
        size = h->size;
        std::memcpy(label, h->label, sizeof label);
        label[31] = 0;
    }
    pthread_mutex_unlock(&mem_lock);
    if (size < 0) return sys_fail(ERR_INVALID_ARGUMENT);
    // The label holds caller text; a slash in it must not lead the dump into another directory.
    for (char* c = label; *c; ++c)
        if (*c == '/') *c = '_';
    char name[300];
    std::snprintf(name, sizeof name, "%.254s.memdump", label);
    return write_report(name, std::string(static_cast<const char*>(pointer), static_cast<size_t>(size)));
}

int32_t SYS_MemInfo(const char* path) {
    SYS_ClearError();
    if (!path) path = "debug.memleaks";
    SYS_LogLevel(2, "[mem][%s:%d:%s()] dump allocation list to '%s'.\n", SYS_HERE, path);
    char date[32];
    sys_format_date(date, sizeof date);
    char line[96];
    std::snprintf(line, sizeof line, "\n--- Velmorit memory manager\n--- started : %s\n\n", date);
    std::string report = line;
    uint32_t total = 0;
    pthread_mutex_lock(&mem_lock);
    if (head) {
        report += "Unreleased memory:\n\n";
        for (const SYS_MemHeader_t* h = head; h; h = h->older) {
            report += h->label;
            std::snprintf(line, sizeof line, " -> %d bytes\n", h->size);
            report += line;
            total += static_cast<uint32_t>(h->size);
        }
    } else {
        report += "No memory allocated.\n";
    }
    pthread_mutex_unlock(&mem_lock);
    std::snprintf(line, sizeof line, "\n\nTotal: %u bytes\n---\n", total);
    report += line;
    return write_report(path, report);
}

uint64_t sys_mem_total_bytes() {
    struct sysinfo si{};
    if (sysinfo(&si) != 0) return 0;
    return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

uint64_t sys_mem_available_bytes() {
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1;
        std::fclose(f);
        if (found) return static_cast<uint64_t>(kb) * 1024u;
    }
    struct sysinfo si{};
    if (sysinfo(&si) != 0) return 0;
    return static_cast<uint64_t>(si.freeram) * si.mem_unit;
}

uint32_t SYS_MemTotal() {
    SYS_ClearError();
    uint64_t total = sys_mem_total_bytes();
    if (total == 0) {
        SYS_SetError(ERR_SYSTEM_QUERY);
        return static_cast<uint32_t>(-1);
    }
    return saturate_u32(total);
}

uint32_t SYS_MemAvailable() {
    SYS_ClearError();
    return saturate_u32(sys_mem_available_bytes());
}

void SYS_MemInit() {
    switches.memalloc = SYS_CfgGet("debug-memalloc", SYS_CFG_FLAG) == 1;
    switches.memleak = SYS_CfgGet("debug-memleak", SYS_CFG_FLAG) == 1;
    switches.dfree = SYS_CfgGet("debug-dfree", SYS_CFG_FLAG) == 1;
    const char* path = sys_cfg_string("mf");
    SYS_MEM_FREE(switches.report_path);
    switches.report_path = path ? SYS_StrDup(path) : nullptr;
    SYS_ClearError();
}

void SYS_MemDone() {
    if (switches.memleak) SYS_MemInfo(switches.report_path);
    SYS_MEM_FREE(switches.report_path);
    SYS_ClearError();
    pthread_mutex_lock(&mem_lock);
    while (head) {
        SYS_MemHeader_t* h = head;
        head = h->older;
        delete_block(h, h->size);
    }
    live_set().clear();
    live_count = 0;
    pthread_mutex_unlock(&mem_lock);
    drop_kept();
}

int32_t sys_mem_live_count() {
    pthread_mutex_lock(&mem_lock);
    int32_t n = live_count;
    pthread_mutex_unlock(&mem_lock);
    return n;
}
