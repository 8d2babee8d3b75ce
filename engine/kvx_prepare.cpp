#include "engine/kvx_prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "demo/modules/gl.h"
#include "demo/modules/runtime.h"
#include "engine/kvx_anim.h"

namespace {

using real = long double;

float single(real value) { return static_cast<float>(check_real(value)); }

template <class T>
T* heap_array(int64_t count, const short_string& label) {
    return static_cast<T*>(kvx_mem_get(static_cast<int32_t>(count * static_cast<int64_t>(sizeof(T))), label));
}

// One buffer object, bound to the target and filled when there is data.
int32_t make_buffer(GLenum target, const void* data, int64_t bytes, GLenum usage) {
    GLuint name = 0;
    glGenBuffersARB(1, &name);
    glBindBufferARB(target, name);
    if (data) glBufferDataARB(target, static_cast<GLsizeiptrARB>(bytes), data, usage);
    return static_cast<int32_t>(name);
}

int32_t corner(const _KVX_FACE& f, int32_t k) { return k == 0 ? f.i0 : k == 1 ? f.i1 : f.i2; }
int32_t& corner(_KVX_FACE& f, int32_t k) { return k == 0 ? f.i0 : k == 1 ? f.i1 : f.i2; }

void prepare_object(const _KVX_SCENE& scene, _KVX_OBJECT& o) {
    const short_string label = scene.name + " " + o.name;
    int32_t fc = o.face_count, vc = o.vertex_count;
    o.angles = {0.0f, 0.0f, 0.0f};
    o.planes = heap_array<_KVX_PLANE>(fc, label + " planes");
    o.lit = heap_array<kvx_bool>(fc + 16, label + " lit faces");
    o.contour = heap_array<kvx_bool>(3 * int64_t(fc) + 16, label + " contour edges");
    o.face_centres = heap_array<_KVX_VECTOR>(fc, label + " face centres");
    o.face_normals = heap_array<_KVX_VECTOR>(fc, label + " face normals");
    const _KVX_VECTOR* p = o.vertices;
    for (int32_t f = 0; f < fc; ++f) {
        const _KVX_FACE& k = o.faces[f];
        _KVX_VECTOR a, b, n;
        vec_sub(p[k.i0], p[k.i1], a);
        vec_sub(p[k.i2], p[k.i1], b);
        vec_cross(a, b, n);
        vec_normalize(n, o.face_normals[f]);
        o.face_centres[f] = {single((real(p[k.i0].x) + p[k.i1].x + p[k.i2].x) / 3),
                             single((real(p[k.i0].y) + p[k.i1].y + p[k.i2].y) / 3),
                             single((real(p[k.i0].z) + p[k.i1].z + p[k.i2].z) / 3)};
    }
    // Zero-filled, so a vertex that starts no face keeps (0, 0, 0).
    o.tangents = heap_array<_KVX_VECTOR>(vc, label + " tangents");
    o.binormals = heap_array<_KVX_VECTOR>(vc, label + " binormals");
    for (int32_t f = 0; f < fc; ++f) {
        const _KVX_FACE& k = o.faces[f];
        // An object without texture coordinates works on (0, 0) everywhere, which gives no
        // tangent plane; every face starts from zero so that no component carries over.
        _KVX_VECTOR t[3] = {};
        if (o.has_uvs) {
            kvx_vec2_to_vec3(o.uvs[k.i0], t[0]);
            kvx_vec2_to_vec3(o.uvs[k.i1], t[1]);
            kvx_vec2_to_vec3(o.uvs[k.i2], t[2]);
        }
        _KVX_VECTOR tangent{}, binormal{};
        kvx_face_tangents(p[k.i0], p[k.i1], p[k.i2], t[0], t[1], t[2], tangent, binormal);
        vec_normalize(tangent, o.tangents[k.i0]);
        vec_normalize(binormal, o.binormals[k.i0]);
    }
    for (int32_t v = 0; v < vc; ++v) {
        vec_normalize(o.tangents[v], o.tangents[v]);
        vec_normalize(o.binormals[v], o.binormals[v]);
    }
}

}  // namespace

void kvx_vec2_to_vec3(const _KVX_TEXTCOORD& uv, _KVX_VECTOR& out) { out = {uv.u, uv.v, 0.0f}; }

void kvx_face_tangents(const _KVX_VECTOR& p0, const _KVX_VECTOR& p1, const _KVX_VECTOR& p2,
                       const _KVX_VECTOR& t0, const _KVX_VECTOR& t1, const _KVX_VECTOR& t2,
                       _KVX_VECTOR& tangent, _KVX_VECTOR& binormal) {
    float _KVX_VECTOR::*const axes[3] = {&_KVX_VECTOR::x, &_KVX_VECTOR::y, &_KVX_VECTOR::z};
    for (auto c : axes) {
        _KVX_VECTOR e1{single(real(p1.*c) - p0.*c), single(real(t1.x) - t0.x), single(real(t1.y) - t0.y)};
        _KVX_VECTOR e2{single(real(p2.*c) - p0.*c), single(real(t2.x) - t0.x), single(real(t2.y) - t0.y)};
        _KVX_VECTOR n;
        vec_cross(e1, e2, n);
        if (std::fabs(real(n.x)) > 0.00001L) {
            tangent.*c = single(-real(n.y) / n.x);
            binormal.*c = single(-real(n.z) / n.x);
        }
    }
}

void kvx_neighbours_of(const _KVX_FACE* faces, int32_t count, _KVX_FACE* neighbours) {
    for (int32_t f = 0; f < count; ++f) neighbours[f] = {-1, -1, -1};
    if (count < 2 || !faces) return;
    // Every edge under its vertex pair, smaller index first; sorted by pair, face and edge, the
    // faces of one pair lie together in face order.
    struct edge_ref {
        uint64_t pair;
        int32_t face, edge;
    };
    std::vector<edge_ref> edges;
    edges.reserve(3 * size_t(count));
    for (int32_t f = 0; f < count; ++f) {
        for (int32_t a = 0; a < 3; ++a) {
            int32_t u = corner(faces[f], a), v = corner(faces[f], (a + 1) % 3);
            if (u > v) std::swap(u, v);
            edges.push_back({uint64_t(uint32_t(u)) << 32 | uint32_t(v), f, a});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const edge_ref& x, const edge_ref& y) {
        return x.pair != y.pair ? x.pair < y.pair : x.face != y.face ? x.face < y.face : x.edge < y.edge;
    });
    // Comparing every earlier face with every later one, an edge takes the first later face that
    // shares it and that face takes it back, unless an earlier face already took that face: so
    // the faces of one pair match off two by two in face order, and an odd last one keeps -1.
    // Every edge of a face on the pair (a degenerate face has more than one) gets the same face.
    size_t at = 0;
    while (at < edges.size()) {
        size_t end = at;
        while (end < edges.size() && edges[end].pair == edges[at].pair) ++end;
        size_t open = SIZE_MAX, open_end = 0;  // the run of edges of the face waiting for a partner
        for (size_t run = at; run < end;) {
            size_t run_end = run;
            while (run_end < end && edges[run_end].face == edges[run].face) ++run_end;
            if (open == SIZE_MAX) {
                open = run;
                open_end = run_end;
            } else {
                for (size_t k = open; k < open_end; ++k)
                    corner(neighbours[edges[k].face], edges[k].edge) = edges[run].face;
                for (size_t k = run; k < run_end; ++k)
                    corner(neighbours[edges[k].face], edges[k].edge) = edges[open].face;
                open = SIZE_MAX;
            }
            run = run_end;
        }
        at = end;
    }
}

void kvx_build_neighbours(_KVX_OBJECT& o) {
    kvx_neighbours_of(o.welded_faces ? o.welded_faces : o.faces, o.face_count, o.neighbours);
}

void kvx_scene_prepare(_KVX_SCENE& scene) {
    if (scene.cam_pos_key_count > 0 && scene.cam_target_key_count > 0) {
        scene.cam_pos_ease = heap_array<_KVX_VECTOR>(scene.cam_pos_key_count, scene.name + " camera ease");
        scene.cam_target_ease =
            heap_array<_KVX_VECTOR>(scene.cam_target_key_count, scene.name + " target ease");
        kvx_camera_ease_prepare(scene);
    }
    for (int32_t m = 0; m < scene.material_count; ++m) scene.materials[m].texture_bpp = 24;
    scene.max_passno = 0;
    scene.max_object_faces = 0;
    int64_t total_faces = 0;
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _KVX_OBJECT& o = scene.objects[i];
        total_faces += o.face_count;
        if (o.face_count > scene.max_object_faces) scene.max_object_faces = o.face_count;
        if (o.passno > scene.max_passno) scene.max_passno = o.passno;
        prepare_object(scene, o);
    }
    // Files older than 1.2 carry no neighbours; any object left without them (a newer file
    // without chunk 0x56) gets them computed too, so that the shadow code always has a list.
    bool old_file = scene.version_major == 1 && scene.version_minor < 2;
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _KVX_OBJECT& o = scene.objects[i];
        if (!old_file && o.neighbours) continue;
        o.neighbours = heap_array<_KVX_FACE>(o.face_count, scene.name + " " + o.name + " neighbours");
        kvx_build_neighbours(o);
    }
    int64_t quads = 3 * total_faces;
    scene.volume_vertices = heap_array<_KVX_VECTOR>(4 * quads, scene.name + " volume vertices");
    scene.volume_indices = heap_array<_KVX_FACE>(2 * quads, scene.name + " volume indices");
    for (int32_t q = 0; q < quads; ++q) {
        scene.volume_indices[2 * q] = {4 * q, 4 * q + 1, 4 * q + 2};
        scene.volume_indices[2 * q + 1] = {4 * q + 2, 4 * q + 3, 4 * q};
    }
    scene.volume_index_vbo =
        make_buffer(GL_ELEMENT_ARRAY_BUFFER_ARB, scene.volume_indices ? scene.volume_indices : nullptr,
                    2 * quads * int64_t(sizeof(_KVX_FACE)), GL_DYNAMIC_DRAW_ARB);
    scene.volume_vertex_vbo = make_buffer(GL_ARRAY_BUFFER_ARB, nullptr, 0, GL_DYNAMIC_DRAW_ARB);
    scene.extrusion = 1000.0f;
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _KVX_OBJECT& o = scene.objects[i];
        int64_t vc = o.vertex_count, fc = o.face_count;
        o.vertex_vbo =
            make_buffer(GL_ARRAY_BUFFER_ARB, vc > 0 ? o.vertices : nullptr, 12 * vc, GL_STATIC_DRAW_ARB);
        o.index_vbo =
            make_buffer(GL_ELEMENT_ARRAY_BUFFER_ARB, fc > 0 ? o.faces : nullptr, 12 * fc, GL_STATIC_DRAW_ARB);
        o.normal_vbo = make_buffer(GL_ARRAY_BUFFER_ARB, o.has_normals ? o.normals : nullptr, 12 * vc,
                                   GL_STATIC_DRAW_ARB);
        bool uvs = o.has_uvs && scene.materials[o.material].textured;
        o.uv_vbo = make_buffer(GL_ARRAY_BUFFER_ARB, uvs ? o.uvs : nullptr, 8 * vc, GL_STATIC_DRAW_ARB);
    }
}
