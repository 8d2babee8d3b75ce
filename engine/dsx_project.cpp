/*
 * Loads a project file and plays it frame by frame. Loading reads the header and checks each
 * stored count against the bytes left before allocating anything. It then reads the scene paths,
 * the layer paths, every operator record and, last, every operator's keys in operator order.
 * Scenes go through a name cache, so a repeated file name gives a copy of the first load's record
 * instead of a new load. Playing walks the operators in file order and passes each active key's
 * eased value to run, which dispatches on the part code and sends other codes to the effects
 * module.
 */
#include "engine/dsx_project.h"

#include <cmath>
#include <cstring>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/random.h"
#include "demo/modules/runtime.h"
#include "engine/dsx_effects.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_file.h"
#include "engine/kvx_io.h"
#include "engine/kvx_particles.h"
#include "engine/kvx_renderer.h"
#include "engine/kvx_scene_tex.h"
#include "engine/kvx_shadow.h"
#include "engine/kvx_variants.h"

namespace {

// The runtime's report for a heap that cannot give a block.
constexpr int32_t kHeapOverflow = 203;

// Names and scene pointers at the same index form one entry, and only the first count entries are
// filled. Each pointer points into the scene array of the project that first loaded that name.
struct scene_cache {
    short_string names[DSX_CACHE_ENTRIES];
    _KVX_SCENE* scenes[DSX_CACHE_ENTRIES];
    int32_t count;
};
scene_cache dsx_scene_cache;

// Little-endian: the bytes 1, 0, 0, 0 give 1.
int32_t le32(const uint8_t* b) {
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

int32_t read_int(kvx_io& f) {
    uint8_t b[4];
    kvx_io_read(f, b, 4);
    return le32(b);
}

// A fixed 256-byte record whose byte 0 holds the text length, with the text after it, so up to 255
// characters fit and the rest of the record is skipped.
short_string read_string(kvx_io& f) {
    uint8_t b[DSX_PATH_BYTES];
    kvx_io_read(f, b, DSX_PATH_BYTES);
    short_string s;
    s.assign(std::string_view(reinterpret_cast<const char*>(b + 1), b[0]));
    return s;
}

// A stored count: not negative, and its records fit in what is left of the file after the
// bytes still to come before them.
int32_t checked_count(const kvx_io& f, int32_t count, int64_t record_bytes, int64_t before = 0) {
    // The multiply widens count to 64 bits, so a large count cannot wrap. For example, 3 scene
    // paths need 768 bytes.
    if (count < 0 || before + count * record_bytes > kvx_io_remaining(f)) run_error(RTE_DISK_READ);
    return count;
}

template <class T>
T* records(int32_t count, const char* label) {
    // The size is computed in 64 bits, and a product above INT32_MAX is reported as a heap
    // overflow because kvx_mem_get takes a 32-bit size.
    int64_t bytes = int64_t(count) * int64_t(sizeof(T));
    if (bytes > INT32_MAX) run_error(kHeapOverflow);
    return static_cast<T*>(kvx_mem_get(static_cast<int32_t>(bytes), label));
}

void load_scene(_KVX_SCENE& scene, const short_string& name) {
    // A hit copies the first loaded scene's record into this slot, which skips the file, texture
    // and particle loading.
    for (int32_t c = 0; c < dsx_scene_cache.count; ++c) {
        if (dsx_scene_cache.names[c] == name) {
            scene = *dsx_scene_cache.scenes[c];
            unit_log("[CACHE] cached load " + name);
            return;
        }
    }
    kvx_scene_load(scene, "data/" + name);
    kvx_scene_bind_textures(scene, "textures");
    kvx_particles_alloc(&scene, 5000);
    // When the cache is full the scene stays loaded but is not remembered, so a later project
    // naming it loads it again.
    if (dsx_scene_cache.count >= DSX_CACHE_ENTRIES) return;
    dsx_scene_cache.names[dsx_scene_cache.count] = name;
    dsx_scene_cache.scenes[dsx_scene_cache.count] = &scene;
    dsx_scene_cache.count += 1;
}

void read_operator(kvx_io& f, DSX_Operator& op) {
    uint8_t b[DSX_OPERATOR_BYTES];
    kvx_io_read(f, b, DSX_OPERATOR_BYTES);
    // The fields sit at fixed offsets of the 304-byte record: part at 0, target at 4, 32 parameter
    // bytes from 8, key count at 44, then the name's length byte at 48 and its text from 49, and
    // 49 + 255 = 304. The keys come later in the file, so keys stays null until the load fills it.
    op.part = le32(b);
    op.target = le32(b + 4);
    std::memcpy(op.params, b + 8, 32);
    op.keys = nullptr;
    op.key_count = le32(b + 44);
    op.name.assign(std::string_view(reinterpret_cast<const char*>(b + 49), b[48]));
}

void read_key(kvx_io& f, DSX_Key& key) {
    uint8_t b[DSX_KEY_BYTES];
    kvx_io_read(f, b, DSX_KEY_BYTES);
    // In the 24-byte record, ease is the single byte at 8, and bytes 9 to 11 are not read before
    // first at 12.
    key.start = le32(b);
    key.end = le32(b + 4);
    key.ease = b[8];
    key.first = le32(b + 12);
    key.middle = le32(b + 16);
    key.last = le32(b + 20);
}

// An unsigned little-endian 16-bit value at byte i, in the range 0..65535, so it is never
// negative.
int32_t word(const uint8_t* p, int32_t i) { return p[i] + 256 * p[i + 1]; }

// A design-space length at v/1000 of its size, on the screen.
GLsizei scaled(float v, int32_t size, float scale) {
    // For example, v = 500, size 1024 and scale 1.25 give 640.
    return static_cast<GLsizei>(round_even(static_cast<long double>(v) / 1000 * size * scale));
}

void clear(const uint8_t* p, float v) {
    float level = v / 1000;
    glClearColor(p[0] / 255.0f * level, p[1] / 255.0f * level, p[2] / 255.0f * level, level);
    // Each of bytes 3 to 6 multiplies one buffer bit, so a byte of 1 adds that buffer and a byte
    // of 0 leaves it out.
    GLbitfield mask = p[3] * GL_COLOR_BUFFER_BIT + p[4] * GL_DEPTH_BUFFER_BIT + p[5] * GL_ACCUM_BUFFER_BIT +
                      p[6] * GL_STENCIL_BUFFER_BIT;
    glClear(mask);
}

void scene_angle(_KVX_SCENE& scene, const uint8_t* p, float v) {
    // Byte 2 picks the axis (0 is x, 1 is y, 2 is z), and other values change nothing. Byte 3 of 1
    // sets every object; otherwise only the object numbered by bytes 0-1 is set, if it exists.
    if (p[2] > 2) return;
    auto turn = [&](_KVX_OBJECT& o) { (p[2] == 0 ? o.angles.x : p[2] == 1 ? o.angles.y : o.angles.z) = v; };
    if (p[3] == 1) {
        for (int32_t i = 0; i < scene.object_count; ++i) turn(scene.objects[i]);
    } else if (word(p, 0) < scene.object_count) {
        turn(scene.objects[word(p, 0)]);
    }
}

void draw_scene(_KVX_SCENE& scene, const uint8_t* p, float v) {
    // Byte 2 of 1 draws with shadows. It makes a colored pass and a shadow pass from the light's
    // position, which is animated when the light has keys. It then clears the depth buffer and
    // draws a second pass only where the stencil holds 0.
    if (p[2] != 1) {
        kvx_scene_render(&scene, v);
    } else {
        kvx_scene_render_colored(&scene, v);
        _KVX_VECTOR light = scene.lights[0].position;
        if (scene.lights[0].key_count > 0) kvx_light_position_at(light, scene, 0, v);
        kvx_shadow_render(&scene, light, v);
        glClear(GL_DEPTH_BUFFER_BIT);
        glStencilFunc(GL_EQUAL, 0, ~0u);
        kvx_scene_render(&scene, v);
        glDisable(GL_STENCIL_TEST);
    }
    // Byte 1 of 1 adds the particles, drawn with an identity texture matrix and lighting off. The
    // matrix mode is left at modelview.
    if (p[1] == 1) {
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glDisable(GL_LIGHTING);
        kvx_particles_render(&scene, v);
    }
}

void grab(const uint8_t* p, float v) {
    // Copies the screen rectangle whose corner is in bytes 0-3, with its size from bytes 4-7
    // scaled like a viewport, into the work texture numbered by byte 8.
    dsx_bind_work_texture(p[8]);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, word(p, 0), word(p, 2), scaled(v, word(p, 4), dsx_scale_x),
                     scaled(v, word(p, 6), dsx_scale_y), 0);
}

void run(DSX_Project* project, const DSX_Operator& op, float v) {
    const uint8_t* p = op.params;
    // Scene and layer parts check the target against the project's counts and do nothing when it
    // is out of range.
    bool scene_target = op.target >= 0 && op.target < project->scene_count;
    switch (op.part) {
        case 1:
            glViewport(word(p, 0), word(p, 2), scaled(v, word(p, 4), dsx_scale_x),
                       scaled(v, word(p, 6), dsx_scale_y));
            break;
        case 6:
            if (scene_target) scene_angle(project->scenes[op.target], p, v);
            break;
        case 7:
            if (scene_target) project->scenes[op.target].fov = static_cast<float>(v * M_PI / 180);
            break;
        case 1000:
            clear(p, v);
            break;
        case 1001:
            if (scene_target) draw_scene(project->scenes[op.target], p, v);
            break;
        case 1002:
            if (op.target >= 0 && op.target < project->layer_count) ife_draw(project->layers[op.target], v);
            break;
        case 1004:
            dsx_noise_overlay(v);
            break;
        case 3000:
            grab(p, v);
            break;
        default:
            // Codes not handled here go to the effects module. Its false for an unknown code is
            // ignored, so such operators do nothing.
            dsx_effect_run(project, op, v);
            break;
    }
}

}  // namespace

void dsx_scene_cache_clear() { dsx_scene_cache = scene_cache{}; }

short_string dsx_path_file_name(const short_string& path) {
    std::string_view text = path.view();
    size_t slash = text.rfind('\\');
    // Only a backslash separates, so "maps\a.kvx" gives "a.kvx".
    return slash == std::string_view::npos ? path : short_string(text.substr(slash + 1));
}

void dsx_project_load(DSX_Project* project, const short_string& file) {
    kvx_io f;
    if (!kvx_io_open_read(f, file)) run_error(run_error_from_errno(f.open_error));
    project->name = read_string(f);
    project->spare1 = read_int(f);
    project->spare2 = read_int(f);
    project->spare3 = read_int(f);
    project->spare4 = read_int(f);
    project->scene_count = read_int(f);
    project->layer_count = read_int(f);
    project->operator_count = read_int(f);
    // Both path counts are checked before anything is allocated. The layer paths sit after all the
    // scene paths, which is why the scene bytes are passed as before.
    checked_count(f, project->scene_count, DSX_PATH_BYTES);
    checked_count(f, project->layer_count, DSX_PATH_BYTES, project->scene_count * DSX_PATH_BYTES);
    project->scenes = records<_KVX_SCENE>(project->scene_count, "project scenes");
    project->layers = records<ife_interface>(project->layer_count, "project layers");
    // load_scene fills each scene record, either from the cache or from data/.
    for (int32_t i = 0; i < project->scene_count; ++i) {
        ife_loading_step();
        load_scene(project->scenes[i], dsx_path_file_name(read_string(f)));
    }
    for (int32_t i = 0; i < project->layer_count; ++i) {
        ife_loading_step();
        ife_load(project->layers[i], "data/" + dsx_path_file_name(read_string(f)), "textures");
    }
    // The operator records follow the paths. All of them are read before any keys, which are
    // stored after them, grouped by operator in the same order.
    checked_count(f, project->operator_count, DSX_OPERATOR_BYTES);
    project->operators = records<DSX_Operator>(project->operator_count, "project operators");
    for (int32_t i = 0; i < project->operator_count; ++i) read_operator(f, project->operators[i]);
    for (int32_t i = 0; i < project->operator_count; ++i) {
        DSX_Operator& op = project->operators[i];
        checked_count(f, op.key_count, DSX_KEY_BYTES);
        op.keys = records<DSX_Key>(op.key_count, "project keys");
        for (int32_t k = 0; k < op.key_count; ++k) read_key(f, op.keys[k]);
    }
    kvx_io_close(f);
}

float dsx_ease_rise(uint8_t ease, float x, float a, float b) {
    float f = x;
    // Both curves map 0 to 0 and 1 to 1. Ease 1 rises fast and flattens near b, and ease 2 (1 -
    // cos) starts flat near a.
    if (ease == 1) f = std::sin(x * static_cast<float>(M_PI / 2));
    if (ease == 2) f = 1 - std::sin(static_cast<float>(M_PI / 2) + x * static_cast<float>(M_PI / 2));
    return a + f * (b - a);
}

float dsx_ease_fall(uint8_t ease, float x, float a, float b) {
    float f = x;
    // The mirror of dsx_ease_rise: ease 1 starts flat near a, the middle value, and ease 2
    // flattens near b.
    if (ease == 1) f = 1 - std::sin(static_cast<float>(M_PI / 2) + x * static_cast<float>(M_PI / 2));
    if (ease == 2) f = std::sin(x * static_cast<float>(M_PI / 2));
    return a + f * (b - a);
}

float dsx_key_value(uint8_t ease, float start, float end, float first, float middle, float last, float t) {
    // m is the key's midpoint. For example, start 0, end 10, t 2.5 and linear ease give m = 5, x =
    // 0.5 and value = first + 0.5 (middle - first). When start equals end, the branches that
    // divide are never taken: t below gives first and t above gives last.
    float m = (start + end) / 2;
    float value = middle;
    if (t < m) {
        value = t < start ? first : dsx_ease_rise(ease, (t - start) / (m - start), first, middle);
    } else if (t > m) {
        value = t > end ? last : dsx_ease_fall(ease, (t - m) / (end - m), middle, last);
    }
    // The -303 marker replaces the eased value with a fresh draw on every call, so the value
    // changes each frame.
    if (first == -303) value = static_cast<float>(random_below(1000));
    return value;
}

void dsx_project_play(DSX_Project* project, float t) {
    // Keys are matched on the whole part of t but evaluated at t itself. So t = 10.5 makes a key
    // ending at 10 active, and that key yields its last value.
    double whole = std::trunc(static_cast<double>(t));
    // Operators run in file order, so a clear placed before a draw happens first. Overlapping
    // active keys each run the same operator once.
    for (int32_t i = 0; i < project->operator_count; ++i) {
        const DSX_Operator& op = project->operators[i];
        for (int32_t k = 0; k < op.key_count; ++k) {
            const DSX_Key& key = op.keys[k];
            if (!(key.start <= whole && key.end >= whole)) continue;
            float v = dsx_key_value(key.ease, static_cast<float>(key.start), static_cast<float>(key.end),
                                    static_cast<float>(key.first), static_cast<float>(key.middle),
                                    static_cast<float>(key.last), t);
            run(project, op, v);
        }
    }
}
