// Interface layers: sets of textured or plain rectangles animated by timed keys, read from
// .ife text files and drawn into a fixed 1280 x 720 space over the current viewport. Main
// thread, with the demo window's context current.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"

struct ife_keys {
    int32_t time;   // milliseconds on the set's time line
    float x, y;     // centre, origin at the bottom left, y upwards
    uint8_t curve;  // easing of the segment that starts here: 0 linear, 1 sine ease-out, 2 ease-in
    float angle;    // degrees, counter-clockwise
    float width, height;
    float red, green, blue, alpha;  // 0..255
};

struct ife_layer {
    short_string texture;  // file name or a special name ("white.tga", "RT", "GLOW", "BUFn...")
    short_string text2;
    short_string text3;
    int32_t texid;     // GL texture to bind; 0 for none
    int32_t keycount;  // a layer without keys is not drawn
    uint8_t blend;     // 0 off; 1..5 blend functions; others keep the blend state
    ife_keys* keys;    // tracked block "Animation keys for interface"
};

struct ife_interface {
    int32_t count;
    int32_t spare;
    ife_layer* layers;  // tracked block "Interface layers", zero-filled
};

// Buffer textures named "BUF0.JPG" .. "BUF7.JPG" in layer files; the main body fills entry 0.
extern int32_t ife_buffer_textures[8];

// Where the scene engine keeps its framebuffer and glow textures, read for the names "RT" and
// "GLOW" when a set loads; null (the start) reads as 0.
void ife_set_engine_textures(const int32_t* framebuffer, const int32_t* glow);

// Reads the file (through the file layer, text mode) into the set; layer textures come from the
// texture cache with filter type 1, from folder/name when the folder is not empty. A file that
// cannot be opened ends the program (fatal_error, after the error callback); a count that is not
// an integer, or a file that ends before its counts are met, is a run-time error. A count larger
// than the lines left in the file could hold is that error before its records are allocated.
void ife_load(ife_interface& set, const short_string& name, const short_string& folder);
// Draws every layer at t milliseconds; leaves the modelview matrix current and the projection
// matrix holding the last layer's transform.
void ife_draw(const ife_interface& set, float t);
// Blends a to b by the fraction with the curve (a curve other than 0..2 blends linearly).
float ife_interpolate(uint8_t curve, float a, float b, float f);
// Releases the layers' textures and frees the set's blocks.
void ife_free(ife_interface& set);
// One loading-screen step: draws the module's own (empty) set and swaps the demo window.
void ife_loading_step();

// Field n (from 1) of a key line cut at single spaces, stripped; "" when missing.
short_string ife_get_field(const short_string& line, int32_t n);
// That field as a decimal number; 0 when missing, empty or not a number.
long double ife_get_field_float(const short_string& line, int32_t n);
