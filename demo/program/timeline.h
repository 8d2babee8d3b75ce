// The show's timeline: the frame loop's globals that every scene reads, the pattern and row of a
// timer reading, the flashes fired on chosen rows and their fade, the frame-rate text and the
// debug overlay's line. Plain arithmetic on the globals, no drawing.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"

extern int32_t demo_time;       // the application timer's reading for this frame, ms
extern int32_t pattern;         // pattern of this frame
extern int32_t row;             // row within the pattern, 0 to 64
extern float flash;             // flash strength; the scenes draw their flash layer with it
extern int32_t flash_start;     // demo_time of the last trigger
extern int32_t flash_key;       // pattern x 64 + row of the last trigger
extern int32_t fps_frames;      // frames since the last frame-rate update
extern int32_t fps_last;        // demo_time of the last frame-rate update
extern short_string fps_text;   // the last frame rate with two decimals
extern short_string fps_label;  // "FPS : [" + fps_text + "]" and one character of code 0

constexpr int32_t SHOW_LENGTH = 175000;  // ms: the loop ends at this reading

// Pattern and row of a timer reading: 5100 ms a pattern, 79 ms a row, re-based from 26775 ms on
// to pattern 6 and after 127500 ms to pattern 26.
void timeline_at(int32_t t, int32_t& pattern_out, int32_t& row_out);

// True when one of the show's flash conditions holds on that row.
bool flash_condition(int32_t pattern_at, int32_t row_at);

// For this frame's demo_time, pattern and row: fire a flash on a new row whose condition holds,
// then fade: 1 - elapsed / 500, squared while positive, never below 0.
void flash_step();

// Counts the frame; from 200 ms after the last update on, the rate with two decimals. Then the
// label, every frame.
void fps_step();

// The debug overlay's line: time, frame at 25 per second, the frame-rate label, row / pattern.
short_string overlay_text();
