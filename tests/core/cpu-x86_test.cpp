/*
 * Tests the x86 processor detection by injecting a fake source of CPUID answers, time-stamp
 * counter readings and clock ticks, so each test can pose as a chosen processor. The fakes read
 * file-scope globals, which a test sets before calling detect. detect runs in a child process: it
 * installs the fakes, fills the switches, starts the log, fetches the record and prints its fields
 * on one line. The tests then compare that line and the log's detection lines with the expected
 * text. The cases cover disabling switches, several vendors, a frozen clock and a processor
 * without CPUID.
 */
#include "framework/core/cpu-x86.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/info.h"
#include "framework/core/log.h"
#include "framework/core/time.h"
#include "tests/support/child.h"

namespace {

// A synthetic processor: what its CPUID leaves answer.
struct FakeCpu {
    // Must point at least 12 bytes. fake_cpuid copies them into EBX, EDX and ECX in that order,
    // with no terminator.
    const char* vendor;  // the 12 characters of leaf 0
    uint32_t max_leaf;
    uint32_t signature, ecx1, edx1;  // leaf 1
    // max_ext is the highest extended leaf that leaf 0x80000000 reports. edx_ext is the EDX of
    // leaf 0x80000001.
    uint32_t max_ext, edx_ext;       // leaves 0x80000000 and 0x80000001
};

// Bits as the fakes place them. kTsc to kSse2 go in the EDX of leaf 1 and kSse3 in its ECX. kMmx
// and the last three go in the EDX of leaf 0x80000001.
enum : uint32_t {
    kTsc = 1u << 4,
    kMmx = 1u << 23,
    kSse = 1u << 25,
    kSse2 = 1u << 26,
    kSse3 = 1u,  // in ECX
    kMmxExt = 1u << 22,
    k3dnowExt = 1u << 30,
    k3dnow = 1u << 31,
};

// Packs the fields into the layout of leaf 1 EAX. For example, signature(6, 15, 1) is 0x600 | 0xF0
// | 1 = 0x6F1, and the type and extended fields sit above bit 12.
constexpr uint32_t signature(uint32_t family, uint32_t model, uint32_t stepping, uint32_t ext_family = 0,
                             uint32_t ext_model = 0, uint32_t type = 0) {
    return ext_family << 20 | ext_model << 16 | type << 12 | family << 8 | model << 4 | stepping;
}

// Read by fake_cpuid on every call, so each case assigns it before calling detect.
FakeCpu fake;
bool fake_has_cpuid = true;
// Counts calls to fake_cpuid_present. WithoutCpuidThereIsNoRecord checks it to show that every
// lookup tries detection again.
int cpuid_tests = 0;
int tsc_reads = 0;
bool frozen_clock = false;

// Leaves other than the four handled here return all-zero registers, so any other leaf the
// detection reads shows no features.
SYS_CpuidRegs_t fake_cpuid(uint32_t leaf) {
    SYS_CpuidRegs_t r{};
    if (leaf == 0) {
        r.eax = fake.max_leaf;
        std::memcpy(&r.ebx, fake.vendor, 4);
        std::memcpy(&r.edx, fake.vendor + 4, 4);
        std::memcpy(&r.ecx, fake.vendor + 8, 4);
    } else if (leaf == 1) {
        r = {fake.signature, 0, fake.ecx1, fake.edx1};
    } else if (leaf == 0x80000000u) {
        r.eax = fake.max_ext;
    } else if (leaf == 0x80000001u) {
        r.edx = fake.edx_ext;
    }
    return r;
}
bool fake_cpuid_present() {
    ++cpuid_tests;
    return fake_has_cpuid;
}
// 120 million counts per reading; the fake clock moves 50 ms per reading: 2400 MHz.
uint64_t fake_tsc() { return ++tsc_reads * 120000000ull; }
// now is static, so it keeps advancing across calls in one process. It starts at 1000 and adds 50
// per call unless frozen_clock holds it.
int32_t fake_ticks() {
    static int32_t now = 1000;
    if (!frozen_clock) now += 50;
    return now;
}
// The fields are the presence test, the leaf query and the counter reader.
const SYS_CpuSource_t kFake = {fake_cpuid_present, fake_cpuid, fake_tsc};

// Starts logging with the switches (which runs the detection), prints the record, and checks
// that a second SYS_GetCPU gives the same record without measuring again.
vxtest::ChildResult detect(std::vector<std::string> switches) {
    return vxtest::run_child([&switches] {
        sys_cpu_set_source(&kFake);
        SYS_SetTickSource(fake_ticks);
        std::vector<std::string> args = {"prog", "-v"};
        args.insert(args.end(), switches.begin(), switches.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        SYS_CfgAddArgs(static_cast<int32_t>(argv.size()), argv.data());
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        // Item 5 of the system information is the processor record. It is null when detection
        // found none.
        SYS_PCPU_t cpu = static_cast<SYS_PCPU_t>(SYS_GetSystemInfo(5));
        if (!cpu) return 1;
        int reads = tsc_reads;
        // Distinct exit codes show in the result which check failed: 1 for no record, 2 for a
        // changed pointer or a new counter reading.
        if (SYS_GetCPU() != cpu || tsc_reads != reads) return 2;
        std::printf("%d:%d:%d mmx%d mmxext%d 3dnow%d 3dnowext%d sse%d sse2%d sse3%d tsc%d %.2f [%s]\n",
                    cpu->family, cpu->model, cpu->stepping, cpu->mmx, cpu->mmxext, cpu->amd3dnow,
                    cpu->amd3dnowext, cpu->sse, cpu->sse2, cpu->sse3, cpu->tsc, static_cast<double>(cpu->mhz),
                    cpu->name);
        // Shutting down the information and then the log writes the closing line that
        // detection_lines looks for.
        SYS_InfoDone();
        SYS_LogDone();
        return 0;
    });
}

// The log between the banner and its closing line.
std::string detection_lines(const vxtest::ChildResult& r) {
    // The expected lines below are written in the masked form, so the log is masked before
    // comparing.
    std::string log = vxtest::mask(r.file("debug.log"));
    size_t from = log.find("--- application : prog\n\n");
    size_t to = log.find("\n--- End of log.");
    // Returning the whole log with a note puts a missing banner or end line into the failure
    // message.
    if (from == std::string::npos || to == std::string::npos) return "no banner or end: " + log;
    // Skips the banner itself, so the result starts at the first detection line.
    from += std::strlen("--- application : prog\n\n");
    return log.substr(from, to - from);
}

struct Case {
    FakeCpu cpu;
    std::vector<std::string> switches;
    const char* record;
    const char* log;
};

// Expected before the detection lines only when -debug-cpu is among the switches.
const char* const kHead = "[cpu][F:L:f()] --- CPU\n";

TEST(Cpu, SyntheticProcessors) {
    // MMX, SSE and SSE2 without TSC. Cases add kTsc when they want a measured rate, as in the
    // first case: 120,000,000 counts per 50 ms gives 2400.00.
    const uint32_t intel_edx = kMmx | kSse | kSse2;
    // Each case gives a fake processor, switches, the printed record line and the log text. A null
    // record marks the vendor rows, which are checked only by name.
    const Case cases[] = {
        {{"GenuineIntel", 10, signature(6, 15, 1), kSse3, intel_edx | kTsc, 0x80000008u, 0},
         {"-debug-cpu"},
         "6:15:1 mmx1 mmxext0 3dnow0 3dnowext0 sse1 sse21 sse31 tsc1 2400.00 [Intel Core 2 Duo 2400.00 MHz]",
         "[cpu][F:L:f()] Intel Core 2 Duo 2400.00 MHz (6:15:1)\n"
         "[cpu][F:L:f()]  - [mmx] [sse] [sse2] [sse3] \n"},
        // An empty model text: the generic name and the CPUID details.
        {{"GenuineIntel", 10, signature(6, 13, 2, 0, 0, 1), 0, intel_edx, 0, 0},
         {"-debug-cpu"},
         "6:13:2 mmx1 mmxext0 3dnow0 3dnowext0 sse1 sse21 sse30 tsc0 0.00 [unknown Intel 6. Generation CPU]",
         "[cpu][F:L:f()] unknown Intel CPU:\n"
         "[cpu][F:L:f()] Vendor:   GenuineIntel\n"
         "[cpu][F:L:f()] Type:     1\n"
         "[cpu][F:L:f()] Family:   6 (ext: 0)\n"
         "[cpu][F:L:f()] Model:    13 (ext: 0)\n"
         "[cpu][F:L:f()] Stepping: 2\n"
         "[cpu][F:L:f()] unknown Intel 6. Generation CPU (6:13:2)\n"
         "[cpu][F:L:f()]  - [mmx] [sse] [sse2] \n"},
        // Extended model bits are not used: a Penryn is named from family 6, model 7.
        {{"GenuineIntel", 10, signature(6, 7, 6, 0, 1), kSse3, intel_edx, 0x80000008u, 0},
         {"-debug-cpu"},
         "6:7:6 mmx1 mmxext0 3dnow0 3dnowext0 sse1 sse21 sse31 tsc0 0.00 [Intel Pentium III Katmai/Pentium "
         "III Xeon "
         "Tanner]",
         "[cpu][F:L:f()] Intel Pentium III Katmai/Pentium III Xeon Tanner (6:7:6)\n"
         "[cpu][F:L:f()]  - [mmx] [sse] [sse2] [sse3] \n"},
        // Family 15: the record holds the extended family + 8, the name the raw bits.
        {{"GenuineIntel", 2, signature(15, 2, 9), 0, intel_edx, 0, 0},
         {},
         "8:2:9 mmx1 mmxext0 3dnow0 3dnowext0 sse1 sse21 sse30 tsc0 0.00 [Intel Pentium 4/Celeron Northwood]",
         "[mmx] [sse] [sse2] \n"},
        {{"GenuineIntel", 2, signature(15, 6, 0, 2), 0, 0, 0, 0},
         {"-debug-cpu"},
         "10:6:0 mmx0 mmxext0 3dnow0 3dnowext0 sse0 sse20 sse30 tsc0 0.00 [Intel 15:6]",
         "[cpu][F:L:f()] Intel 15:6 (10:6:0)\n"
         "[cpu][F:L:f()]  - instruction set extensions not found.\n"},
        {{"GenuineIntel", 2, signature(13, 0, 0), 0, 0, 0, 0},
         {},
         "13:0:0 mmx0 mmxext0 3dnow0 3dnowext0 sse0 sse20 sse30 tsc0 0.00 [Intel 13:0]",
         "instruction set extensions not found.\n"},
        // A current AMD processor: family 15 + extended 8, unknown to the table.
        {{"AuthenticAMD", 16, signature(15, 1, 2, 8, 7), kSse3, intel_edx, 0x80000020u, kMmx | kMmxExt},
         {},
         "16:1:2 mmx1 mmxext1 3dnow0 3dnowext0 sse1 sse21 sse31 tsc0 0.00 [unknown AMD 15. Generation CPU]",
         "[mmx] [mmx2] [sse] [sse2] [sse3] \n"},
        // MMX from the extended leaf alone; 3DNow! in its own bits.
        {{"AuthenticAMD", 1, signature(6, 4, 2), 0, 0, 0x80000001u, kMmx | kMmxExt | k3dnow | k3dnowExt},
         {"-debug-cpu"},
         "6:4:2 mmx1 mmxext1 3dnow1 3dnowext1 sse0 sse20 sse30 tsc0 0.00 [AMD Athlon Thunderbird]",
         "[cpu][F:L:f()] AMD Athlon Thunderbird (6:4:2)\n"
         "[cpu][F:L:f()]  - [mmx] [mmx2] [3dnow] [3dnowext]\n"},
        {{"AuthenticAMD", 1, signature(6, 4, 2), kSse3, intel_edx, 0x80000001u,
          kMmx | kMmxExt | k3dnow | k3dnowExt},
         {"-disable-mmx", "-disable-mmxext", "-disable-sse", "-disable-sse2", "-disable-sse3",
          "-disable-3dnow", "-disable-3dnowext"},
         "6:4:2 mmx0 mmxext0 3dnow0 3dnowext0 sse0 sse20 sse30 tsc0 0.00 [AMD Athlon Thunderbird]",
         "instruction set extensions not found.\n"},
        {{"GenuineIntel", 10, signature(6, 15, 1), kSse3, intel_edx, 0, 0},
         {"-debug-cpu", "-disable-sse2"},
         "6:15:1 mmx1 mmxext0 3dnow0 3dnowext0 sse1 sse20 sse31 tsc0 0.00 [Intel Core 2 Duo]",
         "[cpu][F:L:f()] Intel Core 2 Duo (6:15:1)\n"
         "[cpu][F:L:f()]  - [mmx] [sse] [sse3] \n"},
        {{"SomeVendor!!", 1, signature(6, 1, 2), 0, kMmx, 0, 0},
         {"-debug-cpu"},
         "6:1:2 mmx1 mmxext0 3dnow0 3dnowext0 sse0 sse20 sse30 tsc0 0.00 []",
         "[cpu][F:L:f()]  (6:1:2)\n"
         "[cpu][F:L:f()]  - [mmx] \n"},
        // Highest leaf 0: neither signature nor name.
        {{"GenuineIntel", 0, signature(6, 15, 1), kSse3, intel_edx, 0, 0},
         {"-debug-cpu"},
         "0:0:0 mmx0 mmxext0 3dnow0 3dnowext0 sse0 sse20 sse30 tsc0 0.00 []",
         "[cpu][F:L:f()]  - instruction set extensions not found.\n"},
        {{"UMC UMC UMC ", 1, signature(4, 1, 0), 0, 0, 0, 0}, {}, nullptr, nullptr},
        {{"CyrixInstead", 1, signature(6, 5, 0), 0, 0, 0, 0}, {}, nullptr, nullptr},
        {{"NexGenDriven", 1, signature(5, 0, 0), 0, 0, 0, 0}, {}, nullptr, nullptr},
        {{"CentaurHauls", 1, signature(6, 9, 0), 0, 0, 0, 0}, {}, nullptr, nullptr},
        {{"RiseRiseRise", 1, signature(5, 9, 0), 0, 0, 0, 0}, {}, nullptr, nullptr},
        {{"GenuineTMx86", 1, signature(5, 4, 0), 0, 0, 0, 0}, {}, nullptr, nullptr},
    };
    // The name of each vendor row, for the cases above without a record.
    const char* const vendor_names[] = {
        "[UMC 486DX U5D]",
        "[Cyrix/VIA Cyrix III Joshua (M2 core)]",
        "[NexGen Nx586/Nx586FPU]",
        "[IDT/Centaur/VIA C3 Nehemiah]",
        "[Rise mP6 iDragon II (new)]",
        "[Transmeta Crusoe TM3x00,TM5x00]",
    };
    // Advances through vendor_names in step with the cases that have no record, so both lists must
    // keep the same order.
    int vendor_row = 0;
    for (const Case& c : cases) {
        fake = c.cpu;
        auto r = detect(c.switches);
        ASSERT_EQ(r.exit_code, 0) << c.cpu.vendor;
        if (!c.record) {
            // For these vendors only the name in the printed line is checked. Their numbers and
            // log lines are not compared.
            EXPECT_NE(r.out.find(vendor_names[vendor_row++]), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.out, std::string(c.record) + "\n");
        bool with_head = std::find(c.switches.begin(), c.switches.end(), "-debug-cpu") != c.switches.end();
        // Without -debug-cpu, the expected detection text is only the bare extensions line, as the
        // cases without that switch show.
        EXPECT_EQ(detection_lines(r), (with_head ? kHead : "") + std::string(c.log)) << c.record;
    }
}

// A clock that does not move leaves every round out: the rate is 0, never a division by zero.
TEST(Cpu, FrozenClockGivesZeroRate) {
    // Only kTsc is set in EDX, so the rate is measured. A frozen clock makes fake_ticks return the
    // same value every time.
    fake = {"GenuineIntel", 10, signature(6, 15, 1), 0, kTsc, 0, 0};
    frozen_clock = true;
    auto r = detect({});
    // Reset at once, so the later tests in this process see a moving clock.
    frozen_clock = false;
    ASSERT_EQ(r.exit_code, 0);
    // The name keeps its MHz suffix, with 0.00 as the rate.
    EXPECT_NE(r.out.find(" tsc1 0.00 [Intel Core 2 Duo 0.00 MHz]"), std::string::npos) << r.out;
}

TEST(Cpu, WithoutCpuidThereIsNoRecord) {
    auto r = vxtest::run_child([] {
        sys_cpu_set_source(&kFake);
        // Set inside the child process, after the source is installed, so the first detection
        // already finds no CPUID.
        fake_has_cpuid = false;
        char arg0[] = "prog", arg1[] = "-v", arg2[] = "-debug-cpu";
        char* argv[] = {arg0, arg1, arg2};
        SYS_CfgAddArgs(3, argv);
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        // Starting the log already tries detection, and that attempt leaves ERR_NO_CPUID as the
        // error.
        if (SYS_GetError() != ERR_NO_CPUID) return 1;
        // Items 3, 4 and 5 all need the processor record. Each must return null and set
        // ERR_NO_CPUID again.
        for (int32_t item : {3, 4, 5}) {
            if (SYS_GetSystemInfo(item) != nullptr) return 2;
            if (SYS_GetError() != ERR_NO_CPUID) return 3;
        }
        if (SYS_GetSystemInfo(0) == nullptr) return 4;  // the system texts do not need the record
        // Every call tries again: once in the start-up, once per item above.
        if (cpuid_tests != 4) return 5;
        SYS_InfoDone();
        SYS_LogDone();
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    std::string line = "[cpu][F:L:f()] This processor dosent have CPUID instruction.\n";
    std::string log = vxtest::mask(r.file("debug.log"));
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos);  // logged on each try
    // With no record, the line listing the extensions is never logged.
    EXPECT_EQ(log.find("instruction set extensions"), std::string::npos);
}

}  // namespace
