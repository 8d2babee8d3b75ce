#include "engine/kvx_shadow.h"

#include <cmath>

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

// An affine map x -> a x + b, in the order OpenGL composes its matrix calls.
struct affine {
    double a[3][3];
    double b[3];
};

affine identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}}; }

// first then: the map that applies `then` before `first`, as glMultMatrix appends it.
affine compose(const affine& first, const affine& then) {
    affine out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) out.a[r][c] += first.a[r][k] * then.a[k][c];
        }
        out.b[r] = first.b[r];
        for (int k = 0; k < 3; ++k) out.b[r] += first.a[r][k] * then.b[k];
    }
    return out;
}

affine translation(double x, double y, double z) {
    affine m = identity();
    m.b[0] = x;
    m.b[1] = y;
    m.b[2] = z;
    return m;
}

// A turn by degrees about coordinate axis 0, 1 or 2, as glRotatef about that unit axis.
affine rotation(double degrees, int axis) {
    double radians = degrees * M_PI / 180, c = std::cos(radians), s = std::sin(radians);
    affine m = identity();
    int i = (axis + 1) % 3, j = (axis + 2) % 3;
    m.a[i][i] = c;
    m.a[i][j] = -s;
    m.a[j][i] = s;
    m.a[j][j] = c;
    return m;
}

// The object's place in the world as the lit draw puts it: its animated position, its angles
// about the pivot, then the renderer's global translation and scale.
affine object_transform(const _KVX_SCENE& scene, int32_t index, float t) {
    const _KVX_OBJECT& o = scene.objects[index];
    affine m = identity();
    if (o.pos_key_count > 0) {
        _KVX_VECTOR at;
        kvx_object_position_at(at, scene, index, t);
        m = translation(at.x, at.y, at.z);
    }
    m = compose(m, translation(o.pivot.x, o.pivot.y, o.pivot.z));
    m = compose(m, rotation(o.angles.x, 0));
    m = compose(m, rotation(o.angles.y, 1));
    m = compose(m, rotation(o.angles.z, 2));
    m = compose(m, translation(-double(o.pivot.x), -double(o.pivot.y), -double(o.pivot.z)));
    m = compose(m, translation(kvx_translation.x, kvx_translation.y, kvx_translation.z));
    affine scale = identity();
    for (int k = 0; k < 3; ++k) scale.a[k][k] = kvx_scale[k];
    return compose(m, scale);
}

_KVX_VECTOR apply(const affine& m, const _KVX_VECTOR& v) {
    double x[3] = {v.x, v.y, v.z}, out[3];
    for (int r = 0; r < 3; ++r) out[r] = m.a[r][0] * x[0] + m.a[r][1] * x[1] + m.a[r][2] * x[2] + m.b[r];
    return {float(out[0]), float(out[1]), float(out[2])};
}

double determinant(const double (&a)[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The world point p in the object's own coordinates; false when the map flattens the object.
bool unapply(const affine& m, const _KVX_VECTOR& p, _KVX_VECTOR& out) {
    const double(*a)[3] = m.a;
    double det = determinant(m.a);
    if (det == 0 || !std::isfinite(det)) return false;
    double d[3] = {p.x - m.b[0], p.y - m.b[1], p.z - m.b[2]};
    // Cramer's rule: each coordinate is the determinant with its column replaced by d, over det.
    double x[3];
    for (int c = 0; c < 3; ++c) {
        double k[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) k[r][q] = q == c ? d[r] : a[r][q];
        }
        x[c] = determinant(k) / det;
    }
    out = {float(x[0]), float(x[1]), float(x[2])};
    return true;
}

// lit[i] as kvx_shadow_light_facing gives it for side 1; side -1 turns every normal over, as a
// placement that mirrors turns the winding of the faces and so the normals it gives.
void facing(_KVX_OBJECT& object, const _KVX_VECTOR& light, const _KVX_VECTOR& position, float side) {
    for (int32_t i = 0; i < object.face_count; ++i) {
        _KVX_VECTOR c, away;
        vec_add(object.face_centres[i], position, c);
        vec_sub(c, light, away);
        const _KVX_VECTOR& n = object.face_normals[i];
        object.lit[i] = side * (away.x * n.x + away.y * n.y + away.z * n.z) > 0;
    }
}

// One quad per contour edge, its corners placed in the world by `place`, while the scene's room
// (reckoned at the first quad when `room` is negative) lasts.
template <class Place>
void build_volume(_KVX_SCENE& scene, const _KVX_OBJECT& object, const _KVX_VECTOR& light, Place place,
                  int64_t room = -1) {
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
            if (room < 0) room = volume_room(scene);
            if (scene.volume_quad_count >= room) return;
            _KVX_VECTOR s1 = place(object.vertices[kvx_face_vertex(object, i, k)]);
            _KVX_VECTOR s2 = place(object.vertices[kvx_face_vertex(object, i, k + 1)]);
            _KVX_VECTOR* q = &scene.volume_vertices[4 * int64_t(scene.volume_quad_count)];
            q[0] = s1;
            q[1] = pushed(s1);
            q[2] = pushed(s2);
            q[3] = s2;
            scene.volume_quad_count += 1;
        }
    }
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
    facing(object, light, position, 1);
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
    build_volume(scene, object, light, [&](const _KVX_VECTOR& v) {
        _KVX_VECTOR out;
        vec_add(v, position, out);
        return out;
    });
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
    // Reckoned once a render: for every object it would cost a pass over all objects.
    int64_t room = volume_room(*scene);
    for (int32_t i = 0; i < scene->object_count; ++i) {
        _KVX_OBJECT& o = scene->objects[i];
        if (!o.visible || !o.casts_shadow) continue;
        scene->volume_quad_count = 0;
        // Faces are tested against the light in the object's own coordinates, which gives the
        // same sides as testing the placed faces, with the normals turned by a placement that
        // mirrors (an odd number of axes turned over): the volume is then the one of the object
        // written mirrored in the file, as the lit draw shows it. The silhouette is then placed
        // and extruded.
        affine place = object_transform(*scene, i, t);
        _KVX_VECTOR own_light;
        if (!unapply(place, light, own_light)) continue;
        facing(o, own_light, {0, 0, 0}, determinant(place.a) < 0 ? -1 : 1);
        kvx_shadow_contour(o);
        build_volume(
            *scene, o, light, [&](const _KVX_VECTOR& v) { return apply(place, v); }, room);
        count_volume(*scene);
    }
    glCullFace(GL_BACK);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glDepthMask(GL_TRUE);
    glEnable(GL_TEXTURE_2D);
}
