// Stencil shadow volumes for one point light, built on the processor every frame: the faces
// turned to the light, the silhouette edges between lit faces and unlit or missing neighbours,
// each edge pushed away from the light into a quad, counted into the stencil buffer by the
// depth-pass method. Also the face accessors of the render, welded and neighbour lists. Main
// thread, OpenGL context current.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

// Entry k (taken modulo 3) of a face of the render list, the welded list or the neighbours; an
// object without a neighbour list has -1 on every edge, and storing into it does nothing.
int32_t kvx_face_vertex(const _KVX_OBJECT& object, int32_t face, int32_t k);
int32_t kvx_face_vertex_welded(const _KVX_OBJECT& object, int32_t face, int32_t k);
int32_t kvx_face_neighbour(const _KVX_OBJECT& object, int32_t face, int32_t k);
void kvx_set_face_neighbour(_KVX_OBJECT& object, int32_t face, int32_t k, int32_t value);

// lit[i]: the face's centre, moved by position, lies on the side its normal points to, seen
// from the light.
void kvx_shadow_light_facing(_KVX_OBJECT& object, const _KVX_VECTOR& light, const _KVX_VECTOR& position);
// contour[3i + k]: edge k of lit face i has no neighbour or an unlit one.
void kvx_shadow_contour(_KVX_OBJECT& object);
// One quad per contour edge appended to the scene's volume vertices: the edge moved by position
// and its copy pushed away from the light by kvx_extrusion times its distance. Quads past the
// room the preparation made are dropped.
void kvx_shadow_build_volume(_KVX_SCENE& scene, const _KVX_OBJECT& object, const _KVX_VECTOR& light,
                             const _KVX_VECTOR& position);
// Counts the volumes of every visible shadow-casting object into the stencil buffer with the
// current camera; leaves the stencil test and back-face culling on for the caller's lit pass.
// Each object is placed as the lit draw places it: animated position, angles about the pivot,
// the renderer's global translation and scale.
void kvx_shadow_render(_KVX_SCENE* scene, const _KVX_VECTOR& light, float t);
