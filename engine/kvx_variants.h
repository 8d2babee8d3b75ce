// Variants of the scene render: another scene's camera, a uniform view scale, vertex colours
// with the scene's brightness, camera set-ups without drawing, a mirrored render, wire outlines
// and black occluders; lens flares measured by read-back and drawn as camera-facing quads;
// picking by GL selection; objects looked up by name. Thread of the current OpenGL context.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

// The objects and lights of scene at t through the lens and camera of camera_scene at camera_t.
void kvx_scene_render_with_camera(_KVX_SCENE* scene, _KVX_SCENE* camera_scene, float t, float camera_t);
// The projection scaled by kvx_uniform_scale; no clip plane, no per-material depth function.
void kvx_scene_render_uniform(_KVX_SCENE* scene, float t);
// As the uniform render, with the lights placed in the modelview current at the call and every
// object drawn by kvx_draw_object_colored.
void kvx_scene_render_colored(_KVX_SCENE* scene, float t);
// The whole camera in the projection matrix (depth range moved out 100000 times), the
// modelview the identity; kvx_eye and kvx_target are left alone.
void kvx_camera_setup(_KVX_SCENE* scene, float t);
void kvx_camera_setup_at(_KVX_SCENE* scene, const _KVX_VECTOR& eye, const _KVX_VECTOR& target);
// Every object but k with the projection scaled by (sx, sy, sz), then k mirrored in the up axis
// at time 0 and added, then the others again in the mirrored projection.
void kvx_scene_render_mirrored(_KVX_SCENE* scene, int32_t k, float t, float sx, float sy, float sz);
// kvx_draw_object without fog, global translation and scale or scrolling, with the scene's
// brightness or the vertex colours, all faces and an additive environment pass.
void kvx_draw_object_colored(_KVX_SCENE* scene, int32_t index, float t);
// Every face's edges as grey lines 2 pixels wide.
void kvx_draw_object_outline(_KVX_SCENE* scene, int32_t index, float t, float grey);
// The object in black from its arrays in client memory, no material.
void kvx_draw_occluder(_KVX_SCENE* scene, int32_t index, float t);
// Draws every flare (an object whose material has a flare size) as a point, hides it from the
// ordinary renders, draws the other visible objects as occluders and reads back how much of
// each point shows into its flare_visibility. Leaves that picture in the colour and depth
// buffers.
void kvx_flare_visibility(_KVX_SCENE* scene, float t);
// Every flare as an additive quad of its material's texture, as bright as it was measured.
void kvx_flares_draw(_KVX_SCENE* scene, float t);
// Index + 1 of the nearest object under (kvx_pick_x, kvx_pick_y), window pixels counted from the
// top of the drawable (kvx_drawable_size); 0 when none.
int32_t kvx_scene_pick(_KVX_SCENE* scene, float t);
// visible := 1 or 0 for every object of that name.
void kvx_object_show(_KVX_SCENE* scene, const short_string& name);
void kvx_object_hide(_KVX_SCENE* scene, const short_string& name);
// Index of the last object of that name; 65535 when none.
int32_t kvx_object_find(_KVX_SCENE* scene, const short_string& name);
