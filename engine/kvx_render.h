// The renderer's process-wide settings and counters, with the defaults its module start-up
// sets, and the work textures: eight 800 x 600 framebuffer textures and one square glow
// texture that the screen (or the depth buffer) is copied into. Main thread, the thread of the
// OpenGL context.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

extern _KVX_VECTOR kvx_eye, kvx_target;  // camera of the last render or camera set-up
extern _KVX_VECTOR kvx_translation;      // added to every object drawn
extern float kvx_scale[3];               // object scale, and the view's in the camera renders
extern float kvx_uniform_scale;          // view scale of the uniform, coloured and pick renders
extern float kvx_draw_fraction;          // fraction of each object's faces drawn; negative: all
extern kvx_bool kvx_anisotropy;          // maximum anisotropic filtering on material textures
extern kvx_bool kvx_clip_enabled;        // user clip plane 0 during renders
extern double kvx_clip_plane[4];
extern int32_t kvx_flare_point_size;  // pixels
extern int32_t kvx_glow_size;         // side of the glow texture in pixels
extern float kvx_extrusion;           // of the scene being shadowed
extern float kvx_color[3];
extern int32_t kvx_pick_x, kvx_pick_y;
extern int32_t kvx_faces_drawn, kvx_objects_drawn, kvx_particles_drawn;
extern int32_t kvx_framebuffer_textures[8];  // 0 until created
extern int32_t kvx_glow_texture;             // 0 until created

constexpr int32_t KVX_FRAMEBUFFER_WIDTH = 800;
constexpr int32_t KVX_FRAMEBUFFER_HEIGHT = 600;
constexpr int32_t KVX_DEPTH_GRAB_SIZE = 512;

// Width and height in pixels of what is drawn into: the demo window's content, or without one
// the far edges of the current viewport.
void kvx_drawable_size(int32_t& width, int32_t& height);

// Module start-up: the defaults.
void kvx_render_unit_init();
void kvx_set_translation(float x, float y, float z);
void kvx_set_color(float r, float g, float b);
// Clear colour (0, 0, 0, 0); clears colour and depth, then stencil.
void kvx_clear();

// New names every call; the old textures are kept.
void kvx_framebuffer_texture_create();
void kvx_glow_texture_create();
// Copy the lower-left 800 x 600 screen pixels (RGBA), or 512 x 512 depth values, into
// framebuffer texture i (0..7; other values are ignored), which stays bound; only the part
// inside the drawable is copied, the texels beyond it keep what they held. A texture of
// another size or kind is first made an 800 x 600 RGBA or 512 x 512 depth texture, cleared.
void kvx_framebuffer_grab(int32_t i);
void kvx_depth_grab(int32_t i);
// Copy the lower-left glow-size square, as far as it lies inside the drawable, into the glow
// texture, which stays bound.
void kvx_glow_grab();
