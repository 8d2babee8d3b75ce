// Particles: every scene owns a fixed pool; each render lets the enabled emitters start their
// new particles at their positions, draws every live particle as a camera-facing additive quad
// and then ages and moves it. Main thread, OpenGL context current.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

// A pool of count free particles, a tracked block labelled with the scene's name; count is
// stored in the scene. When no memory can be had the program ends with exit code 1.
void kvx_particles_alloc(_KVX_SCENE* scene, int32_t count);
// Releases the pool and clears the scene's pointer.
void kvx_particles_free(_KVX_SCENE* scene);
// Emits, draws and ages the scene's particles at scene time t, facing the camera of the last
// render. An emitter finds no slot in a pool of 0 particles and starts none.
void kvx_particles_render(_KVX_SCENE* scene, float t);

// The camera's right and up vectors in the plane of the screen, from kvx_eye and kvx_target in
// the scenes' Z-up frame: right = dir x Z, up = right x dir, with Y in place of Z for a camera
// looking straight along Z; false only when the eye is on its target.
bool kvx_camera_basis(_KVX_VECTOR& right, _KVX_VECTOR& up);
// A square standing on one corner around p with half-diagonal s, facing the camera.
void kvx_draw_billboard(const _KVX_VECTOR& p, float s, const _KVX_VECTOR& right, const _KVX_VECTOR& up);
// The object's pivot, plus its animated position when it has position keys.
_KVX_VECTOR kvx_object_place(const _KVX_SCENE& scene, int32_t index, float t);
