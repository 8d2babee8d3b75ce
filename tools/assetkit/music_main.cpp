// Renders the show's music and encodes it as Ogg Vorbis: vx_music OUTPUT.ogg
#include <cstdio>
#include <string>

#include "tools/assetkit/music.h"
#include "tools/common/tool-exit.h"

namespace {

int run(int argc, char** argv) {
    if (argc != 2) return tool_usage_error();
    std::string why;
    if (!assetkit::encode_ogg(argv[1], assetkit::render_music(), assetkit::kMusicRate, 0.3f, &why)) {
        fprintf(stderr, "vx_music: cannot write %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { tool_main("vx_music", "usage: vx_music OUTPUT.ogg\n", argc, argv, run); }
