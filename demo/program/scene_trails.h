// The robot outline trails of patterns 20 to 25: the robot's silhouette is rendered small, read
// back and turned into an outline image that fades from frame to frame, and the picture is made
// of additive streaks sprayed from the lit pixels of that image.
#pragma once
#include <cstdint>

#include "demo/program/demo.h"

// The outline image: laid out as the read-back image, three equal bytes a pixel, zero at program
// start and kept from frame to frame and from pattern 20 to 25.
extern uint8_t trail_buffer[READBACK_WIDTH * READBACK_HEIGHT * 3];
// Flips every frame; the streaks are drawn bright on every second frame only.
extern int32_t trail_strobe;

// Every byte times 0.57, rounded to the nearest (halves to even): 255 fades to 145, 83, ..., 1.
void trail_fade(uint8_t* trail);
// Silhouette pixels (red byte of the read-back image not 0) become 255 in the trail image when a
// neighbour in pixel order (one before, one after, a row before, a row after) is uncovered, else
// 0; a neighbour outside the image counts as uncovered. Other pixels keep their value.
void trail_outline(const uint8_t* readback, uint8_t* trail);
// The strobe factor of this frame (0 or 0.2), flipping the strobe for the next one.
float trail_strobe_step();
// The band of three rows (pattern 20) or columns (pattern 21) that sprays at time t: its middle.
int32_t trail_row_band(int32_t t);
int32_t trail_column_band(int32_t t);

// One streak in normalised device coordinates: from the pixel's place jittered by r1 and r2
// (draws below 1000) away from the centre that wanders with t, four times the distance.
struct trail_line {
    float x0, y0, x1, y1;
};
trail_line trail_streak(int32_t x, int32_t y, int32_t r1, int32_t r2, int32_t t);
