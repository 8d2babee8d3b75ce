// Small drawing and data routines beside the vehicles: light 0 set-up, a look-at camera, the
// centring of a point set, a matrix reset, a rotated textured quad, the OpenGL error drain, a
// number reader and a word pass. Main thread, with the OpenGL context current.
#pragma once
#include <cstdint>

#include "demo/modules/dialogs.h"
#include "demo/modules/gl.h"
#include "demo/modules/vector.h"
#include "framework/core/file.h"

// last_gl_error and last_gl_error_text, the last OpenGL error read and its GLU text, are the
// settings dialog's (demo/modules/dialogs.h); gl_error_drain reads into them too.

// Light 0 with grey levels: ambient (a, a, a, 1), diffuse (d, d, d, 1), specular black.
void light_levels_matte(float ambient, float diffuse);
// The same, then a positional light at (x, y, z), transformed by the current modelview matrix.
void light_at(float x, float y, float z, float ambient, float diffuse);
// Ambient and diffuse only.
void light_levels(float ambient, float diffuse);

// Multiplies the current matrix by a viewing transform from eye towards centre. The side
// vector is not normalised, so it matches the usual look-at only when up is perpendicular to
// the viewing direction.
void look_at(float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy, float uz);

// Moves the count points so that the midpoint of their bounding box is the origin.
void centre_points(_KVX_VECTOR** points, int32_t count);

// Identity into the texture, projection and modelview matrices; the modelview matrix is left
// current.
void reset_matrices();

// Four textured corners a quarter turn apart on a circle of radius r about (x, y), texture
// corner (0, 0) at the angle (radians, clockwise from straight up). Inside glBegin(GL_QUADS).
void draw_rotated_quad(float x, float y, float r, float angle);

// Reads and clears every pending OpenGL error, one "GL_ERROR:" line with its text on standard
// output each.
void gl_error_drain();

// One line of the file as a number; a line that is not one stops the program with the report
// of an unhandled error.
void read_float_line(SYS_File_p file, float& out);

// Reads every 32-bit word of the block and stores it back.
void touch_words(void* block, int32_t bytes);
