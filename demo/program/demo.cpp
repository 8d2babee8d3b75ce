#include "demo/program/demo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/ife.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "demo/modules/subsystems.h"
#include "demo/modules/texcache.h"
#include "demo/program/debugfont.h"
#include "demo/program/loop.h"
#include "demo/program/mesh.h"
#include "demo/program/scenery.h"
#include "demo/program/timeline.h"
#include "engine/kvx_render.h"
#include "framework/core/cfg.h"
#include "framework/core/file-pack.h"
#include "framework/core/file.h"
#include "framework/core/mem.h"
#include "framework/core/time.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/WM.h"

demo_screen_t demo_screen = {0, 800, 600, 0};
int32_t debug_flag = 0;
int32_t debug_adjust = 33000;
int32_t loading_counter = 0;

ife_interface loading_layers, v_blur_layers, h_blur_layers, flash_layers, blackfade_layers, vr_layers,
    robotok_layers, title_layers, credits_layers, greets_layers;

demo_mesh small_vehicle_body, small_vehicle_track, small_vehicle_wheels[4], robot_mesh, t1_mesh,
    large_vehicle_body, large_vehicle_track, large_vehicle_wheels[11], sky_mesh;

uint32_t font_tex, blur_tex, noise_tex[10], readback_tex, robot_tex_1, robot_tex_2, desert_tex, t1_tex,
    t1b_tex, sky_tex, greets_tex;

float random_a[RANDOM_TABLE_SIZE], random_b[RANDOM_TABLE_SIZE], random_c[RANDOM_TABLE_SIZE];
int32_t t1_grid = 0;

int32_t scene_time = 0;
float camera_jitter[3];
int32_t camera_key = 0;
uint8_t readback_buffer[READBACK_WIDTH * READBACK_HEIGHT * 3];

namespace {

// The layers of the loading screen advance 19.6 ms a step.
constexpr long double kLoadingStepMs = 19.6L;

struct mesh_asset {
    demo_mesh* mesh;
    const char* stem;
};

// Loaded in this order, one loading step after each.
const mesh_asset kMeshes[] = {
    {&small_vehicle_body, "0000_test"},
    {&small_vehicle_track, "0001_lanctalp"},
    {&small_vehicle_wheels[0], "0002_kerek_01"},
    {&small_vehicle_wheels[1], "0003_kerek_02"},
    {&small_vehicle_wheels[2], "0004_kerek_03"},
    {&small_vehicle_wheels[3], "0005_kerek_04"},
    {&robot_mesh, "0000_rover"},
    {&t1_mesh, "0000_t1"},
    {&large_vehicle_body, "xx00_crawler K-7"},
    {&large_vehicle_track, "xx01_lanctalp"},
    {&large_vehicle_wheels[0], "xx02_kerek_01"},
    {&large_vehicle_wheels[1], "xx03_kerek_02"},
    {&large_vehicle_wheels[2], "xx04_kerek_03"},
    {&large_vehicle_wheels[3], "xx05_kerek_04"},
    {&large_vehicle_wheels[4], "xx06_kerek_05"},
    {&large_vehicle_wheels[5], "xx07_kerek_06"},
    {&large_vehicle_wheels[6], "xx08_kerek_07"},
    {&large_vehicle_wheels[7], "xx09_kerek_08"},
    {&large_vehicle_wheels[8], "xx10_kerek_09"},
    {&large_vehicle_wheels[9], "xx11_kerek_10"},
    {&large_vehicle_wheels[10], "xx12_kerek_11"},
    {&sky_mesh, "0000_GeoSphere01"},
};

struct layer_asset {
    ife_interface* set;
    const char* file;
};

const layer_asset kLayerSets[] = {
    {&v_blur_layers, "v_blur.ife"},       {&h_blur_layers, "h_blur.ife"},   {&flash_layers, "flash.ife"},
    {&blackfade_layers, "blackfade.ife"}, {&vr_layers, "vr.ife"},           {&robotok_layers, "robotok.ife"},
    {&title_layers, "title.ife"},         {&credits_layers, "credits.ife"}, {&greets_layers, "greets.ife"},
};

struct texture_asset {
    uint32_t* id;
    const char* file;
};

const texture_asset kTextures[] = {
    {&robot_tex_1, "rover01.tga"}, {&robot_tex_2, "rover02.tga"}, {&desert_tex, "desert-texture.tga"},
    {&t1_tex, "t1.tga"},           {&t1b_tex, "t1b.tga"},         {&sky_tex, "sky.tga"},
    {&greets_tex, "greets.tga"},
};

// A new texture bound with texturing on, its filters and edge wrap set.
uint32_t new_texture(GLint filter, GLint wrap) {
    GLuint id = 0;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    return id;
}

// The debug font as a 64 x 64 luminance image: bitmap byte i, bit j is pixel i x 8 + j (rows 0 to 35); the
// rows below are never sampled and stay 0.
void make_font_texture() {
    auto image = std::make_unique<uint8_t[]>(64 * 64);
    for (int32_t i = 0; i < FONT_BITMAP_BYTES; ++i)
        for (int32_t j = 0; j < 8; ++j) image[i * 8 + j] = font_bit(i, j);
    font_tex = new_texture(GL_NEAREST, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, 1, 64, 64, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, image.get());
}

// The blur target: 512 x 512 RGB with no image yet; the blur layers draw it as "BUF0.JPG".
void make_blur_target() {
    blur_tex = new_texture(GL_LINEAR, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, 512, 512, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    ife_buffer_textures[0] = static_cast<int32_t>(blur_tex);
}

// Ten 1024 x 1024 luminance images of random bytes 0..254, drawn in index order. No scene draws them; their
// draws decide the random tables that follow.
void make_noise_textures() {
    constexpr int32_t kSide = 1024;
    auto image = std::make_unique<uint8_t[]>(kSide * kSide);
    for (uint32_t& id : noise_tex) {
        for (int32_t i = 0; i < kSide * kSide; ++i) image[i] = static_cast<uint8_t>(random_below(255));
        id = new_texture(GL_LINEAR, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, 1, kSide, kSide, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, image.get());
        loading_step();
    }
}

// Three draws per index, a, b, c in turn: Random(2000) / 1000 - 1.
void fill_random_tables() {
    for (int32_t i = 0; i < RANDOM_TABLE_SIZE; ++i)
        for (float* table : {random_a, random_b, random_c})
            table[i] = static_cast<float>(random_below(2000) / 1000.0L - 1);
}

// True when something of that name is there but this process cannot read it.
bool unreadable(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno != ENOENT && errno != ENOTDIR;
}

// Both places are tried. A pack that is there but refused is named with the reason on standard error;
// one above the program that cannot be read at all is taken as absent, since it may well be someone
// else's. Without any pack the show can still run from loose files; when even the settings dialog's
// file is missing, the run ends here with one line that names the pack, before any window is made.
void mount_data_pack() {
    bool mounted = false, refused = false;
    const char* const places[] = {"../../../vessix.dat", "vessix.dat"};
    for (const char* place : places) {
        char* path = SYS_PathGet(SYS_PATH_SYSTEM, place);
        if (!path) continue;
        if (place == places[0] && unreadable(path)) {
            SYS_MEM_FREE(path);
            continue;
        }
        if (SYS_FilePackOpen(path) == 0) {
            mounted = true;
        } else if (const char* why = sys_pack_refusal()) {
            refused = true;
            std::fprintf(stderr, "Data pack %s refused: %s.\n", path, why);
        }
        SYS_MEM_FREE(path);
    }
    if (mounted || SYS_FileExists("cfg.xml") == 0) return;
    if (!refused) {
        short_string line = "Data pack not found: " + program_path + "vessix.dat.";
        std::fprintf(stderr, "%.*s\n", line.size(), line.chars);
        unit_log(line);
    }
    subsystems_exit(1);
}

}  // namespace

void loading_step() {
    ++loading_counter;
    viewport_16_9();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ife_draw(loading_layers, static_cast<float>(loading_counter * kLoadingStepMs));
    wmSwapBuffers(demo_window);
    shell_input.last_key = 0;
    wmProcessEvents();
    SYS_Sleep(10);
}

void demo_load() {
    demo_screen.fullscreen = 0;
    demo_screen.width = 800;
    demo_screen.height = 600;
    subsystems_init();
    mount_data_pack();
    creatwindow("vessix", demo_screen.width, demo_screen.height, demo_screen.fullscreen);
    debug_flag = SYS_CfgGet("debug", SYS_CFG_FLAG) != 0 ? 1 : 0;
    // Layers named "RT" and "GLOW" take the engine's texture names.
    ife_set_engine_textures(&kvx_framebuffer_textures[0], &kvx_glow_texture);

    ife_load(loading_layers, "loading.ife", "");
    for (const mesh_asset& m : kMeshes) {
        mesh_load(*m.mesh, m.stem);
        loading_step();
    }

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    txOptions(TX_ORDER, 1);
    txOptions(TX_QUALITY, demo_settings.texture_quality);
    // Textures of the loading screen stay valid; the cache just forgets them.
    tex_reset();

    make_font_texture();
    make_blur_target();
    loading_step();
    for (const layer_asset& l : kLayerSets) {
        ife_load(*l.set, l.file, "");
        loading_step();
    }
    make_noise_textures();
    for (const texture_asset& t : kTextures) {
        *t.id = static_cast<uint32_t>(tex_load(t.file, 3));
        loading_step();
    }
    ife_load(v_blur_layers, "v_blur.ife", "");
    loading_step();
    ife_load(h_blur_layers, "h_blur.ife", "");
    loading_step();

    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &readback_tex);
    glBindTexture(GL_TEXTURE_2D, readback_tex);
    fill_random_tables();
    t1_grid = static_cast<int32_t>(std::sqrt(static_cast<long double>(t1_mesh.face_count)));
    glEnable(GL_NORMALIZE);

    demo_time = 0;
    fps_text = "0";
}

void demo_main() {
    demo_load();
    if (!demo_settings.nosound) music_start("demo.ogg");
    SYS_TimerReset();
    frame_loop();
    show_end();
}
