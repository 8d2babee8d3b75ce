// What a loaded scene needs that its file does not carry: the camera curve's offsets, face
// normals and centres, tangents and binormals, the neighbours of files older than 1.2 and of
// objects whose file has none, the shadow-volume arrays and one buffer object per array. Main
// thread, OpenGL context current.
#pragma once

#include "engine/kvx_scene.h"

// The steps after the chunk loop, in order; the scene's arrays hold their counts.
void kvx_scene_prepare(_KVX_SCENE& scene);

// Per face the face across edge 0 (i0-i1), 1 (i1-i2) and 2 (i2-i0), or -1, edges compared by
// their vertex indices in either direction: the pairing of comparing every face with every later
// one, where an edge takes the first later face that shares it. O(n log n) in the faces.
void kvx_neighbours_of(const _KVX_FACE* faces, int32_t count, _KVX_FACE* neighbours);
// The object's neighbours from its welded faces, or from its faces when it has no welded ones.
void kvx_build_neighbours(_KVX_OBJECT& object);
// Tangent and binormal of one triangle by the per-component plane method; a component whose
// plane is degenerate (|n.x| not above 0.00001) is left as the outputs held it.
void kvx_face_tangents(const _KVX_VECTOR& p0, const _KVX_VECTOR& p1, const _KVX_VECTOR& p2,
                       const _KVX_VECTOR& t0, const _KVX_VECTOR& t1, const _KVX_VECTOR& t2,
                       _KVX_VECTOR& tangent, _KVX_VECTOR& binormal);
// (u, v, 0).
void kvx_vec2_to_vec3(const _KVX_TEXTCOORD& uv, _KVX_VECTOR& out);
