/*
 * Holds the renderer's settings and counters, and manages its work textures. blank_texture creates
 * each framebuffer or glow texture. grab copies the screen or depth buffer into one of them, first
 * redefining it when its size or kind no longer matches the request. The copy is clipped to
 * kvx_drawable_size, which reads the demo window when there is one and otherwise the current
 * viewport. kvx_render_unit_init restores the values the definitions start with, and the texture
 * names stay 0 until the create calls run.
 */
#include "engine/kvx_render.h"

#include <algorithm>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/shell.h"
#include "framework/graphics/WM.h"

// These starting values are the same ones kvx_render_unit_init sets, so the settings hold the
// defaults even before module start-up runs.
_KVX_VECTOR kvx_eye = {0, 0, 0}, kvx_target = {0, 0, 0};
_KVX_VECTOR kvx_translation = {0, 0, 0};
float kvx_scale[3] = {1, 1, 1};
float kvx_uniform_scale = 1;
float kvx_draw_fraction = -1;
kvx_bool kvx_anisotropy = 1;
kvx_bool kvx_clip_enabled = 0;
double kvx_clip_plane[4] = {0, 0, 0, 0};
int32_t kvx_flare_point_size = 5;
int32_t kvx_glow_size = 8;
float kvx_extrusion = 0;
float kvx_color[3] = {1, 1, 1};
int32_t kvx_pick_x = 0, kvx_pick_y = 0;
int32_t kvx_faces_drawn = 0, kvx_objects_drawn = 0, kvx_particles_drawn = 0;
int32_t kvx_framebuffer_textures[8] = {};
int32_t kvx_glow_texture = 0;

namespace {

// A new texture of level 0 from a zero-filled tracked block: black and transparent.
int32_t blank_texture(int32_t width, int32_t height, bool clamp, const char* label) {
    // Four bytes per texel for the RGBA upload below; for example, 800 x 600 takes 1,920,000
    // bytes.
    void* pixels = unit_mem_get(width * height * 4, label);
    GLuint name = 0;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (clamp) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // Internal format 4 is the legacy component count and gives an RGBA texture. glTexImage2D
    // copies the pixels during the call, so the block can be freed on the next line.
    glTexImage2D(GL_TEXTURE_2D, 0, 4, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    unit_mem_free(pixels);
    return static_cast<int32_t>(name);
}

bool is_depth_format(GLint format) {
    return format == GL_DEPTH_COMPONENT || format == GL_DEPTH_COMPONENT16 || format == GL_DEPTH_COMPONENT24 ||
           format == GL_DEPTH_COMPONENT32;
}

// Binds the texture with 2D texturing on and copies the lower-left width x height rectangle of
// the screen (depth values for a depth grab) into its level 0, as far as that rectangle lies
// inside the drawable: texels beyond the drawable keep what they held. A texture of another
// size or kind is first made the right one, cleared (black and transparent, or depth 0).
void grab(int32_t texture, bool depth, int32_t width, int32_t height) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    GLint held_width = 0, held_height = 0, held_format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &held_width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &held_height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &held_format);
    // Only whether the format is a depth format is compared, not the exact format, so a depth
    // texture of the right size keeps its depth format. For example, a framebuffer texture made
    // 800 x 600 RGBA and then asked for a depth grab is redefined as 512 x 512 depth, and back
    // again on the next colour grab.
    if (held_width != width || held_height != height || is_depth_format(held_format) != depth) {
        // One 32-bit word per texel covers both the four bytes of an RGBA texel and the one
        // unsigned int of a depth texel.
        std::vector<uint32_t> zeros(size_t(width) * size_t(height));
        if (depth) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT,
                         GL_UNSIGNED_INT, zeros.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, 4, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
        }
    }
    int32_t drawable_width, drawable_height;
    kvx_drawable_size(drawable_width, drawable_height);
    // For example, a 640 x 480 drawable and an 800 x 600 texture copy 640 x 480 texels from the
    // window origin, and the remaining texels keep their contents.
    int32_t w = std::min(width, drawable_width), h = std::min(height, drawable_height);
    // A drawable of zero width or height copies nothing.
    if (w > 0 && h > 0) glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
}

}  // namespace

void kvx_drawable_size(int32_t& width, int32_t& height) {
    if (demo_window) {
        width = demo_window->width;
        height = demo_window->height;
        return;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // These are far edges, not sizes: a viewport at (100, 50) of 400 x 300 gives 500 x 350.
    width = viewport[0] + viewport[2];
    height = viewport[1] + viewport[3];
}

void kvx_render_unit_init() {
    kvx_eye = kvx_target = kvx_translation = {0, 0, 0};
    kvx_scale[0] = kvx_scale[1] = kvx_scale[2] = 1;
    kvx_uniform_scale = 1;
    kvx_draw_fraction = -1;
    kvx_anisotropy = 1;
    kvx_clip_enabled = 0;
    for (double& d : kvx_clip_plane) d = 0;
    kvx_flare_point_size = 5;
    kvx_glow_size = 8;
    kvx_extrusion = 0;
    kvx_color[0] = kvx_color[1] = kvx_color[2] = 1;
    kvx_pick_x = kvx_pick_y = 0;
    kvx_faces_drawn = kvx_objects_drawn = kvx_particles_drawn = 0;
    for (int32_t& t : kvx_framebuffer_textures) t = 0;
    kvx_glow_texture = 0;
}

void kvx_set_translation(float x, float y, float z) { kvx_translation = {x, y, z}; }

void kvx_set_color(float r, float g, float b) {
    kvx_color[0] = r;
    kvx_color[1] = g;
    kvx_color[2] = b;
}

void kvx_clear() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClear(GL_STENCIL_BUFFER_BIT);
}

void kvx_framebuffer_texture_create() {
    for (int32_t& t : kvx_framebuffer_textures) {
        t = blank_texture(KVX_FRAMEBUFFER_WIDTH, KVX_FRAMEBUFFER_HEIGHT, true,
                          " temporary texture data for framebuffer ");
    }
}

void kvx_glow_texture_create() {
    kvx_glow_texture =
        blank_texture(kvx_glow_size, kvx_glow_size, false, " temporary texture data for glow ");
}

void kvx_framebuffer_grab(int32_t i) {
    // Indices outside the eight textures return before the array is read.
    if (i < 0 || i > 7) return;
    grab(kvx_framebuffer_textures[i], false, KVX_FRAMEBUFFER_WIDTH, KVX_FRAMEBUFFER_HEIGHT);
}

void kvx_depth_grab(int32_t i) {
    if (i < 0 || i > 7) return;
    grab(kvx_framebuffer_textures[i], true, KVX_DEPTH_GRAB_SIZE, KVX_DEPTH_GRAB_SIZE);
}

void kvx_glow_grab() { grab(kvx_glow_texture, false, kvx_glow_size, kvx_glow_size); }
