// Helpers of the core tests: a body of gtest checks run in a child process (the framework's
// state is process-wide), the log started from a command line, and the log lines of one tag.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "tests/support/child.h"

namespace vxtest {

// The first 64 bytes the mounted files serve at name, or "<none CODE>" with the error code when it
// cannot be opened.
inline std::string read_served(const std::string& name) {
    SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
    if (!f) return "<none " + std::to_string(SYS_GetError()) + ">";
    std::string text(64, '\0');
    int32_t n = SYS_FileRead(f, text.data(), 64);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    SYS_FileClose(f);
    return text;
}

// The names in a directory that do not begin with a dot, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <class Body>
ChildResult expect_in_child(Body body, int timeout_s = 240) {
    ChildResult r = run_child(
        [&] {
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        timeout_s);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
}

// What the error callback heard, one "code path" line per call, and the callback that records it.
inline std::string& heard() {
    static auto* text = new std::string;
    return *text;
}

inline int32_t record_error(int32_t code, const char* path) {
    heard() += std::to_string(code) + " " + path + "\n";
    return 0;
}

// Fills the switch list with the arguments and starts the log.
inline void start_log(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    SYS_CfgAddArgs(static_cast<int32_t>(argv.size()), argv.data());
    SYS_LogSetFile(vxtest::here("debug.log").c_str());
    SYS_LogInit();
}

// The masked lines of the log that hold the tag.
inline std::string tagged_lines(const std::string& log, const std::string& tag) {
    std::istringstream in(mask(log));
    std::string line, out;
    while (std::getline(in, line))
        if (line.find(tag) != std::string::npos) out += line + "\n";
    return out;
}

}  // namespace vxtest
