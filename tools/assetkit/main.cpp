// Builds the show's data directory: meshes, textures, the hand-written sources of data/ and the
// dialog font. The music is made by a tool of its own (it is slow and changes rarely).
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/assetkit/models.h"
#include "tools/assetkit/output.h"
#include "tools/assetkit/textures.h"
#include "tools/common/tool-exit.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: assetkit OUTPUT_DIR DATA_DIR FONT_DIR\n");
        tool_exit("assetkit", 2);
    }
    assetkit::remove_temporaries_when_stopped("assetkit");
    const std::string out = argv[1], data = argv[2], fonts = argv[3];
    std::error_code ec;
    fs::directory_iterator listing(data, ec);
    if (ec) {
        fprintf(stderr, "assetkit: cannot read the data folder %s: %s\n", data.c_str(), ec.message().c_str());
        tool_exit("assetkit", 1);
    }
    fs::create_directories(out, ec);
    if (ec) {
        fprintf(stderr, "assetkit: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        tool_exit("assetkit", 1);
    }
    bool ok = assetkit::make_meshes(out);
    ok = assetkit::make_textures(out, fonts) && ok;
    std::string why;
    for (const auto& entry : listing) {
        if (!entry.is_regular_file()) continue;
        std::string to = (fs::path(out) / entry.path().filename()).string();
        if (!assetkit::copy_file(entry.path().string(), to, &why)) {
            fprintf(stderr, "assetkit: cannot copy %s to %s: %s\n", entry.path().c_str(), to.c_str(),
                    why.c_str());
            ok = false;
        }
    }
    if (!assetkit::copy_file(fonts + "/DejaVuSans.ttf", out + "/DejaVuSans.ttf", &why)) {
        fprintf(stderr, "assetkit: cannot copy the dialog font: %s\n", why.c_str());
        ok = false;
    }
    tool_exit("assetkit", ok ? 0 : 1);
}
