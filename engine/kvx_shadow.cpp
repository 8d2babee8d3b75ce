#include "engine/kvx_shadow.h"

#include "demo/modules/gl.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_render.h"

namespace {

int32_t corner(const _KVX_FACE& f, int32_t k) {
    switch (((k % 3) + 3) % 3) {
        case 0:
            return f.i0;
        case 1:
            return f.i1;
        default:
            return f.i2;
    }
}

// Room for four vertices per face of every object, three quads per face.
int64_t volume_room(const _KVX_SCENE& scene) {
    int64_t faces = 0;
    for (int32_t i = 0; i < scene.object_count; ++i) faces += scene.objects[i].face_count;
    return scene.volume_vertices ? 3 * faces : 0;
}

void count_volume(const _KVX_SCENE& scene) {
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(scene.volume_vertex_vbo));
    glBufferDataARB(GL_ARRAY_BUFFER_ARB, int64_t(scene.volume_quad_count) * 48, scene.volume_vertices,
                    GL_DYNAMIC_DRAW_ARB);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 12, nullptr);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, static_cast<GLuint>(scene.volume_index_vbo));
    GLsizei indices = static_cast<GLsizei>(int64_t(scene.volume_quad_count) * 6);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    glCullFace(GL_BACK);
    glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
    glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    glCullFace(GL_FRONT);
    glDrawElements(GL_TRIANGLES, indices, GL_UNSIGNED_INT, nullptr);
    glDisableClientState(GL_VERTEX_ARRAY);
}

}  // namespace

int32_t kvx_face_vertex(const _KVX_OBJECT& object, int32_t face, int32_t k) {
    return corner(object.faces[face], k);
}
int32_t kvx_face_vertex_welded(const _KVX_OBJECT& object, int32_t face, int32_t k) {
    return corner(object.welded_faces[face], k);
}
// An object without a neighbour list has no known neighbour on any edge.
int32_t kvx_face_neighbour(const _KVX_OBJECT& object, int32_t face, int32_t k) {
    return object.neighbours ? corner(object.neighbours[face], k) : -1;
}
void kvx_set_face_neighbour(_KVX_OBJECT& object, int32_t face, int32_t k, int32_t value) {
    if (!object.neighbours) return;
    _KVX_FACE& f = object.neighbours[face];
    switch (((k % 3) + 3) % 3) {
        case 0:
            f.i0 = value;
            break;
        case 1:
            f.i1 = value;
            break;
        default:
            f.i2 = value;
            break;
    }
}

void kvx_shadow_light_facing(_KVX_OBJECT& object, const _KVX_VECTOR& light, const _KVX_VECTOR& position) {
    for (int32_t i = 0; i < object.face_count; ++i) {
        _KVX_VECTOR c, away;
        vec_add(object.face_centres[i], position, c);
        vec_sub(c, light, away);
        const _KVX_VECTOR& n = object.face_normals[i];
        object.lit[i] = away.x * n.x + away.y * n.y + away.z * n.z > 0;
    }
}

void kvx_shadow_contour(_KVX_OBJECT& object) {
    for (int64_t e = 0; e < 3 * int64_t(object.face_count); ++e) object.contour[e] = 0;
    for (int32_t i = 0; i < object.face_count; ++i) {
        if (!object.lit[i]) continue;
        for (int32_t k = 0; k < 3; ++k) {
            int32_t n = kvx_face_neighbour(object, i, k);
            // A neighbour number outside the faces other than -1 is no silhouette.
            bool open = n == -1 || (n >= 0 && n < object.face_count && !object.lit[n]);
            if (open) object.contour[3 * int64_t(i) + k] = 1;
        }
    }
}

void kvx_shadow_build_volume(_KVX_SCENE& scene, const _KVX_OBJECT& object, const _KVX_VECTOR& light,
                             const _KVX_VECTOR& position) {
    int64_t room = volume_room(scene);
    auto pushed = [&](const _KVX_VECTOR& s) {
        _KVX_VECTOR ray, out;
        vec_sub(s, light, ray);
        vec_scale(ray, ray, kvx_extrusion);
        vec_add(s, ray, out);
        return out;
    };
    for (int32_t i = 0; i < object.face_count; ++i) {
        for (int32_t k = 0; k < 3; ++k) {
            if (!object.contour[3 * int64_t(i) + k]) continue;
            if (scene.volume_quad_count >= room) return;
            _KVX_VECTOR s1, s2;
            vec_add(object.vertices[kvx_face_vertex(object, i, k)], position, s1);
            vec_add(object.vertices[kvx_face_vertex(object, i, k + 1)], position, s2);
            _KVX_VECTOR* q = &scene.volume_vertices[4 * int64_t(scene.volume_quad_count)];
            q[0] = s1;
            q[1] = pushed(s1);
            q[2] = pushed(s2);
            q[3] = s2;
            scene.volume_quad_count += 1;
        }
    }
}

void kvx_shadow_render(_KVX_SCENE* scene, const _KVX_VECTOR& light, float t) {
    kvx_extrusion = scene->extrusion;
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_STENCIL_TEST);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glStencilFunc(GL_ALWAYS, 0, ~0u);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    for (int32_t i = 0; i < scene->object_count; ++i) {
        _KVX_OBJECT& o = scene->objects[i];
        if (!o.visible || !o.casts_shadow) continue;
        scene->volume_quad_count = 0;
        _KVX_VECTOR at = {0, 0, 0};
        if (o.pos_key_count > 0) kvx_object_position_at(at, *scene, i, t);
        kvx_shadow_light_facing(o, light, at);
        kvx_shadow_contour(o);
        kvx_shadow_build_volume(*scene, o, light, at);
        count_volume(*scene);
    }
    glCullFace(GL_BACK);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glDepthMask(GL_TRUE);
    glEnable(GL_TEXTURE_2D);
}
