// The two tracked vehicles of the show and the unit cube. A vehicle is a body, a track and its
// road wheels: the drawers turn every wheel about its axle by the angle and make the track run
// by shifting its texture along u, one repeat per 1000 degrees. They draw at the current
// modelview matrix, leave it current and unchanged, and leave the track texture bound. They read
// the meshes and textures that the main body loads (demo.h).
#pragma once

// angle in degrees.
void draw_small_vehicle(float angle);
void draw_large_vehicle(float angle);

// The cube with corners at plus and minus 1 on every axis: six quads, a normal per face, no
// texture coordinates.
void draw_cube();
