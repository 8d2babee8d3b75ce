/*
 * Checks the system and processor lines the framework logs at start-up, and the items
 * SYS_GetSystemInfo hands out. Each run takes place in a child process, because the framework's
 * state is process-wide. Texts that differ from machine to machine, such as the processor's
 * extension words and its clock, are checked only for their shape.
 */
#include "framework/core/info.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "tests/support/child.h"

namespace {

vxtest::ChildResult start_logging(std::vector<std::string> args) {
    // The arguments reach the configuration before SYS_LogInit, which writes the start-up lines
    // their switches select. The log file lies in the child's directory and is read back through
    // the result.
    return vxtest::run_child([&args] {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        SYS_CfgAddArgs(static_cast<int32_t>(argv.size()), argv.data());
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        SYS_InfoDone();
        SYS_LogDone();
        return 0;
    });
}

// The set extension words in their fixed order, or the text for none.
bool is_extensions_line(const std::string& line) {
    if (line == "instruction set extensions not found.") return true;
    size_t at = 0;
    // Each word is optional but must come in this order. "[mmx] [sse2] " passes with at reaching
    // 13, its size. "[sse] [mmx] " stops at 6 and fails. getline has already dropped the line end.
    for (const char* word : {"[mmx] ", "[mmx2] ", "[sse] ", "[sse2] ", "[sse3] ", "[3dnow] ", "[3dnowext]"})
        if (line.compare(at, std::strlen(word), word) == 0) at += std::strlen(word);
    return at > 0 && at == line.size();
}

// "%.2f MHz": digits, a point, two digits, " MHz".
bool is_mhz_text(const std::string& text) {
    // "2400.00 MHz" gives point 4, " MHz" from index 7, and digits at 0 to 6 except 4.
    size_t point = text.find('.');
    if (point == 0 || point == std::string::npos || text.compare(point + 3, std::string::npos, " MHz") != 0)
        return false;
    for (size_t i = 0; i < point + 3; ++i)
        if (i != point && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

std::string line_after(const std::string& log, const std::string& head) {
    // With no newline after the head, npos minus at makes substr run to the text's end. A missing
    // head gives a marker text no expected value matches, so the failure names that head.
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
    // Widened to 64 bits before multiplying by mem_unit. For example, totalram 8589934592 with
    // mem_unit 1 gives 8388608 KB; the byte count is past what 32 bits hold.
    uint64_t total_kb = static_cast<uint64_t>(si.totalram) * si.mem_unit / 1024;

    EXPECT_EQ(line_after(log, "[info][F:L:f()] OS type: "), names.sysname);
    std::string distribution = line_after(log, "[info][F:L:f()] Distrib: ");
    std::string os_release = vxtest::read_file("/etc/os-release") + vxtest::read_file("/usr/lib/os-release");
    EXPECT_FALSE(distribution.empty());
    EXPECT_NE(os_release.find(distribution), std::string::npos) << distribution;
    EXPECT_EQ(line_after(log, "[info][F:L:f()] Kernel version: "), names.release);
    EXPECT_EQ(line_after(log, "[info][F:L:f()] Total memory: "), std::to_string(total_kb) + " KB");
    unsigned long long free_kb = 0;
    EXPECT_EQ(std::sscanf(line_after(log, "[info][F:L:f()] Free memory: ").c_str(), "%llu KB", &free_kb), 1);
    EXPECT_GT(free_kb, 0u);
    EXPECT_LE(free_kb, total_kb);

    // The lines in their order; of the processor lines only their shape.
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> heads = {"",
                                            "",
                                            "--- Velmorit application framework 0.85",
                                            "--- started : DATE",
                                            "--- application : prog",
                                            "",
                                            "[info][F:L:f()] OS type: ",
                                            "[info][F:L:f()] Distrib: ",
                                            "[info][F:L:f()] Kernel version: ",
                                            "[info][F:L:f()] Total memory: ",
                                            "[info][F:L:f()] Free memory: ",
                                            "[cpu][F:L:f()] --- CPU"};
    // The five extra lines are the processor name line, the extension line and the three closing
    // lines. Every line between the heads and the name line must be a processor line.
    ASSERT_GE(lines.size(), heads.size() + 5) << log;
    for (size_t i = 0; i < heads.size(); ++i) EXPECT_EQ(lines[i].rfind(heads[i], 0), 0u) << lines[i];
    size_t n = lines.size();
    for (size_t i = heads.size(); i < n - 4; ++i)
        EXPECT_EQ(lines[i].rfind("[cpu][F:L:f()] ", 0), 0u) << lines[i];
    // The name line ends with family, model and stepping; an unknown model's details come before it.
    const std::string& name = lines[n - 5];
    // rfind takes the last " (", so a name that itself holds brackets still yields family, model
    // and stepping.
    ASSERT_NE(name.rfind(" ("), std::string::npos) << name;
    int family = -1, model = -1, stepping = -1;
    EXPECT_EQ(std::sscanf(name.substr(name.rfind(" (")).c_str(), " (%d:%d:%d)", &family, &model, &stepping),
              3)
        << name;
    EXPECT_TRUE(is_extensions_line(lines[n - 4].substr(std::strlen("[cpu][F:L:f()]  - ")))) << lines[n - 4];
    EXPECT_EQ(lines[n - 4].rfind("[cpu][F:L:f()]  - ", 0), 0u);
    EXPECT_EQ(lines[n - 3], "");
    EXPECT_EQ(lines[n - 2], "--- End of log.");
    EXPECT_EQ(lines[n - 1], "");
}

TEST(Info, LinesOnlyWithTheirSwitches) {
    // With only -v, neither kind of line appears. -debug-all adds the level 0 lines, among them
    // memory and processor.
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
        // Each failed check returns its own code, so the parent's exit code tells which one it
        // was.
        if (SYS_GetSystemInfo(0) || SYS_GetSystemInfo(1) || SYS_GetSystemInfo(2))
            return 1;                                               // not detected yet
        auto* cpu = static_cast<SYS_PCPU_t>(SYS_GetSystemInfo(5));  // detects the processor on demand
        if (!cpu || cpu != SYS_GetCPU()) return 2;
        // Item 3 is the processor record's own name array, so the pointers compare equal.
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
        // SYS_InfoDone puts items 0 to 2 back to null. The processor texts are printed after it,
        // so the parent's shape check needs them still to give a text.
        if (SYS_GetSystemInfo(0) || SYS_GetSystemInfo(1) || SYS_GetSystemInfo(2)) return 9;
        std::printf("%s|%s", static_cast<char*>(SYS_GetSystemInfo(3)),
                    static_cast<char*>(SYS_GetSystemInfo(4)));
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_NE(r.out.find('|'), std::string::npos) << r.out;
    EXPECT_TRUE(is_mhz_text(r.out.substr(r.out.find('|') + 1))) << r.out;
}

}  // namespace
