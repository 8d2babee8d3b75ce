// Loads a configuration file made of the input, saves what it read and loads the saved file
// again: the second load gives the same values, and a value the format cannot hold fails the save.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/mem.h"

namespace {

int32_t flag, number;
float ratio;
char* text;
std::vector<char*> copies;  // every text the loads made, released after each round

// Rows of the same name are applied in table order: the text row has just stored its copy.
void keep_copy(const char*) { copies.push_back(text); }

const SYS_CFG_t rows[] = {
    {"flag", &flag, SYS_CFG_TYPE_BOOL, nullptr},
    {"number", &number, SYS_CFG_TYPE_INT, nullptr},
    {"ratio", &ratio, SYS_CFG_TYPE_FLOAT, nullptr},
    {"text", &text, SYS_CFG_TYPE_TEXT, nullptr},
    {"text", reinterpret_cast<void*>(keep_copy), SYS_CFG_TYPE_CALLBACK, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

struct Values {
    int32_t flag, number;
    float ratio;
    bool has_text;
    std::string text;
};

Values load(const char* path) {
    flag = 0, number = 0, ratio = 0, text = nullptr;
    SYS_CfgLoad(path, rows);
    Values v{flag, number, ratio, text != nullptr, text ? text : ""};
    for (char* copy : copies) SYS_MEM_FREE(copy);
    copies.clear();
    return v;
}

// "%f" keeps six decimals; the number read back is the float nearest to that text.
bool same_number(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b || std::fabs(b - a) <= 5e-7f + std::fabs(a) * 0x1p-23f;
}

std::string scratch(const char* what) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-fuzz-cfg-" + std::to_string(getpid()) + what;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // Outside the working directory, so no run leaves a file in the tree it was started from.
    static const std::string input = scratch(".in"), saved = scratch(".cfg");
    FILE* f = std::fopen(input.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    Values first = load(input.c_str());
    flag = first.flag, number = first.number, ratio = first.ratio;
    std::string kept = first.text;
    text = first.has_text ? kept.data() : nullptr;
    // A text the line format cannot hold fails the save and leaves no file: one with a character
    // that would end it early, or whose line (text = "...") the 2048-byte line reader would cut.
    bool saveable = !first.has_text || (!std::strpbrk(kept.c_str(), "=\"#\r\n") && kept.size() + 10 < 2048);
    int32_t result = SYS_CfgSave(saved.c_str(), rows);
    if (!saveable) {
        if (result != -1 || access(saved.c_str(), F_OK) == 0) std::abort();
        unlink(input.c_str());
        return 0;
    }
    if (result != 0) std::abort();
    Values second = load(saved.c_str());
    if (second.flag != first.flag || second.number != first.number ||
        !same_number(first.ratio, second.ratio) || second.has_text != first.has_text ||
        second.text != first.text)
        std::abort();
    unlink(input.c_str());
    unlink(saved.c_str());
    return 0;
}
