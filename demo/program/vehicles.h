// The two tracked vehicles of the show and the unit cube. A vehicle is a body, a track and its
// road wheels: the drawers turn every wheel about its axle by the angle and make the track run
// by shifting its texture along u, one repeat per 1000 degrees. They draw at the current
// modelview matrix, leave it current and unchanged, and leave the track texture bound.
#pragma once

#include "demo/modules/gl.h"
#include "demo/program/mesh.h"

constexpr int SMALL_VEHICLE_WHEELS = 4;
constexpr int LARGE_VEHICLE_WHEELS = 11;

// The vehicles' meshes and textures, loaded by the main body.
extern demo_mesh small_vehicle_body, small_vehicle_track, small_vehicle_wheels[SMALL_VEHICLE_WHEELS];
extern demo_mesh large_vehicle_body, large_vehicle_track, large_vehicle_wheels[LARGE_VEHICLE_WHEELS];
extern GLuint robot_tex_1, robot_tex_2, t1_tex, t1b_tex;

// angle in degrees.
void draw_small_vehicle(float angle);
void draw_large_vehicle(float angle);

// The cube with corners at plus and minus 1 on every axis: six quads, a normal per face, no
// texture coordinates.
void draw_cube();
