/*
 * Tests the project player from stored file to screen: key easing, file names taken from stored
 * paths, loading, timeline playback, the fixed effects and screen passes, and the stops on broken
 * files. `project_bytes` lays out a project file, `write_file` saves it, `dsx_project_load` fills
 * the global `project`, and `dsx_project_play` is called at chosen times while the child prints
 * pixels and fields. The parent test compares that printout line by line. Drawing cases run inside
 * a child started through `start_program` and end with `runtime_halt(0)`, so exit code 0 shows
 * that every print was reached.
 */
#include "engine/dsx_project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "engine/dsx_effects.h"
#include "engine/kvx_render.h"
#include "tests/engine/drawing.h"
#include "tests/engine/engine.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using engine_test::le32;
using engine_test::str256;

// With start 1000, end 2000 and values 0, 100, 0, ease 0 rises linearly to the middle value at
// 1500 and falls back, so 1250 gives 50. Times outside the key, 900 and 2100, give 0. Ease 1 is
// expected at 70.71 at both quarter points and ease 2 at 29.29, together 100, so one lies above
// the straight line and the other below it.
TEST(ProjectKeys, EaseFromFirstToMiddleToLast) {
    struct {
        uint8_t ease;
        float t, value;
    } cases[] = {
        {0, 1250, 50},     {0, 1500, 100},    {0, 1750, 50},     {0, 900, 0},       {0, 2100, 0},
        {1, 1250, 70.71f}, {1, 1750, 70.71f}, {2, 1250, 29.29f}, {2, 1750, 29.29f}, {2, 1000, 0},
    };
    for (const auto& c : cases) {
        // The ease and time are streamed into the failure message so a failing row can be told
        // apart.
        EXPECT_NEAR(dsx_key_value(c.ease, 1000, 2000, 0, 100, 0, c.t), c.value, 0.01)
            << int(c.ease) << " " << c.t;
    }
    // A first value of -303 draws a new integer 0..999 wherever t lies.
    for (float t : {0.0f, 1500.0f, 5000.0f}) {
        // The middle and last values of 5 do not bound the drawn integer.
        float v = dsx_key_value(0, 1000, 2000, -303, 5, 5, t);
        EXPECT_TRUE(v >= 0 && v <= 999 && v == std::trunc(v)) << v;
    }
}

TEST(ProjectPaths, TheTextAfterTheLastBackslash) {
    EXPECT_EQ(dsx_path_file_name("C:\\demo\\data\\city.kvx").view(), "city.kvx");
    EXPECT_EQ(dsx_path_file_name("city.kvx").view(), "city.kvx");
    // A path ending in a backslash has no text after it, so the name is empty.
    EXPECT_EQ(dsx_path_file_name("data\\").view(), "");
}

// Mirrors one stored key record: its start and end times, ease byte and first, middle and last
// values.
struct key {
    int32_t start, end;
    uint8_t ease;
    int32_t first, middle, last;
};
// One operator: part code, target index, up to 32 parameter bytes and its own keys.
struct op {
    int32_t part, target;
    std::vector<uint8_t> params;
    std::vector<key> keys;
};

// A project file as stored: header, paths, operator records, then every operator's keys.
std::string project_bytes(const std::vector<std::string>& scenes, const std::vector<std::string>& layers,
                          const std::vector<op>& ops) {
    // Header layout: the name as a 256-byte short string at 0, four 32-bit fields (1 to 4) at 256,
    // scene count at 272, layer count at 276, operator count at 280. Paths, then operator records,
    // start at 284. `load_broken` patches these offsets.
    std::string b = str256("Show") + le32(1) + le32(2) + le32(3) + le32(4) + le32(uint32_t(scenes.size())) +
                    le32(uint32_t(layers.size())) + le32(uint32_t(ops.size()));
    for (const auto& s : scenes) b += str256(s);
    for (const auto& l : layers) b += str256(l);
    for (const op& o : ops) {
        // Shorter parameter lists are zero-filled to the record's 32 bytes.
        std::string params(32, '\0');
        for (size_t i = 0; i < o.params.size(); ++i) params[i] = char(o.params[i]);
        // Each operator record is 4 + 4 + 32 + 4 + 4 + 256 = 304 bytes, with the key count at
        // offset 44 inside the record.
        b += le32(uint32_t(o.part)) + le32(uint32_t(o.target)) + params + le32(0xDEADBEEF) +
             le32(uint32_t(o.keys.size())) + str256("op");
    }
    // Every key follows every operator record, in operator order, so each record's key count tells
    // the loader how many of the following keys are its own.
    for (const op& o : ops) {
        for (const key& k : o.keys) {
            // The ease byte plus three zero bytes keeps each key record at 24 bytes.
            b += le32(uint32_t(k.start)) + le32(uint32_t(k.end)) + char(k.ease) + std::string(3, '\0') +
                 le32(uint32_t(k.first)) + le32(uint32_t(k.middle)) + le32(uint32_t(k.last));
        }
    }
    return b;
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, before any load
    // reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Ease 0 with all three values equal, so the key yields `v` over its whole span.
key steady(int32_t start, int32_t end, int32_t v) { return {start, end, 0, v, v, v}; }

// Global because the child bodies are plain functions passed to `start_program` and cannot
// capture.
DSX_Project project;

// Used after the part-1 operator plays, to show the viewport it leaves behind.
void print_viewport() {
    GLint v[4] = {};
    glGetIntegerv(GL_VIEWPORT, v);
    std::printf("viewport %d %d %d %d\n", v[0], v[1], v[2], v[3]);
}

void project_cases() {
    draw_test::open_window();
    // At 1024 x 768 the scale is expected to be 1 in both axes; the second call sets up the 800 x
    // 600 window actually used.
    dsx_effects_init(1024, 768);
    std::printf("scale %g %g\n", dsx_scale_x, dsx_scale_y);
    dsx_effects_init(800, 600);
    // Scene and layer files are looked up under data/ by file name alone. That lets the two
    // differently prefixed scene paths name the same data/dsxquads.kvx.
    mkdir("data", 0755);
    _KVX_SCENE made;
    draw_test::scene_plan plan;
    // A green square of side 2 at y = 0 behind a small red one at y = -1, both seen from the
    // default eye at y = -5. (400, 300) hits the red square, (500, 300) only the green one, and
    // (10, 10) neither.
    plan.meshes = {draw_test::upright_square(0, 0, 0, 1), draw_test::upright_square(0, -1, 0, 0.3f)};
    plan.colours = {{0, 1, 0}, {1, 0, 0}};
    draw_test::build(made, plan, "data/dsxquads.kvx");
    write_file("data/dsxempty.ife", "0\n0\n");
    uint8_t width_1024 = 4;  // 1024 = 0 + 256 x 4
    write_file("dsxtest.dsx",
               project_bytes({"C:\\demo\\data\\dsxquads.kvx", "other\\dsxquads.kvx"}, {"x\\dsxempty.ife"},
                             {
                                 {1000, 0, {255, 0, 0, 1, 1, 0, 1}, {steady(0, 100, 1000)}},
                                 {1001, 1, {}, {steady(200, 300, 1000)}},
                                 {7, 0, {}, {{400, 500, 0, 30, 60, 90}, {1000, 2000, 0, 10, 20, 30}}},
                                 {6, 0, {0, 0, 2, 1}, {steady(400, 500, 45)}},
                                 {6, 0, {1, 0, 3, 0}, {steady(400, 500, 90)}},
                                 {6, 0, {1, 0, 0, 0}, {steady(400, 500, 15)}},
                                 {1, 0, {0, 0, 0, 0, 0, width_1024, 0, 3}, {steady(600, 700, 500)}},
                                 {1002, 0, {}, {steady(0, 100, 0)}},
                                 {1000, 0, {0, 255, 0, 1}, {steady(800, 900, 1000), steady(850, 950, 500)}},
                             }));
    // The expected "loaded Show 1 4 2 1, 9 2 5000" reads: name, first and fourth header fields, 2
    // scenes, 1 layer, 9 operators, 2 keys on the last operator, and 5000 particles in scene 0.
    dsx_project_load(&project, "dsxtest.dsx");
    std::printf("loaded %s %d %d %d %d, %d %d %d\n", unit_cstr(project.name), project.spare1, project.spare4,
                project.scene_count, project.layer_count, project.operator_count,
                project.operators[8].key_count, project.scenes[0].particle_count);
    // Both scene paths end in dsxquads.kvx, so the test expects both scenes to share one object
    // array and one particle array.
    std::printf("shared %d %d\n", project.scenes[0].objects == project.scenes[1].objects,
                project.scenes[0].particles == project.scenes[1].particles);
    // Plays one moment, then prints the centre, right-of-centre and corner pixels.
    auto play = [](float t) {
        dsx_project_play(&project, t);
        std::printf("t %g: %s | %s | %s\n", t, draw_test::rgb(400, 300).c_str(),
                    draw_test::rgb(500, 300).c_str(), draw_test::rgb(10, 10).c_str());
    };
    play(50);
    play(250);
    play(450);
    // Read from scene 1 while the part-6 operators target scene 0; this works because the scenes
    // share their objects.
    const _KVX_OBJECT* o = project.scenes[1].objects;
    // At t 450, midway through the key 400..500, the steady ease gives the middle value 60,
    // expected as fov 1.0472, 60 degrees in radians. Scene 1 keeps the 0.8 it was built with.
    std::printf("fov %.4f %.4f, angles %g %g %g %g\n", project.scenes[0].fov, project.scenes[1].fov,
                o[0].angles.z, o[1].angles.z, o[1].angles.x, o[1].angles.y);
    play(650);
    print_viewport();
    // Restores the full window, which the part-1 operator left at 400 x 300, before later pixels
    // are read.
    glViewport(0, 0, 800, 600);
    // Two keys of the last clear operator overlap at 850..900. At 820 only the full value 1000
    // applies; at 860 the later key's 500 gives half green, expected as 128.
    play(820);
    play(860);
    // Both times lie past the last key's end of 2000, and fov is expected to hold at 0.5236, the
    // radians of its last value 30.
    dsx_project_play(&project, 2000.9f);
    std::printf("fov at 2000.9 %.4f\n", project.scenes[0].fov);
    dsx_project_play(&project, 2001);
    std::printf("fov at 2001 %.4f\n", project.scenes[0].fov);
    runtime_halt(0);
}

using ProjectPlayer = vxtest::XvfbTest;

TEST_F(ProjectPlayer, LoadsSharesScenesAndRunsTheTimeline) {
    // `start_program` does not return; the child's exit code comes from `runtime_halt`.
    auto r = vxtest::run_child([]() -> int { engine_test::start_program(project_cases); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "scale 1 1\n"
              "loaded Show 1 4 2 1, 9 2 5000\n"
              "shared 1 1\n"
              "t 50: 255 0 0 | 255 0 0 | 255 0 0\n"
              "t 250: 255 0 0 | 0 255 0 | 255 0 0\n"
              "t 450: 255 0 0 | 0 255 0 | 255 0 0\n"
              "fov 1.0472 0.8000, angles 45 45 15 0\n"
              "t 650: 255 0 0 | 0 255 0 | 255 0 0\n"
              "viewport 0 0 400 300\n"
              "t 820: 0 255 0 | 0 255 0 | 0 255 0\n"
              "t 860: 0 128 0 | 0 128 0 | 0 128 0\n"
              "fov at 2000.9 0.5236\n"
              "fov at 2001 0.5236\n");
    // The cache line proves the second scene path was served from the first load by its file name.
    std::string log = r.file("debug.log");
    EXPECT_NE(log.find("\n[CACHE] cached load dsxquads.kvx\n"), std::string::npos) << log;
}

// The stored operators in memory, for a project made without a file.
struct memory_project {
    // Owns every key array. Each `DSX_Operator` and `project` point into these vectors, so a
    // `memory_project` must outlive any play of its `project`.
    std::vector<std::vector<DSX_Key>> keys;
    std::vector<DSX_Operator> ops;
    DSX_Project project{};

    memory_project(_KVX_SCENE* scenes, const std::vector<op>& list) {
        for (const op& o : list) {
            std::vector<DSX_Key> k;
            for (const key& x : o.keys) k.push_back({x.start, x.end, x.ease, x.first, x.middle, x.last});
            keys.push_back(k);
        }
        // Runs only after all key vectors exist, so the `data()` pointers taken here point at
        // their final storage.
        for (size_t i = 0; i < list.size(); ++i) {
            DSX_Operator d{};
            d.part = list[i].part;
            d.target = list[i].target;
            for (size_t b = 0; b < list[i].params.size(); ++b) d.params[b] = list[i].params[b];
            d.keys = keys[i].data();
            d.key_count = int32_t(keys[i].size());
            ops.push_back(d);
        }
        // One scene supplied by the caller; no scene files or layers are loaded.
        project.scene_count = 1;
        project.scenes = scenes;
        project.operator_count = int32_t(ops.size());
        project.operators = ops.data();
    }
};

// Zero-initialised globals; the operators address objects up to index 114, so the array holds 115.
_KVX_OBJECT many[115];
_KVX_SCENE wide;

void effect_cases() {
    draw_test::open_window();
    dsx_effects_init(800, 600);
    mkdir("data", 0755);

    // Stencil shadows through part code 1001: the floor's base image is its brightness colour
    // (blue), its lit image its ambient grey, which shows only outside the box's shadow.
    _KVX_SCENE made;
    draw_test::scene_plan plan;
    // An 8 x 8 floor at z = 0 facing up, with a unit box resting on it (z from 0.5 to 1.5), seen
    // from above and in front.
    plan.meshes = {draw_test::flat_square(0, 0, 0, 4), draw_test::box(0, 0, 1, 0.5f)};
    plan.colours = {{0.5f, 0.5f, 0.5f}, {1, 0, 0}};
    plan.eye = {0, -6, 4};
    draw_test::build(made, plan, "data/dsxshadow.kvx");
    write_file("dsxshadow.dsx", project_bytes({"dsxshadow.kvx"}, {},
                                              {{1000, 0, {0, 0, 0, 1, 1, 0, 1}, {steady(0, 100, 1000)}},
                                               {1001, 0, {0, 1, 1}, {steady(0, 100, 1000)}}}));
    dsx_project_load(&project, "dsxshadow.dsx");
    _KVX_SCENE& shadowed = project.scenes[0];
    // The flags and colour are set after loading and before play. Light 0 moves straight above, so
    // the box's shadow covers the floor's centre at (400, 300), while (400, 100) stays lit.
    shadowed.objects[1].casts_shadow = 1;
    shadowed.objects[0].brightness_applies = 1;
    shadowed.materials[0].diffuse = {0, 0, 1};
    shadowed.lights[0].position = {0, 0, 10};
    dsx_project_play(&project, 50);
    // Stencil testing is expected to be off again once the shadow pass has finished.
    std::printf("shadow %s | lit %s | stencil test %d\n", draw_test::rgb(400, 300).c_str(),
                draw_test::rgb(400, 100).c_str(), glIsEnabled(GL_STENCIL_TEST));

    // The fixed effects and screen passes on a scene of 115 objects held in memory.
    wide.objects = many;
    wide.object_count = 115;
    for (int i : {105, 111, 114}) many[i].particle.enabled = 1;
    // As little-endian 16-bit fields, bytes 5 and 7 carry the high bytes, giving 4 x 256 = 1024
    // and 3 x 256 = 768.
    uint8_t w = 4, h = 3;  // 1024 x 768 in the design space
    memory_project fx(&wide, {
                                 {1000, 0, {0, 255, 0, 1}, {steady(0, 10, 1000)}},
                                 {3000, 0, {0, 0, 0, 0, 0, w, 0, h, 0}, {steady(0, 10, 1000)}},
                                 {1000, 0, {0, 0, 0, 1}, {steady(0, 10, 1000)}},
                                 {1005, 0, {255, 255, 255, 0, 0}, {steady(0, 10, 1000)}},
                                 {1000, 0, {128, 128, 128, 1}, {steady(20, 50, 1000)}},
                                 {1004, 0, {}, {steady(20, 30, 0), steady(40, 50, 1000)}},
                                 {2001, 0, {0}, {steady(60, 70, 1000)}},
                                 {4001, 0, {}, {steady(80, 90, 0)}},
                                 {4006, 0, {}, {steady(100, 110, 1000), steady(120, 130, 0)}},
                                 {4004, 0, {}, {steady(140, 150, 500)}},
                             });
    // Samples 20 pixels along row 300, every 40 from 0 to 760, and counts those that differ from
    // the grey clear.
    auto noisy = [] {
        int changed = 0;
        for (int x = 0; x < 800; x += 40) changed += draw_test::rgb(x, 300) != "128 128 128";
        return changed;
    };
    // The four operators at 0..10 run in list order: green clear, grab, black clear, lay-over.
    // Green is expected at the centre, so the grabbed image covers the black.
    dsx_project_play(&fx.project, 5);
    std::printf("grabbed and laid over: %s\n", draw_test::rgb(400, 300).c_str());
    dsx_project_play(&fx.project, 25);
    std::printf("noise at 0: %d changed\n", noisy());
    dsx_project_play(&fx.project, 45);
    // Only "more than 10 of 20 changed" is printed, so the random noise still gives a fixed line.
    std::printf("noise at 1000: %d\n", noisy() > 10);
    dsx_project_play(&fx.project, 65);
    // The pass clears with the clear colour left (grey) and adds the work texture: blending
    // stays as the noise overlay left it.
    std::printf("screen pass: %s\n", draw_test::rgb(400, 300).c_str());
    // The 4001 operator is expected to switch off all three emitters enabled above.
    dsx_project_play(&fx.project, 85);
    std::printf("emitters %d %d %d\n", many[105].particle.enabled, many[111].particle.enabled,
                many[114].particle.enabled);
    // The two keys of 4006 (1000, then 0) are expected to swap object 99's emitter and visibility
    // flags.
    dsx_project_play(&fx.project, 105);
    std::printf("object 99: %d %d\n", many[99].particle.enabled, many[99].visible);
    dsx_project_play(&fx.project, 125);
    std::printf("object 99: %d %d\n", many[99].particle.enabled, many[99].visible);
    // A key value of 500 is expected to set a draw fraction of 0.5.
    dsx_project_play(&fx.project, 145);
    std::printf("draw fraction %g\n", kvx_draw_fraction);
    // The start values lie outside any expected result, so the first star replaces them.
    float low = 1e9f, high = -1e9f, dim = 1, bright = 0;
    for (const dsx_star& star : dsx_stars) {
        low = std::fmin(low, std::fmin(star.x, std::fmin(star.y, star.z)));
        high = std::fmax(high, std::fmax(star.x, std::fmax(star.y, star.z)));
        dim = std::fmin(dim, star.brightness);
        bright = std::fmax(bright, star.brightness);
    }
    std::printf("stars %g %g %g %g\n", low, high, dim, bright);
    runtime_halt(0);
}

TEST_F(ProjectPlayer, ShadowsScreenPassesAndFixedEffects) {
    auto r = vxtest::run_child([]() -> int { engine_test::start_program(effect_cases); });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "shadow 0 0 255 | lit 128 128 128 | stencil test 0\n"
              "grabbed and laid over: 0 255 0\n"
              "noise at 0: 0 changed\n"
              "noise at 1000: 1\n"
              "screen pass: 128 255 128\n"
              "emitters 0 0 0\n"
              "object 99: 1 0\n"
              "object 99: 0 1\n"
              "draw fraction 0.5\n"
              "stars -3000 1999 0.5 0.9995\n");
}

// Which broken file the child loads; the one past the last is a missing file.
int broken_case;
constexpr int kBrokenFiles = 9;

void load_broken() {
    // The whole file is 284 header bytes, one 304-byte operator record and one 24-byte key, 612 in
    // all.
    std::string whole = project_bytes({}, {}, {{1000, 0, {}, {steady(0, 1, 1)}}});
    std::string files[] = {
        whole.substr(0, 100),                                             // inside the name
        whole.substr(0, whole.size() - 1),                                // inside the last key
        whole.substr(0, 272) + le32(uint32_t(-1)) + whole.substr(276),    // a negative scene count
        whole.substr(0, 284 + 44) + le32(1000) + whole.substr(284 + 48),  // keys past the end
        // The largest counts the fields hold: scenes, layers, operators, keys.
        whole.substr(0, 272) + le32(0x7FFFFFFF) + whole.substr(276),
        whole.substr(0, 276) + le32(0x7FFFFFFF) + whole.substr(280),
        whole.substr(0, 280) + le32(0x7FFFFFFF) + whole.substr(284),
        whole.substr(0, 284 + 44) + le32(0x7FFFFFFF) + whole.substr(284 + 48),
        whole.substr(0, 284 + 44) + le32(0x80000000u) + whole.substr(284 + 48),
    };
    // `broken_case` is set before each child starts; the last value writes nothing and loads a
    // file name that is not written.
    if (broken_case < kBrokenFiles) write_file("dsxbroken.dsx", files[broken_case]);
    dsx_project_load(&project, broken_case < kBrokenFiles ? "dsxbroken.dsx" : "dsxmissing.dsx");
    std::printf("loaded\n");
    runtime_halt(0);
}

TEST(ProjectFiles, MissingOrShortFilesStopWithAnIOError) {
    for (int c = 0; c <= kBrokenFiles; ++c) {
        broken_case = c;
        // Removes any leftover dsxmissing.dsx from the current directory before each run.
        unlink("dsxmissing.dsx");
        auto r = vxtest::run_child([]() -> int { engine_test::start_program(load_broken); });
        // Every cut or patched file is expected to stop with runtime error 100, and the missing
        // file with 2.
        int expected = c < kBrokenFiles ? 100 : 2;
        EXPECT_EQ(r.exit_code, expected) << c;
        // `rfind` from position 0 checks only that the output starts with this text.
        EXPECT_EQ(r.out.rfind("Runtime error " + std::to_string(expected) + " at $", 0), 0u) << c << r.out;
    }
}

}  // namespace
