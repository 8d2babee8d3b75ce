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

namespace {

// Copies every regular file of the data folder into out. An entry whose target cannot be looked
// at (a link to itself, a target name too long, a folder on the way that may not be searched) is
// named and fails the copy; one that leads nowhere, and whatever is not a regular file, is left.
bool copy_data(const std::string& data, const std::string& out) {
    bool ok = true;
    std::string why;
    std::error_code ec;
    for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_error;
        fs::file_status status = it->status(status_error);
        if (status.type() == fs::file_type::not_found || fs::is_other(status) || fs::is_directory(status))
            continue;
        if (status_error) {
            fprintf(stderr, "assetkit: cannot look at %s: %s\n", it->path().c_str(),
                    status_error.message().c_str());
            ok = false;
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        std::string to = (fs::path(out) / it->path().filename()).string();
        if (!assetkit::copy_file(it->path().string(), to, &why)) {
            fprintf(stderr, "assetkit: cannot copy %s to %s: %s\n", it->path().c_str(), to.c_str(),
                    why.c_str());
            ok = false;
        }
    }
    if (ec) {
        fprintf(stderr, "assetkit: cannot read the data folder %s: %s\n", data.c_str(), ec.message().c_str());
        ok = false;
    }
    return ok;
}

int run(int argc, char** argv) {
    if (argc != 4) return tool_usage_error();
    const std::string out = argv[1], data = argv[2], fonts = argv[3];
    std::error_code ec;
    fs::directory_iterator listing(data, ec);
    if (ec) {
        fprintf(stderr, "assetkit: cannot read the data folder %s: %s\n", data.c_str(), ec.message().c_str());
        return 1;
    }
    fs::create_directories(out, ec);
    if (ec) {
        fprintf(stderr, "assetkit: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    bool ok = assetkit::make_meshes(out);
    ok = assetkit::make_textures(out, fonts) && ok;
    ok = copy_data(data, out) && ok;
    std::string why;
    if (!assetkit::copy_file(fonts + "/DejaVuSans.ttf", out + "/DejaVuSans.ttf", &why)) {
        fprintf(stderr, "assetkit: cannot copy the dialog font: %s\n", why.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    tool_main("assetkit", "usage: assetkit OUTPUT_DIR DATA_DIR FONT_DIR\n", argc, argv, run);
}
