/*
 * Sets up the projection and camera from a scene's animation tracks and drives its draw passes in
 * several variants: with another scene's camera, with a uniform scale, with colored objects,
 * mirrored, and as a selection pass that picks the nearest object under the pick position. Most
 * entry points run start_projection and then camera_modelview, which leave kvx_eye and kvx_target
 * set for the frame. Lens flares take two calls in order. kvx_flare_visibility samples each flare
 * against black occluders into flare_visibility, and kvx_flares_draw then adds each flare's
 * billboard tinted by that colour.
 */
#include "engine/kvx_variants.h"

#include <cmath>

#include "demo/modules/gl.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_particles.h"
#include "engine/kvx_render.h"
#include "engine/kvx_renderer.h"

namespace {

constexpr const char* kNoCamera =
    "KORVEX: Scene not renderable without camera animation target and position track";
constexpr const char* kNoCameraSetup =
    "Korvex: Scene not renderable without camera animation target and position track";

// A missing key list on either camera track, position or target, is enough to report the message.
void check_camera(const _KVX_SCENE& s, const char* message) {
    if (s.cam_pos_key_count == 0 || s.cam_target_key_count == 0) kvx_report_error(message);
}

void perspective(const _KVX_SCENE& lens) {
    // The lens's fov is stored in radians and converted to degrees, so 0.7854 gives 45. The aspect
    // is fixed at 4:3 whatever the window size.
    gluPerspective(static_cast<double>(lens.fov) * 180.0 / M_PI, 1.3333333333333333, lens.near, lens.far);
}

void look_at(const _KVX_VECTOR& eye, const _KVX_VECTOR& target) {
    // The up vector is +z, so scenes are z-up.
    gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0, 0, 1);
}

// Texture and projection matrices reset, the lens's perspective in the projection.
void start_projection(const _KVX_SCENE& lens) {
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    perspective(lens);
}

// The camera of the scene at t into kvx_eye and kvx_target, and the look-at in a fresh modelview.
void camera_modelview(const _KVX_SCENE& camera, float t) {
    kvx_camera_at(kvx_eye, kvx_target, camera, t);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    look_at(kvx_eye, kvx_target);
}

bool usable(const _KVX_SCENE& s, int32_t i) {
    const _KVX_OBJECT& o = s.objects[i];
    // An object counts only when the scene has materials and its index lies in
    // 0..material_count-1; an index of -1 or one out of range is never a flare.
    return s.materials && o.material >= 0 && o.material < s.material_count;
}

bool is_flare(const _KVX_SCENE& s, int32_t i) {
    return usable(s, i) && s.materials[s.objects[i].material].flare_size > 0;
}

void push_at_position(const _KVX_SCENE& s, int32_t index, float t) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The matrix is pushed even without position keys, so every caller must pop it. Only the
    // animated position is applied here.
    if (s.objects[index].pos_key_count != 0) {
        _KVX_VECTOR at;
        kvx_object_position_at(at, s, index, t);
        glTranslatef(at.x, at.y, at.z);
    }
}

void set_lights_off() {
    for (int32_t i = 0; i < KVX_LIGHTS; ++i) glDisable(GL_LIGHT0 + static_cast<GLenum>(i));
}

// The pick's name for the object, and the one depth function of the pick.
void load_pick_name(int32_t i) {
    glDepthFunc(GL_LESS);
    // Names are index + 1 so that 0, pushed before the draw, can stand for no hit.
    glLoadName(static_cast<GLuint>(i + 1));
}

void set_visible(_KVX_SCENE* scene, const short_string& name, kvx_bool visible) {
    for (int32_t i = 0; i < scene->object_count; ++i) {
        // Every object with the name changes, not just the first.
        if (scene->objects[i].name == name) scene->objects[i].visible = visible;
    }
}

}  // namespace

void kvx_scene_render_with_camera(_KVX_SCENE* scene, _KVX_SCENE* camera_scene, float t, float camera_t) {
    // Objects, lights and the track check come from scene at t, while the lens and camera come
    // from camera_scene at camera_t.
    check_camera(*scene, kNoCamera);
    start_projection(*camera_scene);
    camera_modelview(*camera_scene, camera_t);
    // The scale follows the look-at in the modelview, so it scales object coordinates rather than
    // the view.
    glScalef(kvx_scale[0], kvx_scale[1], kvx_scale[2]);
    if (kvx_clip_enabled) {
        // The plane is given while the scaled camera modelview is current, so GL takes it in those
        // object coordinates.
        glClipPlane(GL_CLIP_PLANE0, kvx_clip_plane);
        glEnable(GL_CLIP_PLANE0);
    }
    kvx_lights_set(scene, t);
    kvx_render_passes(scene, t, true, kvx_draw_object, nullptr);
    // The plane is disabled unconditionally, so a clip plane enabled elsewhere ends up off too.
    glDisable(GL_CLIP_PLANE0);
}

void kvx_scene_render_uniform(_KVX_SCENE* scene, float t) {
    check_camera(*scene, kNoCamera);
    start_projection(*scene);
    // Here the scale is applied before the look-at loads a fresh modelview, so it stays in the
    // projection and scales eye space uniformly.
    glScalef(kvx_uniform_scale, kvx_uniform_scale, kvx_uniform_scale);
    camera_modelview(*scene, t);
    kvx_lights_set(scene, t);
    kvx_render_passes(scene, t, false, kvx_draw_object, nullptr);
}

void kvx_scene_render_colored(_KVX_SCENE* scene, float t) {
    check_camera(*scene, kNoCamera);
    start_projection(*scene);
    glScalef(kvx_uniform_scale, kvx_uniform_scale, kvx_uniform_scale);
    // kvx_lights_set runs before the camera modelview is loaded, the reverse of the uniform
    // render.
    kvx_lights_set(scene, t);
    camera_modelview(*scene, t);
    kvx_render_passes(scene, t, true, kvx_draw_object_colored, nullptr);
}

void kvx_camera_setup_at(_KVX_SCENE* scene, const _KVX_VECTOR& eye, const _KVX_VECTOR& target) {
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    perspective(*scene);
    // The tiny scale and the look-at both go into the projection while the modelview stays
    // identity. The scene thus reaches the lens shrunk 100000 times, with near and far unchanged.
    glScalef(0.00001f, 0.00001f, 0.00001f);
    look_at(eye, target);
}

void kvx_camera_setup(_KVX_SCENE* scene, float t) {
    check_camera(*scene, kNoCameraSetup);
    _KVX_VECTOR eye, target;
    kvx_camera_at(eye, target, *scene, t);
    kvx_camera_setup_at(scene, eye, target);
}

void kvx_scene_render_mirrored(_KVX_SCENE* scene, int32_t k, float t, float sx, float sy, float sz) {
    // Draws act on a copy, so field changes stay off the caller's scene while the arrays are still
    // shared.
    _KVX_SCENE copy = *scene;
    check_camera(copy, kNoCameraSetup);
    kvx_camera_setup(&copy, t);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    // The scale is applied to the projection after camera setup; sz -1, for example, turns the
    // world over in z.
    glScalef(sx, sy, sz);
    auto others = [&]() {
        for (int32_t i = 0; i < copy.object_count; ++i) {
            if (i != k) kvx_draw_object(&copy, i, t);
        }
    };
    others();
    // Object k is then drawn with z turned over once more and added onto the image at time 0. The
    // others are drawn again over it with blending off.
    glMatrixMode(GL_PROJECTION);
    glScalef(1, 1, -1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    kvx_draw_object(&copy, k, 0);
    glDisable(GL_BLEND);
    others();
}

void kvx_draw_object_colored(_KVX_SCENE* scene, int32_t index, float t) {
    kvx_draw_object_styled(scene, index, t, true);
}

void kvx_draw_object_outline(_KVX_SCENE* scene, int32_t index, float t, float grey) {
    glLineWidth(2);
    glDepthFunc(GL_LESS);
    // Line width and depth function are set even when the index is out of range and nothing is
    // drawn.
    if (index < 0 || index > scene->object_count - 1) return;
    const _KVX_OBJECT& o = scene->objects[index];
    push_at_position(*scene, index, t);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor4f(grey, grey, grey, 1);
    glBegin(GL_LINES);
    for (int32_t f = 0; f < o.face_count; ++f) {
        const _KVX_FACE& face = o.faces[f];
        // Repeating the first corner closes the triangle, so each face gives three lines and a
        // shared edge is drawn once per face.
        const int32_t corners[4] = {face.i0, face.i1, face.i2, face.i0};
        for (int32_t k = 0; k < 3; ++k) {
            const _KVX_VECTOR& a = o.vertices[corners[k]];
            const _KVX_VECTOR& b = o.vertices[corners[k + 1]];
            glVertex3f(a.x, a.y, a.z);
            glVertex3f(b.x, b.y, b.z);
        }
    }
    glEnd();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void kvx_draw_occluder(_KVX_SCENE* scene, int32_t index, float t) {
    if (index < 0 || index > scene->object_count - 1) return;
    const _KVX_OBJECT& o = scene->objects[index];
    push_at_position(*scene, index, t);
    if (o.backface_cull) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    // With no buffers bound, the vertex and index pointers below are client memory addresses.
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 12, o.vertices);
    glColor4f(0, 0, 0, 1);
    // Strip mode 1 uses 16-bit strip indices; otherwise the face list supplies three 32-bit
    // indices per face. With neither, only the matrix is pushed and popped.
    if (o.strip_mode == 1 && o.strip) {
        glDrawElements(GL_TRIANGLE_STRIP, o.strip_count, GL_UNSIGNED_SHORT, o.strip);
    } else if (o.faces) {
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(int64_t(o.face_count) * 3), GL_UNSIGNED_INT,
                       o.faces);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
}

void kvx_flare_visibility(_KVX_SCENE* scene, float t) {
    check_camera(*scene, kNoCamera);
    start_projection(*scene);
    glScalef(kvx_scale[0], kvx_scale[1], kvx_scale[2]);
    camera_modelview(*scene, t);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDisable(GL_TEXTURE_2D);
    for (int32_t i = 0; i < scene->object_count; ++i) {
        if (!is_flare(*scene, i)) continue;
        // Every flare is left marked invisible after this call; only flare_visibility carries the
        // result.
        scene->objects[i].visible = 0;
        glEnable(GL_POINT_SMOOTH);
        glPointSize(static_cast<GLfloat>(kvx_flare_point_size));
        const _KVX_RGB& c = scene->materials[scene->objects[i].material].ambient;
        glColor3f(c.r, c.g, c.b);
        // Each flare is one smoothed point in its material's ambient colour, at the place
        // kvx_object_place gives.
        _KVX_VECTOR p = kvx_object_place(*scene, i, t);
        glBegin(GL_POINTS);
        glVertex3f(p.x, p.y, p.z);
        glEnd();
    }
    for (int32_t i = 0; i < scene->object_count; ++i) {
        // Visible non-flare objects are drawn black with depth testing, so a covered flare point
        // reads black below.
        if (scene->objects[i].visible && !is_flare(*scene, i)) kvx_draw_occluder(scene, i, t);
    }
    for (int32_t i = 0; i < scene->object_count; ++i) {
        if (!is_flare(*scene, i)) continue;
        _KVX_VECTOR p = kvx_object_place(*scene, i, t);
        glRasterPos3f(p.x, p.y, p.z);
        GLfloat raster[4] = {};
        glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
        GLfloat block[27] = {};
        // Reads a 3 by 3 block centred on the flare's window position. A raster position of
        // (100.7, 50.2) reads columns 99 to 101 and rows 49 to 51.
        glReadPixels(static_cast<GLint>(std::trunc(raster[0])) - 1,
                     static_cast<GLint>(std::trunc(raster[1])) - 1, 3, 3, GL_RGB, GL_FLOAT, block);
        _KVX_RGB most = {block[0], block[1], block[2]};
        // Each channel keeps its brightest of the nine pixels, so one uncovered pixel keeps the
        // point's colour, and nine black pixels give zero.
        for (int32_t k = 1; k < 9; ++k) {
            most.r = std::fmax(most.r, block[3 * k]);
            most.g = std::fmax(most.g, block[3 * k + 1]);
            most.b = std::fmax(most.b, block[3 * k + 2]);
        }
        scene->objects[i].flare_visibility = most;
    }
    glDisable(GL_ALPHA_TEST);
    glDepthMask(GL_TRUE);
}

void kvx_flares_draw(_KVX_SCENE* scene, float t) {
    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    _KVX_VECTOR right, up;
    // Without a camera basis no flare is drawn, but the depth mask is still restored.
    if (kvx_camera_basis(right, up)) {
        for (int32_t i = 0; i < scene->object_count; ++i) {
            if (!is_flare(*scene, i)) continue;
            const _KVX_OBJECT& o = scene->objects[i];
            const _KVX_MATERIAL& m = scene->materials[o.material];
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m.texture));
            glDisable(GL_CULL_FACE);
            // Depth testing is off for the billboards and stays off afterwards. Occlusion comes
            // only from the sampled colour, added with GL_ONE, GL_ONE.
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_LIGHTING);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            glColor3f(o.flare_visibility.r, o.flare_visibility.g, o.flare_visibility.b);
            kvx_draw_billboard(kvx_object_place(*scene, i, t), m.flare_size, right, up);
        }
    }
    glDepthMask(GL_TRUE);
}

int32_t kvx_scene_pick(_KVX_SCENE* scene, float t) {
    check_camera(*scene, kNoCamera);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint hits_buffer[512] = {};
    // 512 entries hold 128 four-entry records, since the name stack always has depth one.
    glSelectBuffer(512, hits_buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The pick position counts rows from the window's top, OpenGL from its bottom.
    int32_t width, height;
    kvx_drawable_size(width, height);
    // A window 600 high turns pick row 0 into GL row 599. The pick matrix narrows the projection
    // to that pixel before the perspective is applied.
    gluPickMatrix(kvx_pick_x, height - 1 - kvx_pick_y, 1, 1, viewport);
    perspective(*scene);
    glScalef(kvx_uniform_scale, kvx_uniform_scale, kvx_uniform_scale);
    camera_modelview(*scene, t);
    set_lights_off();
    glDepthFunc(GL_LESS);
    kvx_render_passes(scene, t, false, kvx_draw_object, load_pick_name);
    // Returns the hit count; a negative count, as on buffer overflow, skips the loop and gives 0.
    GLint hits = glRenderMode(GL_RENDER);
    int32_t nearest = 0;
    GLuint nearest_depth = 0;
    // Records of four entries: name count (1), minimum and maximum depth, the name.
    for (GLint h = 0; h < hits && 4 * h + 3 < 512; ++h) {
        GLuint depth = hits_buffer[4 * h + 1];
        // The smallest minimum depth wins: hits of depth 500 named 3 and depth 300 named 8 return
        // 8, which is object 7. The result is 0 when nothing was hit.
        if (h == 0 || depth < nearest_depth) {
            nearest_depth = depth;
            nearest = static_cast<int32_t>(hits_buffer[4 * h + 3]);
        }
    }
    return nearest;
}

void kvx_object_show(_KVX_SCENE* scene, const short_string& name) { set_visible(scene, name, 1); }
void kvx_object_hide(_KVX_SCENE* scene, const short_string& name) { set_visible(scene, name, 0); }

int32_t kvx_object_find(_KVX_SCENE* scene, const short_string& name) {
    // 65535 means no match; when several objects share the name, the last one is returned.
    int32_t found = 65535;
    for (int32_t i = 0; i < scene->object_count; ++i) {
        if (scene->objects[i].name == name) found = i;
    }
    return found;
}
