// The demo-project player: a project file names scene files and interface-layer files and
// holds operators, each with a part code, a target, 32 parameter bytes and timed keys. Playing
// a frame runs every operator once per key active at that time with the key's eased value.
// Scene files named by several projects are loaded once and shared through a process-wide
// name cache. Main thread, OpenGL context current.
#pragma once
#include <cstdint>

#include "demo/modules/ife.h"
#include "demo/modules/shortstr.h"
#include "engine/kvx_scene.h"

struct DSX_Key {
    int32_t start, end;           // both inclusive
    uint8_t ease;                 // 0 and other values linear, 1 lingers at the middle, 2 at the ends
    int32_t first, middle, last;  // a first value of -303: a random value 0..999
};

struct DSX_Operator {
    int32_t part;    // what the operator does
    int32_t target;  // scene or layer set it acts on
    uint8_t params[32];
    DSX_Key* keys;
    int32_t key_count;
    short_string name;
};

struct DSX_RGBA {
    uint8_t r, g, b, a;
};

struct DSX_Project {
    short_string name;
    int32_t spare1, spare2, spare3, spare4;
    int32_t scene_count, layer_count, operator_count;
    DSX_Operator* operators;
    _KVX_SCENE* scenes;
    ife_interface* layers;
};

// Sizes of the stored records.
constexpr int64_t DSX_HEADER_BYTES = 284;
constexpr int64_t DSX_PATH_BYTES = 256;
constexpr int64_t DSX_OPERATOR_BYTES = 304;
constexpr int64_t DSX_KEY_BYTES = 24;
// The scene-name cache's entries; files past them load unshared.
constexpr int32_t DSX_CACHE_ENTRIES = 256;

// Forgets every cached scene name.
void dsx_scene_cache_clear();

// Reads the project file (a plain file relative to the working directory) and loads the scenes
// from "data/" with their textures from "textures" and a pool of 5000 particles each, and the
// layer sets; one loading-screen step per scene and per set. A file that cannot be opened, that
// ends inside a record or whose counts are negative stops the program with an I/O error.
void dsx_project_load(DSX_Project* project, const short_string& file);
// One frame at project time t.
void dsx_project_play(DSX_Project* project, float t);
// The key's value at t: eased from first to middle over the first half, to last over the second.
float dsx_key_value(uint8_t ease, float start, float end, float first, float middle, float last, float t);
float dsx_ease_rise(uint8_t ease, float x, float a, float b);
float dsx_ease_fall(uint8_t ease, float x, float a, float b);
// The text after the last backslash; all of it when there is none.
short_string dsx_path_file_name(const short_string& path);
