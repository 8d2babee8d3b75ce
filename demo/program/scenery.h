// Drawing steps that several scenes share: the 16:9 viewport, the lit drawing state, the camera, the desert
// floor, the blur copies, the sky dome and the column of large vehicles.
#pragma once
#include <cstdint>

// Recomputes demo_screen.viewport_height (Round(width / 16 x 9)) and sets the centred 16:9 viewport; wider
// windows get a viewport taller than the window, cropped at top and bottom.
void viewport_16_9();

// Texturing on, blending off, lighting with light 0 and the depth test on, colour white.
void lit_state();

// Projection gluPerspective(fov, 16/9, 0.1, 10000); modelview gluLookAt(eye, centre, up z), then a turn of
// the world about z by turn degrees.
void scene_camera(double fov, const double eye[3], const double centre[3], float turn);

// One quad on z = 0 from -half to half with normal (0, 0, 1), the desert texture bound with wrap GL_REPEAT,
// repeated `repeats` times and shifted by u0 along u.
void desert_floor(float half, float repeats, float u0);

// The bottom-left 256 x 256 pixels into blur_tex as RGBA.
void copy_to_blur_tex();
// The blur pass on the corner image: copy, clear, the vertical blur layers over it, copy again.
void blur_copy();

// The sky dome, textured and scaled by 100.
void draw_sky();

// Camera shake: each of camera_jitter's x, y, z := (r - half) / 10 for an integer draw r below 2 x half, in
// that order.
void jitter_camera(int32_t half);

// Moves the modelview matrix to the place of vehicle j (-20..20) of the column: x about 1000, y 200 x j, both
// from the random tables, each shifted by a unit drawn anew (y's draw first).
void column_place(int32_t j);

// Lighting and texturing on, the matrix pushed and moved to vehicle j of the column, blending off, the large
// vehicle drawn; the caller pops the matrix.
void column_vehicle_pushed(int32_t j, float angle);
