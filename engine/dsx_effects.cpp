/*
 * Effect operators for the engine's projects, chosen by an operator's part code and driven by a
 * level v that several of them scale as v / 1000. dsx_effects_init must run first, with an OpenGL
 * context current. It clears the scene cache, places the stars, sets the window's scale against
 * 1024 x 768, and builds the noise and work textures that the other routines bind. dsx_effect_run
 * then sends each operator to one routine here; each routine sets the drawing state it needs and
 * leaves it changed.
 */
#include "engine/dsx_effects.h"

#include <cmath>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_render.h"

int32_t dsx_noise_textures[DSX_NOISE_TEXTURES] = {};
int32_t dsx_work_textures[DSX_WORK_TEXTURES] = {};
dsx_star dsx_stars[DSX_STARS] = {};
float dsx_scale_x = 0, dsx_scale_y = 0;
int32_t dsx_program_a = 0, dsx_program_b = 0;

namespace {

constexpr double kDegree = M_PI / 180;

// The new texture stays bound, so the callers' following parameter and upload calls go to it.
int32_t new_texture() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return static_cast<int32_t>(name);
}

void make_noise() {
    // One buffer serves every noise texture: it is refilled with new random bytes before each
    // upload and freed once at the end.
    auto* texels = static_cast<uint8_t*>(unit_mem_get(256 * 256, "noise texture data"));
    for (int32_t& texture : dsx_noise_textures) {
        for (int32_t i = 0; i < 256 * 256; ++i) texels[i] = static_cast<uint8_t>(random_below(256));
        texture = new_texture();
        glTexImage2D(GL_TEXTURE_2D, 0, 1, 256, 256, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, texels);
    }
    unit_mem_free(texels);
}

void make_work_textures(int32_t width, int32_t height) {
    // Sized for the largest upload: four bytes a texel for the screen-sized textures, but never
    // less than the 256 x 256 RGB ones need. Example: 1024 x 768 gives 3,145,728 bytes.
    int64_t bytes = int64_t(width) * height * 4;
    if (bytes < 256 * 256 * 3) bytes = 256 * 256 * 3;
    // A size that does not fit a 32-bit count stops with a run error before anything is allocated.
    if (bytes > INT32_MAX) run_error(RTE_INVALID_FLOAT_OPERATION);
    void* scratch = unit_mem_get(static_cast<int32_t>(bytes), "work texture data");
    glEnable(GL_TEXTURE_2D);
    for (int32_t n = 0; n < DSX_WORK_TEXTURES; ++n) {
        dsx_work_textures[n] = new_texture();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Work textures 0 to 3 match the screen size; the rest are 256 x 256. All of them get
        // clamp-to-edge wrap.
        int32_t w = n < 4 ? width : 256, h = n < 4 ? height : 256;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, scratch);
    }
    unit_mem_free(scratch);
}

void identity(GLenum matrix) {
    glMatrixMode(matrix);
    glLoadIdentity();
}

// Texture corners (1, 1), (0, 1), (0, 0), (1, 0) at the screen's corners, from the top right.
void full_screen_quad() {
    glBegin(GL_QUADS);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glEnd();
}

void additive() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
}

// p[0..2] is the colour, scaled by v / 1000: p[0] = 255 with v = 500 gives 0.5. p[3] picks the
// work texture, and p[4] picks opaque, additive or colour-weighted blending; any other p[4] keeps
// the blend state as it was.
void overlay(const uint8_t* p, float v) {
    float level = v / 1000;
    glEnable(GL_TEXTURE_2D);
    glColor3f(p[0] / 255.0f * level, p[1] / 255.0f * level, p[2] / 255.0f * level);
    if (p[4] == 0) {
        glDisable(GL_BLEND);
    } else if (p[4] == 1) {
        additive();
    } else if (p[4] == 2) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
    }
    dsx_bind_work_texture(p[3]);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    // Identity matrices make the quad's corners at plus and minus 1 cover the whole viewport.
    identity(GL_MODELVIEW);
    identity(GL_PROJECTION);
    identity(GL_TEXTURE);
    glDisable(GL_LIGHTING);
    full_screen_quad();
}

// The program's entry points may be missing where the driver offers no shaders; program 0 is
// the fixed pipeline then.
void use_program(int32_t program) {
    if (glUseProgramObjectARB) glUseProgramObjectARB(static_cast<GLhandleARB>(program));
}
void set_uniform(int32_t program, const char* name, float f, bool integer) {
    if (!glGetUniformLocationARB || !glUniform1fARB || !glUniform1iARB) return;
    // A name the program lacks gets location -1, which the OpenGL uniform calls ignore.
    GLint at = glGetUniformLocationARB(static_cast<GLhandleARB>(program), name);
    if (integer) {
        glUniform1iARB(at, static_cast<GLint>(f));
    } else {
        glUniform1fARB(at, f);
    }
}

// Draws a work texture full screen through a program, with SIZE = v / 1000 and the sampler on unit
// 0. The uniforms are set after the program is made current, because OpenGL uniform calls apply to
// the current program. Program 0 is restored at the end.
void screen_pass(int32_t program, int32_t texture, bool disable_units, bool disable_blend, float v) {
    use_program(program);
    set_uniform(program, "SIZE", v / 1000, false);
    if (disable_units && glActiveTextureARB) {
        // Texturing is switched off on units 1 to 3, then unit 0 is made active again so the bind
        // below lands on it.
        for (GLenum unit = 1; unit <= 3; ++unit) {
            glActiveTextureARB(GL_TEXTURE0_ARB + unit);
            glDisable(GL_TEXTURE_2D);
        }
        glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    dsx_bind_work_texture(texture);
    set_uniform(program, "texture", 0, true);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    identity(GL_MODELVIEW);
    identity(GL_PROJECTION);
    glDisable(GL_LIGHTING);
    if (disable_blend) glDisable(GL_BLEND);
    glColor3f(1, 1, 1);
    full_screen_quad();
    use_program(0);
}

void screen_passes(int32_t part, const uint8_t* p, float v) {
    if (part == 2001) screen_pass(dsx_program_a, p[0], true, false, v);
    if (part == 2002) screen_pass(dsx_program_b, p[0], true, false, v);
    // Parts 2001 and 2002 are single passes and end here; 2003 chains both programs.
    if (part != 2003) return;
    screen_pass(dsx_program_a, p[0], false, true, v);
    dsx_bind_work_texture(0);
    // 1024 x dsx_scale_x rounds back to the width given to dsx_effects_init, 1280 for a 1280-wide
    // window, and likewise for the height. The screen image goes into work texture 0, which the
    // second pass reads.
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, static_cast<GLsizei>(round_even(1024.0L * dsx_scale_x)),
                     static_cast<GLsizei>(round_even(768.0L * dsx_scale_y)), 0);
    screen_pass(dsx_program_b, 0, false, false, v);
}

bool has_object(const DSX_Project* project, int32_t object) {
    // Checks that scene 0 exists and that the index lies within its objects before any object is
    // touched.
    return project->scene_count > 0 && object >= 0 && object < project->scenes[0].object_count;
}

void random_emitters(DSX_Project* project, float v) {
    for (int32_t object : {111, 105, 114}) {
        // Each object is switched on with one chance in 40. The draw is made even when the object
        // is missing, so every call takes three draws.
        bool on = random_below(40) == 20;
        if (has_object(project, object)) project->scenes[0].objects[object].particle.enabled = on;
    }
    // Level 0 overrides those draws and turns all three objects off.
    if (v != 0) return;
    for (int32_t object : {111, 105, 114}) {
        if (has_object(project, object)) project->scenes[0].objects[object].particle.enabled = 0;
    }
}

void ring(DSX_Project* project, float v) {
    // Needs layer 1 with at least one entry; the first entry's texture is the ring's.
    if (project->layer_count < 2 || project->layers[1].count < 1) return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(project->layers[1].layers[0].texid));
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The texture offset moves with v: at v = 0, the first quad's u starts at 1.15.
    double o = -0.15 - v / 1000.0;
    glBegin(GL_QUADS);
    // 181 quads of 2 degrees each go once round and two degrees more, between radii 60 and 90 at z
    // = -10. The grey level sin(i degrees) rises from 0 at the ends to 1 at i = 90.
    for (int32_t i = 0; i <= 180; ++i) {
        double s = std::sin(i * kDegree);
        double a0 = 2 * i * kDegree, a1 = 2 * (i + 1) * kDegree;
        double u0 = 1 - (o + 0.002 * i), u1 = 1 - (o + 0.002 * (i + 1));
        glColor3d(s, s, s);
        glTexCoord2d(u0, 1);
        glVertex3d(90 * std::sin(a0), 90 * std::cos(a0), -10);
        glTexCoord2d(u1, 1);
        glVertex3d(90 * std::sin(a1), 90 * std::cos(a1), -10);
        glTexCoord2d(u1, 0);
        glVertex3d(60 * std::sin(a1), 60 * std::cos(a1), -10);
        glTexCoord2d(u0, 0);
        glVertex3d(60 * std::sin(a0), 60 * std::cos(a0), -10);
    }
    glEnd();
}

void grey_line(float g0, const _KVX_VECTOR& a, float g1, const _KVX_VECTOR& b) {
    glColor3f(g0, g0, g0);
    glVertex3f(a.x, a.y, a.z);
    glColor3f(g1, g1, g1);
    glVertex3f(b.x, b.y, b.z);
}

void line_grid(float v) {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    additive();
    // g is the brightness at the grid's middle; each line fades to black toward its ends at plus
    // and minus 4000.
    float g = v / 1000;
    glBegin(GL_LINES);
    // 101 lines each way, 80 apart from -4000 to 4000, in the plane y = -170. Each line is drawn
    // as two halves meeting at its middle.
    for (int32_t i = 0; i <= 100; ++i) {
        float c = static_cast<float>((i - 50) * 80);
        grey_line(0, {c, -170, -4000}, g, {c, -170, 0});
        grey_line(g, {c, -170, 0}, 0, {c, -170, 4000});
        grey_line(0, {-4000, -170, c}, g, {0, -170, c});
        grey_line(g, {0, -170, c}, 0, {4000, -170, c});
    }
    glEnd();
}

void tunnel_lines(float v) {
    glBegin(GL_LINES);
    // 21 rings, 20 apart, all shifted along z by v / 50 (20 at v = 1000). Each ring has 36 chords
    // of 10 degrees at radius 140, and from each vertex a line runs 20 units along +z.
    for (int32_t j = -10; j <= 10; ++j) {
        double z = v / 50.0 + 20 * j;
        for (int32_t i = 0; i <= 35; ++i) {
            double a = 10 * i * kDegree, b = 10 * (i + 1) * kDegree;
            glVertex3d(140 * std::sin(a), 140 * std::cos(a), z);
            glVertex3d(140 * std::sin(b), 140 * std::cos(b), z);
            glVertex3d(140 * std::sin(a), 140 * std::cos(a), z);
            glVertex3d(140 * std::sin(a), 140 * std::cos(a), z + 20);
        }
    }
    glEnd();
}

void tunnel(DSX_Project* project, float v) {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    additive();
    kvx_draw_fraction = v / 1000;
    // Objects 1 to 4 are the bolts' sources and object 0's faces are their targets, so all five
    // objects must exist.
    if (has_object(project, 4) && project->scenes[0].objects[0].face_count > 0) {
        _KVX_SCENE* scene = &project->scenes[0];
        int64_t faces = scene->objects[0].face_count;
        for (int32_t k = 1; k <= 4; ++k) {
            _KVX_VECTOR start;
            kvx_object_position_at(start, *scene, k, v);
            vec_add(start, scene->objects[k].pivot, start);
            // The target face moves through object 0's faces with v, in groups of four offset by
            // k, and is clamped to the last face. Example: 101 faces and v = 2000 give 50 x 4 + k
            // - 1, clamped to face 100.
            int64_t f =
                static_cast<int64_t>(std::trunc(v / 4000.0 * static_cast<double>(faces - 1))) * 4 + k - 1;
            dsx_lightning_bolt(scene, start, static_cast<int32_t>(f < 0 ? 0 : f < faces ? f : faces - 1));
        }
    }
    // Two passes: thin lines at 0.3 grey, then 5-pixel lines at 0.1 added over them.
    glLineWidth(1);
    glEnable(GL_DEPTH_TEST);
    glColor3f(0.3f, 0.3f, 0.3f);
    tunnel_lines(v);
    glLineWidth(5);
    glColor3f(0.1f, 0.1f, 0.1f);
    tunnel_lines(v);
}

void star_field() {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glBegin(GL_POINTS);
    for (const dsx_star& s : dsx_stars) {
        glColor3f(s.brightness, s.brightness, s.brightness);
        glVertex3f(s.x, s.y, s.z);
    }
    glEnd();
}

void mesh_or_emitter(DSX_Project* project, float v) {
    if (!has_object(project, 99)) return;
    _KVX_OBJECT& o = project->scenes[0].objects[99];
    // Object 99 shows its particles while v > 0 and its mesh otherwise.
    o.particle.enabled = v > 0;
    o.visible = !(v > 0);
}

}  // namespace

void dsx_bind_work_texture(int32_t n) {
    glEnable(GL_TEXTURE_2D);
    // An index outside the table binds texture 0.
    glBindTexture(GL_TEXTURE_2D,
                  n >= 0 && n < DSX_WORK_TEXTURES ? static_cast<GLuint>(dsx_work_textures[n]) : 0);
}

void dsx_effects_init(int32_t width, int32_t height) {
    dsx_scene_cache_clear();
    for (dsx_star& s : dsx_stars) {
        // Coordinates fall from -3000 to 1999 on each axis; brightness runs from 0.5 to just under
        // 1.
        s.x = static_cast<float>(random_below(5000) - 3000);
        s.y = static_cast<float>(random_below(5000) - 3000);
        s.z = static_cast<float>(random_below(5000) - 3000);
        s.brightness = static_cast<float>(random_below(1000) / 2000.0 + 0.5);
    }
    dsx_scale_x = static_cast<float>(width / 1024.0);
    dsx_scale_y = static_cast<float>(height / 768.0);
    // The stars take their random draws before the noise textures take theirs.
    make_noise();
    make_work_textures(width, height);
}

void dsx_noise_overlay(float v) {
    // A noise texture is picked at random on every call.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(dsx_noise_textures[random_below(DSX_NOISE_TEXTURES)]));
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    identity(GL_PROJECTION);
    identity(GL_MODELVIEW);
    identity(GL_TEXTURE);
    additive();
    float level = v / 1000;
    glColor3f(level, level, level);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glBegin(GL_QUADS);
    // Texture (0, 0) sits at the top left here, where full_screen_quad puts (0, 1).
    glTexCoord2f(0, 0);
    glVertex2f(-1, 1);
    glTexCoord2f(1, 0);
    glVertex2f(1, 1);
    glTexCoord2f(1, 1);
    glVertex2f(1, -1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, -1);
    glEnd();
}

void dsx_lightning_bolt(_KVX_SCENE* scene, const _KVX_VECTOR& start, int32_t face) {
    const _KVX_OBJECT& o = scene->objects[0];
    // face must index object 0's faces; tunnel clamps it before calling.
    const _KVX_FACE& f = o.faces[face];
    const _KVX_VECTOR &a = o.vertices[f.i0], &b = o.vertices[f.i1], &c = o.vertices[f.i2];
    _KVX_VECTOR end = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    // 6 to 11 segments, so joints holds n + 1 points, at most 12.
    int32_t n = 6 + random_below(6);
    _KVX_VECTOR step;
    vec_sub(end, start, step);
    vec_scale(step, step, 1.0f / static_cast<float>(n));
    _KVX_VECTOR joints[12];
    for (int32_t i = 0; i <= n; ++i) {
        _KVX_VECTOR offset = {0, 0, 0};
        // Interior joints are pushed 0 to 3.3 units along each axis, never negative. The first
        // joint stays at start, and the last is set to the face's centroid.
        if (i > 0) {
            offset.x = random_below(100) / 30.0f;
            offset.y = random_below(100) / 30.0f;
            offset.z = random_below(100) / 30.0f;
        }
        if (i == n) offset = {0, 0, 0};
        joints[i] = {start.x + i * step.x + offset.x, start.y + i * step.y + offset.y,
                     start.z + i * step.z + offset.z};
    }
    joints[n] = end;
    auto lines = [&]() {
        glBegin(GL_LINES);
        for (int32_t j = 0; j < n; ++j) {
            glVertex3f(joints[j].x, joints[j].y, joints[j].z);
            glVertex3f(joints[j + 1].x, joints[j + 1].y, joints[j + 1].z);
        }
        glEnd();
    };
    // A thin grey line, then an 8-pixel dark blue one over the same path.
    glColor3f(0.5f, 0.5f, 0.5f);
    glLineWidth(1);
    lines();
    glColor3f(0, 0, 0.3f);
    glLineWidth(8);
    lines();
}

// Any other part code returns false and draws nothing.
bool dsx_effect_run(DSX_Project* project, const DSX_Operator& op, float v) {
    switch (op.part) {
        case 1005:
            overlay(op.params, v);
            return true;
        case 2001:
        case 2002:
        case 2003:
            screen_passes(op.part, op.params, v);
            return true;
        case 4001:
            random_emitters(project, v);
            return true;
        case 4002:
            ring(project, v);
            return true;
        case 4003:
            line_grid(v);
            return true;
        case 4004:
            tunnel(project, v);
            return true;
        case 4005:
            star_field();
            return true;
        case 4006:
            mesh_or_emitter(project, v);
            return true;
        default:
            return false;
    }
}
