/*
 * Draws the two tracked vehicles and a unit cube in immediate-mode OpenGL. A vehicle draw takes
 * three steps: the body mesh, then each wheel through draw_wheels at a pivot from the tables here,
 * then the track through draw_track. draw_track works on the texture matrix, so the modelview mode
 * is restored afterwards. One wheel angle drives both the wheel turn and, through track_shift, the
 * track's texture shift.
 */
#include "demo/program/vehicles.h"

#include "demo/modules/gl.h"
#include "demo/program/demo.h"
#include "demo/program/mesh.h"

namespace {

constexpr int SMALL_VEHICLE_WHEELS = 4;
constexpr int LARGE_VEHICLE_WHEELS = 11;

struct Pivot {
    float x, y, z;
};

// Each wheel mesh is modelled around its own axle; the pivots place them on the body.
constexpr Pivot kSmallWheels[SMALL_VEHICLE_WHEELS] = {
    {26.5324f, 0, 11.2471f},
    {13.6946f, 0, 29.2803f},
    {2.5201f, 0, 19.2098f},
    {-5.9026f, 0, 8.0548f},
};
constexpr Pivot kLargeWheels[LARGE_VEHICLE_WHEELS] = {
    {-109.1346f, 0.1589f, -63.2018f}, {-83.8524f, 0.1590f, -87.9962f}, {-55.4730f, 0.1590f, -87.9961f},
    {-41.7915f, 0.1589f, -61.1807f},  {-27.3656f, 0.1590f, -87.9961f}, {0.7419f, 0.1589f, -87.9961f},
    {26.5502f, 0.1589f, -63.2018f},   {47.8546f, -0.2685f, -90.4557f}, {70.5304f, -0.2685f, -90.4557f},
    {93.2621f, -0.2685f, -90.4557f},  {70.5304f, -0.2686f, -63.4557f},
};
constexpr Pivot kLargeShift = {0, 0, 103};
constexpr Pivot kLargeTrackShift = {-10.3014f, 0.1589f, -74.6346f};

// Each wheel gets its own push and pop, so the pivot move and turn reach only that wheel. The turn
// is about -y through the pivot.
void draw_wheels(const demo_mesh* wheels, const Pivot* pivots, int count, float angle) {
    for (int k = 0; k < count; ++k) {
        glPushMatrix();
        glTranslatef(pivots[k].x, pivots[k].y, pivots[k].z);
        glRotatef(angle, 0, -1, 0);
        mesh_draw(wheels[k]);
        glPopMatrix();
    }
}

// The track at the current modelview matrix, its texture shifted by u_shift through the texture
// matrix, which is left current.
void draw_track(const demo_mesh& track, GLuint texture, float u_shift) {
    // Switching modes before the push makes the push, translate and pop act on the texture matrix.
    // Translating texture coordinates by u_shift slides the track texture along u, and the repeat
    // wrap keeps it tiled.
    glMatrixMode(GL_TEXTURE);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glPushMatrix();
    glTranslatef(u_shift, 0, 0);
    mesh_draw(track);
    glPopMatrix();
}

struct Face {
    float normal[3];
    float corners[4][3];
};
// Each face lists its four corners in order around its edge, all on the plane its normal faces.
constexpr Face kCubeFaces[6] = {
    {{0, 0, 1}, {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}},
    {{0, 0, -1}, {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}}},
    {{0, 1, 0}, {{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}}},
    {{0, -1, 0}, {{1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}}},
    {{1, 0, 0}, {{1, 1, 1}, {1, -1, 1}, {1, -1, -1}, {1, 1, -1}}},
    {{-1, 0, 0}, {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}},
};

// The track's texture shift for a wheel angle: one repeat per 1000 degrees.
float track_shift(float angle) { return static_cast<float>(static_cast<long double>(angle) / 1000); }

}  // namespace

void draw_small_vehicle(float angle) {
    glBindTexture(GL_TEXTURE_2D, robot_tex_1);
    glMatrixMode(GL_MODELVIEW);
    mesh_draw(small_vehicle_body);
    draw_wheels(small_vehicle_wheels, kSmallWheels, SMALL_VEHICLE_WHEELS, angle);
    // Example: angle 500 shifts the track texture by -0.5 of a repeat.
    draw_track(small_vehicle_track, robot_tex_2, -track_shift(angle));
    // draw_track leaves the texture matrix current; this returns to modelview.
    glMatrixMode(GL_MODELVIEW);
}

void draw_large_vehicle(float angle) {
    glBindTexture(GL_TEXTURE_2D, t1_tex);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    // Body, wheels and track all sit 103 units up z. The track's own shift follows this one,
    // putting its origin at z = 103 - 74.6346 = 28.3654.
    glTranslatef(kLargeShift.x, kLargeShift.y, kLargeShift.z);
    mesh_draw(large_vehicle_body);
    draw_wheels(large_vehicle_wheels, kLargeWheels, LARGE_VEHICLE_WHEELS, angle);
    glTranslatef(kLargeTrackShift.x, kLargeTrackShift.y, kLargeTrackShift.z);
    // The opposite sense to the small vehicle's track for the same angle.
    draw_track(large_vehicle_track, t1b_tex, track_shift(angle));
    glMatrixMode(GL_MODELVIEW);
    // Undoes both translations, so the modelview matrix is as the caller had it.
    glPopMatrix();
}

void draw_cube() {
    glBegin(GL_QUADS);
    // All six faces go into one GL_QUADS batch. The normal set before a face's corners applies to
    // all four of them.
    for (const Face& face : kCubeFaces) {
        glNormal3f(face.normal[0], face.normal[1], face.normal[2]);
        for (const auto& c : face.corners) glVertex3f(c[0], c[1], c[2]);
    }
    glEnd();
}
