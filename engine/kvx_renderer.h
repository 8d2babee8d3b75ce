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
// kvx_draw_object, or with colored its variant for the coloured render: no fog, no global
// translation and scale, no anisotropy or scrolling, material colours of alpha 1 with the scene's
// brightness, the diffuse colour or the vertex colours, all faces and an additive environment
// pass in the current colour.
void kvx_draw_object_styled(_KVX_SCENE* scene, int32_t index, float t, bool colored);
// Lights 0..7 of the scene at t, each enabled with its colours and position or disabled; the
// positions are taken in the modelview that is current.
void kvx_lights_set(_KVX_SCENE* scene, float t);
// The states of the pass loop for an object of the material: alpha test, blending, depth writes
// and test, and with with_depth_func the depth function (LESS, then the material's).
void kvx_material_states(const _KVX_MATERIAL& m, bool with_depth_func);
// Blending and lighting off, depth writes on, colour white; then for every pass from 0 to
// max_passno every visible object of that pass in index order: its material's states, before
// (when given) with its index, and draw; then the alpha test off and depth writes on.
void kvx_render_passes(_KVX_SCENE* scene, float t, bool with_depth_func,
                       void (*draw)(_KVX_SCENE*, int32_t, float), void (*before)(int32_t));
// One line to the log; rendering goes on.
void kvx_report_error(const short_string& message);
