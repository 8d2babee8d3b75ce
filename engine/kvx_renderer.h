// The scene renderer: a perspective camera from the scene's tracks, up to eight positional
// lights, then every visible object in the pass of its passno with its material's blend, depth
// and alpha-test states, drawn from its buffer objects. Thread of the current OpenGL context.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

// Renders the whole scene at scene time t; leaves the camera in kvx_eye and kvx_target.
void kvx_scene_render(_KVX_SCENE* scene, float t);
// Draws one object with its fog, transform, culling, lighting, texture and colours; the caller
// has set the camera, the lights and the material's blend, depth and alpha states. An index
// outside the objects or an object whose material index is outside the materials draws nothing.
void kvx_draw_object(_KVX_SCENE* scene, int32_t index, float t);
// Lights 0..7 of the scene at t, each enabled with its colours and position or disabled; the
// positions are taken in the modelview that is current.
void kvx_lights_set(_KVX_SCENE* scene, float t);
// The states of the pass loop for an object of the material: alpha test, blending, depth writes
// and test, and with with_depth_func the depth function (LESS, then the material's).
void kvx_material_states(const _KVX_MATERIAL& m, bool with_depth_func);
// One line to the log; rendering goes on.
void kvx_report_error(const short_string& message);
