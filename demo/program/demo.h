// The show's main body: start-up, the loading of every asset with a loading screen, then the
// frame loop. The assets and the scene state live in the globals below, which the scenes and the
// vehicle drawers read; they are defined in demo.cpp and never released.
#pragma once
#include <cstdint>

struct demo_mesh;      // a loaded mesh (mesh.h)
struct ife_interface;  // an interface-layer set (demo/modules/ife.h)

// The screen the show runs on; creatwindow overwrites the initial values before any use.
struct demo_screen_t {
    int32_t fullscreen;
    int32_t width;
    int32_t height;
    int32_t viewport_height;  // Round(width / 16 x 9): the centred 16:9 viewport
};
extern demo_screen_t demo_screen;

extern int32_t debug_flag;       // 1 with the switch "debug"
extern int32_t debug_adjust;     // a value of the last scene the debug keys move by 10
extern int32_t loading_counter;  // loading steps done, 51 when loading ends

// Interface-layer sets.
extern ife_interface loading_layers, v_blur_layers, h_blur_layers, flash_layers, blackfade_layers, vr_layers,
    robotok_layers, title_layers, credits_layers, greets_layers;

// Meshes.
extern demo_mesh small_vehicle_body, small_vehicle_track, small_vehicle_wheels[4], robot_mesh, t1_mesh,
    large_vehicle_body, large_vehicle_track, large_vehicle_wheels[11], sky_mesh;

// GL texture names.
extern uint32_t font_tex, blur_tex, noise_tex[10], readback_tex, robot_tex_1, robot_tex_2, desert_tex, t1_tex,
    t1b_tex, sky_tex, greets_tex;

// Random values in [-1, 0.999] in steps of 0.001, drawn once at start-up.
constexpr int32_t RANDOM_TABLE_SIZE = 1001;
extern float random_a[RANDOM_TABLE_SIZE], random_b[RANDOM_TABLE_SIZE], random_c[RANDOM_TABLE_SIZE];

extern int32_t t1_grid;  // Trunc(sqrt(face count of t1_mesh))

// Scene state, rewritten by the scenes every frame.
extern int32_t scene_time;      // the scene clock in ms, set by each scene by its own rule
extern float camera_jitter[3];  // an offset of the scene camera's eye (x, y, z)
extern int32_t camera_key;      // pattern x 64 + row, for the scenes that pick a camera by it
constexpr int32_t READBACK_WIDTH = 200, READBACK_HEIGHT = 112;
// The read-back image, 3 bytes a pixel, rows from the bottom.
extern uint8_t readback_buffer[READBACK_WIDTH * READBACK_HEIGHT * 3];

// The main body: start-up, loading, music, frame loop, shut-down; then the runtime's end.
void demo_main();
// Everything before the music and the first frame: the registry's start-ups, the data pack, the
// window, every asset with a loading step after each, the random tables.
void demo_load();
// One frame of the loading screen, after each asset.
void loading_step();
