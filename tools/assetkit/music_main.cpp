// Renders the show's music and encodes it as Ogg Vorbis: vx_music OUTPUT.ogg
#include <cstdio>
#include <string>

#include "tools/assetkit/music.h"
#include "tools/assetkit/output.h"
#include "tools/common/tool-exit.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vx_music OUTPUT.ogg\n");
        tool_exit("vx_music", 2);
    }
    assetkit::remove_temporaries_when_stopped("vx_music");
    std::string why;
    if (!assetkit::encode_ogg(argv[1], assetkit::render_music(), assetkit::kMusicRate, 0.3f, &why)) {
        fprintf(stderr, "vx_music: cannot write %s: %s\n", argv[1], why.c_str());
        tool_exit("vx_music", 1);
    }
    tool_exit("vx_music", 0);
}
