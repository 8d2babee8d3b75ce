// Validates the show's data: assetcheck DIR [PACK]. With a pack, it must hold exactly the
// directory's files, byte for byte, and the checks run on the pack's contents.
#include <cstdio>

#include "tools/assetcheck/check.h"
#include "tools/common/tool-exit.h"

namespace {

int run(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: assetcheck DIR [PACK]\n");
        return 2;
    }
    assetcheck::Report report;
    assetcheck::Files dir, pack;
    assetcheck::read_directory(argv[1], dir, report);
    if (argc == 3 && assetcheck::read_pack(argv[2], pack, report))
        assetcheck::compare_sets(dir, pack, report);
    assetcheck::check_all(argc == 3 ? pack : dir, report);
    for (const std::string& e : report.errors) printf("assetcheck: %s\n", e.c_str());
    if (!report.ok()) {
        printf("assetcheck: %zu problems\n", report.errors.size());
        return 1;
    }
    printf("assetcheck: %zu files, every check passed\n", (argc == 3 ? pack : dir).size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { tool_main("assetcheck", argc, argv, run); }
