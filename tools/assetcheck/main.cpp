// Validates the show's data: assetcheck DIR [PACK]. With a pack, it must hold exactly the
// directory's files, byte for byte, and the checks run on the pack's contents.
#include <cstdio>

#include "tools/assetcheck/check.h"
#include "tools/common/tool-exit.h"

namespace {

const char* const kUsage = "usage: assetcheck DIR [PACK]\n";

int run(int argc, char** argv) {
    if (argc != 2 && argc != 3) return tool_usage_error();
    assetcheck::Report report;
    assetcheck::Files dir, pack;
    bool dir_read = assetcheck::read_directory(argv[1], dir, report);
    bool pack_read = argc == 3 && assetcheck::read_pack(argv[2], pack, report);
    if (dir_read && pack_read) assetcheck::compare_sets(dir, pack, report);
    // What could not be read is not checked: every file of it would be reported missing.
    if (argc == 3 ? pack_read : dir_read) assetcheck::check_all(argc == 3 ? pack : dir, report);
    // The problems found are the report, on standard output; what could not be read is the
    // tool's own failure, on standard error.
    for (const std::string& e : report.unread) fprintf(stderr, "assetcheck: %s\n", e.c_str());
    for (const std::string& e : report.errors) printf("assetcheck: %s\n", e.c_str());
    if (!report.ok()) {
        if (!report.errors.empty()) printf("assetcheck: %zu problems\n", report.errors.size());
        return 1;
    }
    printf("assetcheck: %zu files, every check passed\n", (argc == 3 ? pack : dir).size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { tool_main("assetcheck", kUsage, argc, argv, run); }
