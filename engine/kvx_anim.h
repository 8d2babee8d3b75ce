// Keyframe animation: the camera moves on a Catmull-Rom curve through its keys (eye and target
// each), objects and lights on straight segments between theirs. Main thread only: the camera
// remembers the segment of its last evaluation per track.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

// Module start-up: nothing to set.
void kvx_anim_unit_init();

// out := (next - previous) / 6; the key times play no part.
void kvx_ease_control_point(_KVX_VECTOR& out, const _KVX_KEYVECTOR& previous, const _KVX_KEYVECTOR& next);
// Fills cam_pos_ease and cam_target_ease (allocated by the caller) from the camera tracks. A
// track of fewer than two keys gets no offsets: it always evaluates to its key.
void kvx_camera_ease_prepare(_KVX_SCENE& scene);

// Eye from the position track, target from the target track, at time t. A track without keys
// gives (0, 0, 0); missing offsets count as zero.
void kvx_camera_at(_KVX_VECTOR& eye, _KVX_VECTOR& target, const _KVX_SCENE& scene, float t);
// Position at time t on the object's or light's straight track (at least one key; none gives
// (0, 0, 0)).
void kvx_object_position_at(_KVX_VECTOR& out, const _KVX_SCENE& scene, int32_t object, float t);
void kvx_light_position_at(_KVX_VECTOR& out, const _KVX_SCENE& scene, int32_t light, float t);
