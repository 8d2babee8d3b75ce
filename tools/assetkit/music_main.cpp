// Renders the show's music and encodes it as Ogg Vorbis: vx_music OUTPUT.ogg
#include <cstdio>

#include "tools/assetkit/music.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vx_music OUTPUT.ogg\n");
        return 2;
    }
    if (!assetkit::encode_ogg(argv[1], assetkit::render_music(), assetkit::kMusicRate, 0.3f)) {
        fprintf(stderr, "vx_music: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
