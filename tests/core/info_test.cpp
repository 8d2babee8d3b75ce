#include "framework/core/info.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "tests/support/child.h"

namespace {

vxtest::ChildResult start_logging(std::vector<std::string> args) {
    return vxtest::run_child([&args] {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        SYS_CfgAddArgs(static_cast<int32_t>(argv.size()), argv.data());
        SYS_LogInit();
        SYS_InfoDone();
        SYS_LogDone();
        return 0;
    });
}

std::string line_after(const std::string& log, const std::string& head) {
    size_t at = log.find(head);
    if (at == std::string::npos) return "(missing: " + head + ")";
    at += head.size();
    return log.substr(at, log.find('\n', at) - at);
}

// The real machine: texts from uname and os-release, memory counted in 64 bits (exact on
// machines over 4 GiB), then the processor lines, whose content is machine-specific.
TEST(Info, SystemLinesAtStartUp) {
    auto r = start_logging({"prog", "-v", "-debug-info", "-debug-cpu"});
    ASSERT_EQ(r.exit_code, 0);
    std::string log = vxtest::mask(r.file("debug.log"));
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    uint64_t total_kb = static_cast<uint64_t>(si.totalram) * si.mem_unit / 1024;

    EXPECT_EQ(line_after(log, "[info][F:L:f()] OS type: "), names.sysname);
    std::string distribution = line_after(log, "[info][F:L:f()] Distrib: ");
    std::string os_release = vxtest::read_file("/etc/os-release") + vxtest::read_file("/usr/lib/os-release");
    EXPECT_NE(os_release.find("PRETTY_NAME=\"" + distribution + "\""), std::string::npos) << distribution;
    EXPECT_EQ(line_after(log, "[info][F:L:f()] Kernel version: "), names.release);
    EXPECT_EQ(line_after(log, "[info][F:L:f()] Total memory: "), std::to_string(total_kb) + " KB");
    unsigned long long free_kb = 0;
    EXPECT_EQ(std::sscanf(line_after(log, "[info][F:L:f()] Free memory: ").c_str(), "%llu KB", &free_kb), 1);
    EXPECT_GT(free_kb, 0u);
    EXPECT_LE(free_kb, total_kb);

    // The lines in their order, the processor's shape only.
    const std::regex shape(
        "\n\n--- Velmorit application framework 0.85\n--- started : DATE\n--- application : prog\n\n"
        "\\[info\\]\\[F:L:f\\(\\)\\] OS type: [^\n]+\n"
        "\\[info\\]\\[F:L:f\\(\\)\\] Distrib: [^\n]+\n"
        "\\[info\\]\\[F:L:f\\(\\)\\] Kernel version: [^\n]+\n"
        "\\[info\\]\\[F:L:f\\(\\)\\] Total memory: [0-9]+ KB\n"
        "\\[info\\]\\[F:L:f\\(\\)\\] Free memory: [0-9]+ KB\n"
        "\\[cpu\\]\\[F:L:f\\(\\)\\] --- CPU\n"
        "(\\[cpu\\]\\[F:L:f\\(\\)\\] [^\n]*\n)*"  // an unknown model's details
        "\\[cpu\\]\\[F:L:f\\(\\)\\] [^\n]*( [0-9]+\\.[0-9][0-9] MHz)? \\([0-9]+:[0-9]+:[0-9]+\\)\n"
        "\\[cpu\\]\\[F:L:f\\(\\)\\]  - (\\[[a-z0-9]+\\] ?)+\n"
        "\n--- End of log.\n\n");
    EXPECT_TRUE(std::regex_match(log, shape)) << log;
}

TEST(Info, LinesOnlyWithTheirSwitches) {
    auto r = start_logging({"prog", "-v"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("debug.log").find("[info]"), std::string::npos);
    EXPECT_EQ(r.file("debug.log").find("[cpu]"), std::string::npos);
    r = start_logging({"prog", "-v", "-debug-all"});  // level 0 lines
    EXPECT_NE(r.file("debug.log").find("] Total memory: "), std::string::npos);
    EXPECT_NE(r.file("debug.log").find("] --- CPU\n"), std::string::npos);
}

TEST(Info, Items) {
    auto r = vxtest::run_child([] {
        if (SYS_GetSystemInfo(0) || SYS_GetSystemInfo(1) || SYS_GetSystemInfo(2))
            return 1;                                               // not detected yet
        auto* cpu = static_cast<SYS_PCPU_t>(SYS_GetSystemInfo(5));  // detects the processor on demand
        if (!cpu || cpu != SYS_GetCPU()) return 2;
        if (static_cast<char*>(SYS_GetSystemInfo(3)) != cpu->name) return 3;
        char expect[64];
        std::snprintf(expect, sizeof expect, "%.2f MHz", static_cast<double>(cpu->mhz));
        if (std::string(static_cast<char*>(SYS_GetSystemInfo(4))) != expect) return 4;
        if (SYS_DetectSystem() != 0) return 5;
        utsname names{};
        uname(&names);
        if (std::string(static_cast<char*>(SYS_GetSystemInfo(0))) != names.sysname) return 6;
        if (std::string(static_cast<char*>(SYS_GetSystemInfo(2))) != names.release) return 7;
        for (int32_t item : {-1, 6}) {
            if (SYS_GetSystemInfo(item) != nullptr || SYS_GetError() != ERR_INVALID_ARGUMENT) return 8;
        }
        SYS_InfoDone();
        if (SYS_GetSystemInfo(0) || SYS_GetSystemInfo(1) || SYS_GetSystemInfo(2)) return 9;
        std::printf("%s|%s", static_cast<char*>(SYS_GetSystemInfo(3)),
                    static_cast<char*>(SYS_GetSystemInfo(4)));
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(".*\\|[0-9]+\\.[0-9][0-9] MHz"))) << r.out;
}

}  // namespace
