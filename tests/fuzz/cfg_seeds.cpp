// Seeds for the configuration-file target: a file written by the framework's own saver and a
// hand-written one with comments, blanks, tabs, line ends of both kinds and repeated names.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "framework/core/cfg.h"

// Returns 0 when every seed was written.
int cfg_seeds(const std::string& dir) {
    std::string folder = dir + "/fuzz_cfg";
    mkdir(folder.c_str(), 0755);
    int32_t flag = 1, number = -42;
    float ratio = 2.5f;
    char words[] = "hello world";
    char* text = words;
    const SYS_CFG_t rows[] = {
        {"flag", &flag, SYS_CFG_TYPE_BOOL, nullptr},
        {"number", &number, SYS_CFG_TYPE_INT, nullptr},
        {"ratio", &ratio, SYS_CFG_TYPE_FLOAT, nullptr},
        {"text", &text, SYS_CFG_TYPE_TEXT, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    if (SYS_CfgSave((folder + "/saved").c_str(), rows) != 0) return 1;
    const std::string hand =
        "# settings\n"
        "   flag = \"yes\" # on\n"
        "\tnumber\t= \"12abc\"\r\n"
        "ratio = \"-1e3\"\n"
        "text = \"a=b\"\n"
        "text = \"unterminated\n"
        "bare\n"
        "\n"
        "ratio = \"0.000001\"";
    FILE* f = std::fopen((folder + "/hand").c_str(), "wb");
    if (!f) return 1;
    bool ok = std::fwrite(hand.data(), 1, hand.size(), f) == hand.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
