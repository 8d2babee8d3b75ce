// The demo-project player's screen effects and their resources: noise textures, work
// textures, a star field and the scale from the 1024 x 768 design space to the screen, made
// once by dsx_effects_init; the noise overlay, the textured overlay, the screen passes through
// shader programs and the fixed effects with the lightning bolt. Main thread, OpenGL context
// current.
#pragma once
#include <cstdint>

#include "engine/dsx_project.h"

struct dsx_star {
    float x, y, z;
    float brightness;
};

constexpr int32_t DSX_NOISE_TEXTURES = 32;
constexpr int32_t DSX_WORK_TEXTURES = 8;
constexpr int32_t DSX_STARS = 20001;

extern int32_t dsx_noise_textures[DSX_NOISE_TEXTURES];
extern int32_t dsx_work_textures[DSX_WORK_TEXTURES];  // 0-3 screen-sized, 4-7 256 x 256
extern dsx_star dsx_stars[DSX_STARS];
extern float dsx_scale_x, dsx_scale_y;
extern int32_t dsx_program_a, dsx_program_b;  // shader programs; 0 draws with the fixed pipeline

// Every resource for a screen of width x height, and an empty scene-name cache. Running it
// again makes new textures without deleting the old ones.
void dsx_effects_init(int32_t width, int32_t height);
// A random noise texture added over the whole screen at grey level v/1000.
void dsx_noise_overlay(float v);
// A jagged line from start to the centre of face `face` of the scene's object 0.
void dsx_lightning_bolt(_KVX_SCENE* scene, const _KVX_VECTOR& start, int32_t face);
// Part codes 1005, 2001-2003 and 4001-4006 with the key's value v; false for another code.
bool dsx_effect_run(DSX_Project* project, const DSX_Operator& op, float v);
// The work texture of that number bound on unit 0 with 2D texturing on; numbers outside 0..7
// bind no texture.
void dsx_bind_work_texture(int32_t n);
