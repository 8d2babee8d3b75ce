/*
 * Detects the processor once and keeps the result in a shared record that SYS_GetCPU returns by
 * pointer. SYS_GetCPU checks for CPUID through the current source and reads the vendor from leaf 0
 * and the signature, features and clock from leaf 1. It then adds extended features from leaf
 * 0x80000001, clears any feature named by a disable switch on the command line and logs the set.
 * sys_cpu_set_source swaps the source of CPUID, EFLAGS and counter reads and forces the next call
 * to detect again.
 */
#include "framework/core/cpu-x86.h"

#include <cstdio>
#include <cstring>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/time.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace {

struct Vendor {
    const char* cpuid;  // the 12 characters of CPUID leaf 0
    const char* shown;
};

const Vendor kVendors[] = {
    {"GenuineIntel", "Intel"},     {"UMC UMC UMC ", "UMC"},       {"AuthenticAMD", "AMD"},
    {"CyrixInstead", "Cyrix/VIA"}, {"NexGenDriven", "NexGen"},    {"CentaurHauls", "IDT/Centaur/VIA"},
    {"RiseRiseRise", "Rise"},      {"GenuineTMx86", "Transmeta"},
};
// Indices into kVendors in the same order; moving a row in one without the other pairs model texts
// with the wrong vendor.
enum { kIntel, kUmc, kAmd, kCyrix, kNexGen, kCentaur, kRise, kTransmeta };

// The known entries of each vendor's 256 model texts (index family * 16 + model, from the
// CPUID family and model bits as read). Every other entry is empty: unknown.
struct ModelName {
    // vendor is a kVendors index; family and model are the raw 4-bit CPUID fields, with no
    // extended family applied.
    int vendor, family, model;
    const char* name;
};

const ModelName kModelNames[] = {
    {kIntel, 4, 0, "i486DX-25/33"},
    {kIntel, 4, 1, "i486DX-50"},
    {kIntel, 4, 2, "i486SX"},
    {kIntel, 4, 3, "i486DX2"},
    {kIntel, 4, 4, "i486SL"},
    {kIntel, 4, 5, "i486SX2"},
    {kIntel, 4, 7, "i486DX2"},
    {kIntel, 4, 8, "i486DX4"},
    {kIntel, 4, 9, "i486DX4"},
    {kIntel, 5, 0, "Pentium P5 A-step"},
    {kIntel, 5, 1, "Pentium P5"},
    {kIntel, 5, 2, "Pentium P54C"},
    {kIntel, 5, 3, "Pentium OverDrive P24T"},
    {kIntel, 5, 4, "Pentium MMX P55C"},
    {kIntel, 5, 7, "Pentium P54C (new)"},
    {kIntel, 5, 8, "Pentium MMX P55C (new)"},
    {kIntel, 6, 0, "PentiumPro A-step"},
    {kIntel, 6, 1, "PentiumPro"},
    {kIntel, 6, 3, "Pentium II Klamath/Pentium II OverDrive"},
    {kIntel, 6, 5, "Celeron Covington/Pentium II Deschutes,Tonga/Pentium II Xeon"},
    {kIntel, 6, 6, "Celeron A Mendocino/Pentium II Dixon"},
    {kIntel, 6, 7, "Pentium III Katmai/Pentium III Xeon Tanner"},
    {kIntel, 6, 8, "Celeron 2/Pentium III Coppermine,Geyserville"},
    {kIntel, 6, 9, "Pentium M Banias"},
    {kIntel, 6, 10, "Pentium III Xeon Cascades"},
    {kIntel, 6, 11, "Celeron 2/Pentium III Tualatin"},
    {kIntel, 6, 14, "Core Duo"},
    {kIntel, 6, 15, "Core 2 Duo"},
    {kIntel, 7, 0, "Itanium Merced"},
    {kIntel, 15, 1, "Pentium 4 Willamette"},
    {kIntel, 15, 2, "Pentium 4/Celeron Northwood"},
    {kIntel, 15, 3, "Pentium 4 Xeon/Celeron Foster"},
    {kUmc, 4, 1, "486DX U5D"},
    {kUmc, 4, 2, "486SX U5S"},
    {kAmd, 4, 3, "486DX2"},
    {kAmd, 4, 7, "486DX2"},
    {kAmd, 4, 8, "486DX4/5x86"},
    {kAmd, 4, 9, "486DX4"},
    {kAmd, 4, 14, "5x86"},
    {kAmd, 4, 15, "5x86/write-back"},
    {kAmd, 5, 0, "K5 SSA5 (PR75,PR90,PR100)"},
    {kAmd, 5, 1, "K5 5k86 (PR120,PR133)"},
    {kAmd, 5, 2, "K5 5k86 (PR166)"},
    {kAmd, 5, 3, "K5 5k86 (PR200)"},
    {kAmd, 5, 6, "K6"},
    {kAmd, 5, 7, "K6 Little Foot"},
    {kAmd, 5, 8, "K6-2"},
    {kAmd, 5, 9, "K6-III Chomper"},
    {kAmd, 5, 13, "K6-2+/K6-III+ Sharptooth"},
    {kAmd, 6, 1, "Athlon K7"},
    {kAmd, 6, 2, "Athlon K75 Pluto,Orion"},
    {kAmd, 6, 3, "Duron Spitfire"},
    {kAmd, 6, 4, "Athlon Thunderbird"},
    {kAmd, 6, 6, "Athlon MP/XP Palomino"},
    {kAmd, 6, 7, "Duron MG Morgan"},
    {kAmd, 6, 8, "Athlon MP/XP Thoroughbred"},
    {kAmd, 6, 10, "Athlon MP/XP/XP-M Barton"},
    {kAmd, 15, 4, "Athlon 64 Clawhammer"},
    {kAmd, 15, 5, "Opteron Sledgehammer"},
    {kCyrix, 4, 4, "MediaGX"},
    {kCyrix, 4, 9, "5x86"},
    {kCyrix, 5, 0, "M1 test-sample"},
    {kCyrix, 5, 2, "6x86 M1"},
    {kCyrix, 5, 3, "6x86L M1"},
    {kCyrix, 5, 4, "GXm"},
    {kCyrix, 6, 0, "6x86MX M2/M-II"},
    {kCyrix, 6, 5, "Cyrix III Joshua (M2 core)"},
    {kNexGen, 5, 0, "Nx586/Nx586FPU"},
    {kCentaur, 5, 4, "WinChip C6"},
    {kCentaur, 5, 6, "Samuel"},
    {kCentaur, 5, 8, "WinChip 2 C6+,W2,W2A,W2B"},
    {kCentaur, 5, 9, "WinChip 3 W3"},
    {kCentaur, 5, 10, "WinChip 4 W4A"},
    {kCentaur, 6, 6, "Cyrix III Samuel (WinChip C5A core)"},
    {kCentaur, 6, 7, "C3 Samuel 2 (WinChip C5B core)/C3 Ezra"},
    {kCentaur, 6, 8, "C3 Ezra-T"},
    {kCentaur, 6, 9, "C3 Nehemiah"},
    {kRise, 5, 0, "mP6 iDragon 6401,6441 Kirin"},
    {kRise, 5, 1, "mP6 iDragon 6510 Lynx"},
    {kRise, 5, 8, "mP6 iDragon II"},
    {kRise, 5, 9, "mP6 iDragon II (new)"},
    {kTransmeta, 5, 4, "Crusoe TM3x00,TM5x00"},
};

// The model text of the vendor for the raw family and model bits, "" when unknown.
void model_name(int vendor, int family, int model, char* out, size_t size) {
    out[0] = 0;
    // Linear scan, first match wins: AMD family 6 model 4 gives "Athlon Thunderbird"; Intel family
    // 15 model 4 has no row and falls through to "15:4".
    for (const ModelName& m : kModelNames) {
        if (m.vendor == vendor && m.family == family && m.model == model) {
            std::snprintf(out, size, "%s", m.name);
            return;
        }
    }
    // Intel's families 13 and 14, and the models of 15 without a text, go by their numbers.
    if (vendor == kIntel && (family == 13 || family == 14 || family == 15))
        std::snprintf(out, size, "%d:%d", family, model);
}

#if defined(__i386__) || defined(__x86_64__)
// CPUID exists when the ID flag, bit 21 of EFLAGS, can be flipped by software.
bool hardware_has_cpuid() {
    constexpr unsigned long long kIdBit = 1ull << 21;
    unsigned long long before = __readeflags();
    __writeeflags(before ^ kIdBit);
    unsigned long long after = __readeflags();
    // The old flags are written back before the check, so the test leaves EFLAGS as it found it.
    __writeeflags(before);
    return ((before ^ after) & kIdBit) != 0;
}
SYS_CpuidRegs_t hardware_cpuid(uint32_t leaf) {
    SYS_CpuidRegs_t r{};
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}
uint64_t hardware_tsc() { return __rdtsc(); }
#else
// Elsewhere there is no CPUID and the counter reads 0, so SYS_GetCPU fails with ERR_NO_CPUID.
bool hardware_has_cpuid() { return false; }
SYS_CpuidRegs_t hardware_cpuid(uint32_t) { return {}; }
uint64_t hardware_tsc() { return 0; }
#endif

const SYS_CpuSource_t kHardware = {hardware_has_cpuid, hardware_cpuid, hardware_tsc};
// The source every read goes through; sys_cpu_set_source points it at a replacement or back at
// kHardware.
const SYS_CpuSource_t* source = &kHardware;

// Shared result of detection, returned by pointer to every caller, so a later detection overwrites
// what earlier callers see.
SYS_CPU_t cpu{};
// Set only once detection has run to its end; a failed CPUID check leaves it false so the next
// call tries again.
bool detected = false;

// Source positions of the detection's lines: they name the public routine, and the details
// of an unknown model the routine that makes the name.
#define CPU_HERE __FILE_NAME__, __LINE__, "SYS_GetCPU"
#define NAME_HERE __FILE_NAME__, __LINE__, "_GetCpuFriendlyName"

// count must stay below 32: bits(0x0673, 4, 4) is 7, bits(0x0673, 8, 4) is 6.
uint32_t bits(uint32_t value, int low, int count) { return (value >> low) & ((1u << count) - 1); }

// Average of five rounds of time-stamp counts per millisecond over a sleep of 50 ms, in MHz.
// A round whose tick difference is not positive is left out; none left gives 0.
float measure_mhz() {
    float sum = 0;
    int rounds = 0;
    for (int i = 0; i < 5; ++i) {
        uint64_t tsc_start = source->read_tsc();
        int32_t tick_start = SYS_GetTicks();
        SYS_Sleep(50);
        // The difference is taken unsigned so a tick counter that wraps during the sleep still
        // gives the elapsed ticks.
        int32_t ticks =
            static_cast<int32_t>(static_cast<uint32_t>(SYS_GetTicks()) - static_cast<uint32_t>(tick_start));
        uint64_t counts = source->read_tsc() - tsc_start;
        if (ticks <= 0) continue;
        // Counts per tick divided by 1000: 100000000 counts over 50 ticks is 2000000 per tick,
        // 2000 MHz.
        sum += static_cast<float>(counts) / static_cast<float>(ticks) / 1000.0f;
        ++rounds;
    }
    return rounds ? sum * (1.0f / static_cast<float>(rounds)) : 0.0f;
}

// Fills cpu.name from the vendor and model tables; logs the CPUID details of an unknown model.
// An unknown vendor leaves the name empty.
void friendly_name(const char* vendor_text, uint32_t signature, const char* clock) {
    int vendor = -1;
    for (int v = 0; v < static_cast<int>(sizeof kVendors / sizeof kVendors[0]); ++v)
        if (std::strcmp(vendor_text, kVendors[v].cpuid) == 0) vendor = v;
    if (vendor < 0) return;
    const char* shown = kVendors[vendor].shown;
    // The raw family and model bits, before the extended-family change read_signature makes, are
    // the table's keys.
    int family = static_cast<int>(bits(signature, 8, 4));
    int model = static_cast<int>(bits(signature, 4, 4));
    char text[256];
    model_name(vendor, family, model, text, sizeof text);
    // Names are cut to 254 characters.
    if (text[0]) {
        std::snprintf(cpu.name, 255, "%s %s%s", shown, text, clock);
        return;
    }
    // An Intel signature with family 8 has no row and is not 13 to 15, giving "unknown Intel 8.
    // Generation CPU" plus the clock.
    std::snprintf(cpu.name, 255, "unknown %s %d. Generation CPU%s", shown, family, clock);
    // The level scales with sys_log_switch.cpu, like the rest of the CPU log.
    int level = 2 * sys_log_switch.cpu;
    SYS_LogLevel(level, "[cpu][%s:%d:%s()] unknown %s CPU:\n", NAME_HERE, shown);
    SYS_LogLevel(level, "[cpu][%s:%d:%s()] Vendor:   %s\n", NAME_HERE, vendor_text);
    // Type is bits 12 and 13, extended family bits 20 to 27, extended model bits 16 to 19,
    // stepping bits 0 to 3 of the signature.
    SYS_LogLevel(level, "[cpu][%s:%d:%s()] Type:     %d\n", NAME_HERE,
                 static_cast<int>(bits(signature, 12, 2)));
    SYS_LogLevel(level, "[cpu][%s:%d:%s()] Family:   %d (ext: %d)\n", NAME_HERE, family,
                 static_cast<int>(bits(signature, 20, 8)));
    SYS_LogLevel(level, "[cpu][%s:%d:%s()] Model:    %d (ext: %d)\n", NAME_HERE, model,
                 static_cast<int>(bits(signature, 16, 4)));
    SYS_LogLevel(level, "[cpu][%s:%d:%s()] Stepping: %d\n", NAME_HERE,
                 static_cast<int>(bits(signature, 0, 4)));
}

// CPUID leaf 1: signature, features and the clock, then the name.
void read_signature(const char* vendor_text) {
    SYS_CpuidRegs_t r = source->cpuid(1);
    cpu.family = static_cast<int32_t>(bits(r.eax, 8, 4));
    cpu.model = static_cast<int32_t>(bits(r.eax, 4, 4));
    cpu.stepping = static_cast<int32_t>(bits(r.eax, 0, 4));
    // Family 15 is replaced by the extended family plus 8: extended family 2 gives 10.
    if (cpu.family == 15) cpu.family = static_cast<int32_t>(bits(r.eax, 20, 8)) + 8;
    // Feature bits from edx (4 time-stamp counter, 23 MMX, 25 SSE, 26 SSE2) and ecx (0 SSE3), each
    // stored as 0 or 1.
    cpu.tsc = static_cast<int32_t>(bits(r.edx, 4, 1));
    cpu.mmx = static_cast<int32_t>(bits(r.edx, 23, 1));
    cpu.sse = static_cast<int32_t>(bits(r.edx, 25, 1));
    cpu.sse2 = static_cast<int32_t>(bits(r.edx, 26, 1));
    cpu.sse3 = static_cast<int32_t>(bits(r.ecx, 0, 1));

    // Stays empty without a time-stamp counter, so the name then has no clock and cpu.mhz keeps 0
    // from the reset.
    char clock[64] = "";
    if (cpu.tsc) {
        cpu.mhz = measure_mhz();
        std::snprintf(clock, sizeof clock, " %.2f MHz", static_cast<double>(cpu.mhz));
    }
    friendly_name(vendor_text, r.eax, clock);
    SYS_LogLevel(2 * sys_log_switch.cpu, "[cpu][%s:%d:%s()] %s (%d:%d:%d)\n", CPU_HERE, cpu.name, cpu.family,
                 cpu.model, cpu.stepping);
}

// One log line: the prefix at the given level, then each set flag's word appended through SYS_Log
// with level 0, or a note that none is set.
void log_extensions(int level) {
    struct Flag {
        const int32_t* set;
        const char* word;
    };
    const Flag flags[] = {{&cpu.mmx, "[mmx] "},
                          {&cpu.mmxext, "[mmx2] "},
                          {&cpu.sse, "[sse] "},
                          {&cpu.sse2, "[sse2] "},
                          {&cpu.sse3, "[sse3] "},
                          {&cpu.amd3dnow, "[3dnow] "},
                          {&cpu.amd3dnowext, "[3dnowext]"}};
    SYS_LogLevel(level, "[cpu][%s:%d:%s()]  - ", CPU_HERE);
    bool any = false;
    for (const Flag& f : flags) {
        if (!*f.set) continue;
        SYS_Log(0, "%s", f.word);
        any = true;
    }
    if (!any) SYS_Log(0, "instruction set extensions not found.");
    SYS_Log(0, "\n");
}

}  // namespace

// Null restores the hardware source; clearing detected makes the next SYS_GetCPU run detection
// again through the new source.
void sys_cpu_set_source(const SYS_CpuSource_t* replacement) {
    source = replacement ? replacement : &kHardware;
    detected = false;
}

SYS_PCPU_t SYS_GetCPU() {
    SYS_ClearError();
    if (detected) return &cpu;
    int level = 2 * sys_log_switch.cpu;
    if (!source->has_cpuid()) {
        SYS_LogLevel(level, "[cpu][%s:%d:%s()] This processor dosent have CPUID instruction.\n", CPU_HERE);
        return sys_fail_null(ERR_NO_CPUID);
    }
    cpu = SYS_CPU_t{};
    SYS_LogLevel(level, "[cpu][%s:%d:%s()] --- CPU\n", CPU_HERE);
    SYS_CpuidRegs_t leaf0 = source->cpuid(0);
    char vendor_text[16];
    // The 12 vendor characters come in ebx, edx, ecx order, four from each; %.4s stops at four or
    // at a zero byte.
    std::snprintf(vendor_text, sizeof vendor_text, "%.4s%.4s%.4s", reinterpret_cast<const char*>(&leaf0.ebx),
                  reinterpret_cast<const char*>(&leaf0.edx), reinterpret_cast<const char*>(&leaf0.ecx));
    // eax of leaf 0 is the highest standard leaf; below 1 the signature, features and name stay
    // zero or empty.
    if (leaf0.eax >= 1) read_signature(vendor_text);

    // Leaf 0x80000000 gives the highest extended leaf; the MMX bits are ORed into what leaf 1
    // found, the 3DNow bits are set outright.
    if (source->cpuid(0x80000000u).eax >= 0x80000001u) {
        uint32_t edx = source->cpuid(0x80000001u).edx;
        cpu.mmx |= static_cast<int32_t>(bits(edx, 23, 1));
        cpu.mmxext |= static_cast<int32_t>(bits(edx, 22, 1));
        cpu.amd3dnow = static_cast<int32_t>(bits(edx, 31, 1));
        cpu.amd3dnowext = static_cast<int32_t>(bits(edx, 30, 1));
    }

    const struct {
        const char* name;
        int32_t* flag;
    } switches[] = {{"disable-mmx", &cpu.mmx},
                    {"disable-mmxext", &cpu.mmxext},
                    {"disable-sse", &cpu.sse},
                    {"disable-sse2", &cpu.sse2},
                    {"disable-sse3", &cpu.sse3},
                    {"disable-3dnow", &cpu.amd3dnow},
                    {"disable-3dnowext", &cpu.amd3dnowext}};
    // A switch such as -disable-sse or /disable-sse, matched without regard to case, clears the
    // flag after detection, so it overrides the hardware.
    for (const auto& s : switches)
        if (SYS_CfgGet(s.name, SYS_CFG_FLAG) == 1) *s.flag = 0;
    SYS_ClearError();

    log_extensions(level);
    detected = true;
    return &cpu;
}
