/*
 * Collects the system's name, distribution, kernel release and processor record, and hands them
 * out by item number. SYS_DetectSystem fills the three texts, freeing earlier ones first, logs
 * them with the memory totals and fetches the CPU record. SYS_GetSystemInfo returns the stored
 * texts or the record, and fetches the record itself when detection has not run. The texts stay
 * owned here until SYS_InfoDone or the next detection frees them.
 */
#include "framework/core/info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

char* os_type = nullptr;
char* distribution = nullptr;
char* kernel_version = nullptr;
SYS_PCPU_t record = nullptr;
// Holds the formatted clock rate that item 4 returns; each such call overwrites it.
char clock_text[512];

// The PRETTY_NAME of os-release(5) without its quotes, or false when there is none.
bool read_distribution(char* out, size_t size) {
    const char* const paths[] = {"/etc/os-release", "/usr/lib/os-release"};
    for (const char* path : paths) {
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        char line[512];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
            char* value = line + 12;
            value[std::strcspn(value, "\r\n")] = 0;
            size_t length = std::strlen(value);
            // Strips one matching pair of quotes: "\"My OS 1\"" becomes My OS 1, while a lone or
            // mismatched quote stays.
            if (length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0]) {
                value[length - 1] = 0;
                ++value;
            }
            // An empty value keeps the search going, through the rest of this file and then the
            // next path.
            found = value[0] != 0;
            if (found) std::snprintf(out, size, "%s", value);
        }
        std::fclose(f);
        if (found) return true;
    }
    return false;
}

// Caps at UINT32_MAX: 5 TiB in KB is 5368709120, which does not fit in 32 bits.
uint32_t saturate_u32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// Memory in KB counted in 64 bits, so machines over 4 GiB show their real size.
uint32_t total_memory_kb() { return saturate_u32(sys_mem_total_bytes() / 1024u); }

uint32_t available_memory_kb() { return saturate_u32(sys_mem_available_bytes() / 1024u); }

void release_texts() {
    SYS_MEM_FREE(os_type);
    SYS_MEM_FREE(distribution);
    SYS_MEM_FREE(kernel_version);
}

}  // namespace

int32_t SYS_DetectSystem() {
    SYS_ClearError();
    // Texts from an earlier call are freed first, so repeated detection does not leak them.
    release_texts();
    struct utsname names {};
    bool named = uname(&names) == 0;
    // When uname fails, the fixed fallback names are stored instead.
    os_type = SYS_StrDup(named ? names.sysname : "Linux");
    char text[512];
    distribution = SYS_StrDup(read_distribution(text, sizeof text) ? text : "Unknown");
    kernel_version = SYS_StrDup(named ? names.release : "unknown");

    int level = 2 * sys_log_switch.info;
    SYS_LogLevel(level, "[info][%s:%d:%s()] OS type: %s\n", SYS_HERE, os_type ? os_type : "");
    SYS_LogLevel(level, "[info][%s:%d:%s()] Distrib: %s\n", SYS_HERE, distribution ? distribution : "");
    SYS_LogLevel(level, "[info][%s:%d:%s()] Kernel version: %s\n", SYS_HERE,
                 kernel_version ? kernel_version : "");
    SYS_LogLevel(level, "[info][%s:%d:%s()] Total memory: %u KB\n", SYS_HERE, total_memory_kb());
    SYS_LogLevel(level, "[info][%s:%d:%s()] Free memory: %u KB\n", SYS_HERE, available_memory_kb());
    record = SYS_GetCPU();
    return 0;
}

void* SYS_GetSystemInfo(int32_t item) {
    SYS_ClearError();
    switch (item) {
        // Items 0-2 return the stored texts, which are null before SYS_DetectSystem has run.
        case 0:
            return os_type;
        case 1:
            return distribution;
        case 2:
            return kernel_version;
        case 3:
        case 4:
        case 5:
            break;
        default:
            return sys_fail_null(ERR_INVALID_ARGUMENT);
    }
    // Without the CPUID instruction there is no record: the code of SYS_GetCPU stays.
    if (!record) record = SYS_GetCPU();
    if (!record) return nullptr;
    if (item == 3) return record->name;
    if (item == 5) return record;
    // Item 4 formats mhz with two decimals, such as "2400.00 MHz".
    std::snprintf(clock_text, sizeof clock_text, "%.2f MHz", static_cast<double>(record->mhz));
    return clock_text;
}

void SYS_InfoDone() { release_texts(); }
