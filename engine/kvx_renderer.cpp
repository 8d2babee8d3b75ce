/*
 * Draws a scene with the fixed-function OpenGL pipeline. kvx_scene_render sets the projection and
 * the camera from the scene's tracks, places the lights in that view and hands the objects to
 * kvx_render_passes. The pass loop visits passes in rising passno, sets each object's material
 * states and calls the draw callback. kvx_draw_object_styled sets fog, transform, culling,
 * lighting, material and texture matrix, draws indexed triangles from the object's buffer objects
 * and adds a sphere-mapped pass for environment materials. GL state carries over between objects:
 * codes a helper does not handle keep what the previous object left.
 */
#include "engine/kvx_renderer.h"

#include <cmath>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_render.h"

namespace {

void set_blend(uint8_t blend) {
    switch (blend) {
        case 0:
            glDisable(GL_BLEND);
            break;
        case 1:
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            break;
        case 2:
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case 3:
            glEnable(GL_BLEND);
            // Code 3 weights the source by one minus its alpha and the destination by the source
            // alpha, the reverse of code 2.
            glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
            break;
        case 4:
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
            break;
        default:
            break;  // as the previous object left it
    }
}

// The depth mask is on for modes 0 and 2, and the depth test is on for modes 0 and 1. Codes above
// 3 change neither the mask nor the test.
void set_depth_mode(uint8_t mode) {
    if (mode > 3) return;
    glDepthMask(mode == 0 || mode == 2 ? GL_TRUE : GL_FALSE);
    if (mode == 0 || mode == 1) {
        glEnable(GL_DEPTH_TEST);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
}

GLenum depth_func(uint8_t f) {
    static constexpr GLenum funcs[] = {GL_LESS, GL_LEQUAL, GL_EQUAL, GL_GREATER, GL_GEQUAL};
    // Codes outside the five-entry table fall back to GL_LESS instead of reading past it; for
    // example, code 7 gives LESS.
    return f < 5 ? funcs[f] : GL_LESS;
}

void set_fog(const _KVX_OBJECT& o) {
    if (!o.fog) {
        glDisable(GL_FOG);
        return;
    }
    glEnable(GL_FOG);
    static constexpr GLint modes[] = {GL_LINEAR, GL_EXP, GL_EXP2};
    // A fog mode of 3 or more keeps the mode already set, while density, start, end and colour are
    // still applied.
    if (o.fog_mode < 3) glFogi(GL_FOG_MODE, modes[o.fog_mode]);
    glFogf(GL_FOG_DENSITY, o.fog_param.density);
    glFogf(GL_FOG_START, o.fog_param.start);
    glFogf(GL_FOG_END, o.fog_param.end);
    GLfloat color[4] = {o.fog_color.r, o.fog_color.g, o.fog_color.b, o.fog_color.a};
    glFogfv(GL_FOG_COLOR, color);
}

void set_material(const _KVX_MATERIAL& m) {
    // All three colours carry the material's constant alpha. With lighting on, the diffuse alpha
    // becomes the alpha of lit vertices.
    GLfloat ambient[4] = {m.ambient.r, m.ambient.g, m.ambient.b, m.constant_alpha};
    GLfloat diffuse[4] = {m.diffuse.r, m.diffuse.g, m.diffuse.b, m.constant_alpha};
    GLfloat specular[4] = {m.specular.r, m.specular.g, m.specular.b, m.constant_alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glShadeModel(GL_SMOOTH);
    glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, m.shine);
}

void bind_material_texture(const _KVX_MATERIAL& m, bool anisotropy) {
    if (!m.textured) {
        glDisable(GL_TEXTURE_2D);
        return;
    }
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m.texture));
    if (anisotropy) {
        GLfloat most = 1;
        // Anisotropy is set on the bound texture object to the largest value the implementation
        // reports, and it stays set on that texture for later draws.
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, most);
    }
    // Wrap code 1 clamps; 0 and every other value repeat.
    GLint wrap = m.wrap == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

// Ambient with alpha 1; diffuse and specular with alpha 1 and, for an object that takes the
// scene's brightness, scaled by it.
void set_material_colored(const _KVX_SCENE& s, const _KVX_OBJECT& o, const _KVX_MATERIAL& m) {
    float b = o.brightness_applies ? s.brightness : 1;
    GLfloat ambient[4] = {m.ambient.r, m.ambient.g, m.ambient.b, 1};
    GLfloat diffuse[4] = {m.diffuse.r * b, m.diffuse.g * b, m.diffuse.b * b, 1};
    GLfloat specular[4] = {m.specular.r * b, m.specular.g * b, m.specular.b * b, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glShadeModel(GL_SMOOTH);
    glMateriali(GL_FRONT_AND_BACK, GL_SHININESS, m.shine);
}

// The current colour of the coloured draw: the diffuse colour for an object that takes the
// scene's brightness, else the ambient one over the vertex colours when there are some.
// True when the colour array was enabled.
bool set_colour_colored(const _KVX_OBJECT& o, const _KVX_MATERIAL& m) {
    if (o.brightness_applies) {
        glColor4f(m.diffuse.r, m.diffuse.g, m.diffuse.b, m.constant_alpha);
        return false;
    }
    bool colours = o.has_colors && o.colors;
    if (colours) {
        // Unbinding the array buffer makes glColorPointer take o.colors as a client-memory address
        // rather than as an offset into a buffer object. The vertex and normal pointers set
        // earlier keep their own buffer bindings.
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, 12, o.colors);
    }
    glColor4f(m.ambient.r, m.ambient.g, m.ambient.b, m.constant_alpha);
    return colours;
}

// Vertex array, and the normal array when there are normals.
void enable_geometry(const _KVX_OBJECT& o) {
    // With a buffer bound, each null pointer means offset 0 into that buffer object. The 12-byte
    // stride matches three packed floats.
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(o.vertex_vbo));
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 12, nullptr);
    if (o.has_normals) {
        glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(o.normal_vbo));
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 12, nullptr);
    }
}

void draw_indices(const _KVX_OBJECT& o, int64_t faces) {
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, static_cast<GLuint>(o.index_vbo));
    // Three indices per face; for example, 250 faces draw 750 unsigned ints from the start of the
    // index buffer.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(faces * 3), GL_UNSIGNED_INT, nullptr);
}

// The coloured draw's pass is always additive and keeps the current colour.
void environment_pass(const _KVX_OBJECT& o, const _KVX_MATERIAL& m, bool colored) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m.env_texture));
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    // With EQUAL, the reflection lands only where the stored depth equals the object's own depth,
    // which is what the first pass leaves where it wrote depth.
    glDepthFunc(GL_EQUAL);
    glEnable(GL_BLEND);
    if (m.env_alpha_blend && !colored) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glBlendFunc(GL_ONE, GL_ONE);
    }
    if (!colored) glColor4f(m.env_color.r, m.env_color.g, m.env_color.b, m.env_alpha);
    // No texture coordinate array is enabled, because sphere-map generation supplies both
    // coordinates. All faces are drawn, whatever the draw fraction.
    enable_geometry(o);
    draw_indices(o, o.face_count);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (o.has_normals) glDisableClientState(GL_NORMAL_ARRAY);
    // Afterwards the depth function is LEQUAL and texgen and blending are off. The pass loop sets
    // blending again for the next object, and sets the depth function again when with_depth_func
    // is true.
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_BLEND);
}

bool has_material(const _KVX_SCENE& s, const _KVX_OBJECT& o) {
    // The pointer and both bounds are checked, so a material of -1 or one at or past
    // material_count is skipped instead of indexing outside the array.
    return s.materials && o.material >= 0 && o.material < s.material_count;
}

bool drawn_by_passes(const _KVX_SCENE& s, const _KVX_OBJECT& o) {
    // Passes outside 0..max_passno are never drawn, even when the object is visible.
    return o.visible && o.passno >= 0 && o.passno <= s.max_passno && has_material(s, o);
}

// The smallest pass above `after` that holds an object the pass loop draws; false when none is
// left. Visiting only the passes that hold objects draws the same objects in the same order as
// counting every pass from 0 to max_passno, and ends whatever the pass numbers are.
bool next_pass(const _KVX_SCENE& s, int64_t after, int32_t& pass) {
    bool found = false;
    for (int32_t i = 0; i < s.object_count; ++i) {
        const _KVX_OBJECT& o = s.objects[i];
        // An object is skipped when it is not drawn by the passes, when its pass is at or below
        // after, or when its pass is not below the best found so far. For example, passnos 2, 0,
        // 5, 2 with after -1 give 0; after 0 gives 2, after 2 gives 5 and after 5 finds none, so
        // both pass-2 objects are drawn in one pass.
        if (!drawn_by_passes(s, o) || o.passno <= after || (found && o.passno >= pass)) continue;
        pass = o.passno;
        found = true;
    }
    return found;
}

}  // namespace

void kvx_report_error(const short_string& message) { unit_log(message); }

void kvx_draw_object(_KVX_SCENE* scene, int32_t index, float t) {
    kvx_draw_object_styled(scene, index, t, false);
}

void kvx_draw_object_styled(_KVX_SCENE* scene, int32_t index, float t, bool colored) {
    // This test also rejects every index when object_count is 0.
    if (index < 0 || index > scene->object_count - 1) return;
    const _KVX_OBJECT& o = scene->objects[index];
    if (!has_material(*scene, o)) return;
    const _KVX_MATERIAL& m = scene->materials[o.material];
    if (!colored) set_fog(o);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (o.pos_key_count != 0) {
        _KVX_VECTOR at;
        kvx_object_position_at(at, *scene, index, t);
        glTranslatef(at.x, at.y, at.z);
    }
    // OpenGL applies the last-specified transform to vertices first. So vertices are scaled by
    // kvx_scale and moved by kvx_translation, then rotated about the pivot by z, then y, then x,
    // then moved to the keyed position.
    glTranslatef(o.pivot.x, o.pivot.y, o.pivot.z);
    glRotatef(o.angles.x, 1, 0, 0);
    glRotatef(o.angles.y, 0, 1, 0);
    glRotatef(o.angles.z, 0, 0, 1);
    glTranslatef(-o.pivot.x, -o.pivot.y, -o.pivot.z);
    if (!colored) {
        glTranslatef(kvx_translation.x, kvx_translation.y, kvx_translation.z);
        glScalef(kvx_scale[0], kvx_scale[1], kvx_scale[2]);
    }
    _KVX_VECTOR away;
    // The distance is measured from the camera of the last render to the unanimated pivot, not to
    // the keyed position.
    vec_sub(kvx_eye, o.pivot, away);
    // An object culled here still has its matrix pushed and popped, but nothing is drawn and the
    // counters are not changed.
    bool near_enough =
        o.distance_cull == 0 || (o.distance_cull == 1 && vec_length(away) <= scene->cull_distance);
    if (near_enough) {
        if (o.backface_cull) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
        } else {
            glDisable(GL_CULL_FACE);
        }
        if (m.receive_light) {
            glEnable(GL_LIGHTING);
        } else {
            glDisable(GL_LIGHTING);
        }
        bind_material_texture(m, kvx_anisotropy && !colored);
        if (colored) {
            set_material_colored(*scene, o, m);
        } else {
            set_material(m);
        }
        // The texture matrix is reset for each object, so tiling and scrolling do not accumulate
        // across draws. For example, u_tile 2 with texture_scroll.x 0.5 at t 4 maps u to 2 * (u +
        // 2).
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glScalef(m.u_tile, m.v_tile, 1);
        if (!colored) glTranslatef(t * o.texture_scroll.x, t * o.texture_scroll.y, t * o.texture_scroll.z);
        enable_geometry(o);
        // Texture coordinates are enabled only when the material is also textured. The disable
        // below tests has_uvs alone, and disabling an array that was never enabled has no effect.
        if (o.has_uvs && m.textured) {
            glBindBufferARB(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(o.uv_vbo));
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 8, nullptr);
        }
        bool colour_array = false;
        if (colored) {
            colour_array = set_colour_colored(o, m);
        } else {
            glColor4f(m.ambient.r, m.ambient.g, m.ambient.b, m.constant_alpha);
        }
        // A fraction above 1 would draw past the index buffer: it draws the whole object.
        int64_t faces = o.face_count;
        // Only fractions in [0, 1) trim the faces. For example, 1000 faces at 0.25 draw 250, and
        // 0.0005 truncates to 0 faces.
        if (!colored && kvx_draw_fraction >= 0 && kvx_draw_fraction < 1) {
            faces = static_cast<int64_t>(std::trunc(static_cast<double>(o.face_count) * kvx_draw_fraction));
        }
        draw_indices(o, faces);
        if (colour_array) glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        if (o.has_normals) glDisableClientState(GL_NORMAL_ARRAY);
        if (o.has_uvs) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        kvx_faces_drawn += o.face_count;
        kvx_objects_drawn += 1;
        if (m.env_map) environment_pass(o, m, colored);
    }
    // The matrix mode is switched back before popping, because it is still GL_TEXTURE for any
    // object that was drawn and the push was made on the modelview stack.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // The coloured draw leaves fog exactly as it found it.
    if (!colored) glDisable(GL_FOG);
}

void kvx_lights_set(_KVX_SCENE* scene, float t) {
    for (int32_t i = 0; i < KVX_LIGHTS; ++i) {
        const _KVX_LIGHT& l = scene->lights[i];
        GLenum light = GL_LIGHT0 + static_cast<GLenum>(i);
        if (!l.enabled) {
            glDisable(light);
            continue;
        }
        glEnable(light);
        GLfloat ambient[4] = {l.ambient.r, l.ambient.g, l.ambient.b, 1};
        GLfloat diffuse[4] = {l.diffuse.r, l.diffuse.g, l.diffuse.b, 1};
        GLfloat specular[4] = {l.specular.r, l.specular.g, l.specular.b, 1};
        glLightfv(light, GL_AMBIENT, ambient);
        glLightfv(light, GL_DIFFUSE, diffuse);
        glLightfv(light, GL_SPECULAR, specular);
        // A cutoff of 180 makes each light shine in all directions rather than as a spotlight.
        glLightf(light, GL_SPOT_CUTOFF, 180);
        _KVX_VECTOR p = l.position;
        if (l.key_count > 0) kvx_light_position_at(p, *scene, i, t);
        // A w of 1 makes the light positional. OpenGL transforms the position by the modelview
        // current at this call, which is why the scene render sets the lights after gluLookAt.
        GLfloat position[4] = {p.x, p.y, p.z, 1};
        glLightfv(light, GL_POSITION, position);
    }
}

void kvx_material_states(const _KVX_MATERIAL& m, bool with_depth_func) {
    // A nonzero alpha_test discards every fragment whose alpha is not greater than it.
    if (m.alpha_test != 0) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, m.alpha_test);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    set_blend(m.blend);
    set_depth_mode(m.depth_mode);
    if (!with_depth_func) return;
    glDepthFunc(GL_LESS);
    glDepthFunc(depth_func(m.depth_func));
}

void kvx_render_passes(_KVX_SCENE* scene, float t, bool with_depth_func,
                       void (*draw)(_KVX_SCENE*, int32_t, float), void (*before)(int32_t)) {
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDisable(GL_LIGHTING);
    glColor3f(1, 1, 1);
    int32_t pass = 0;
    // after starts at -1 so that pass 0 can be found, and each round searches strictly above the
    // pass just drawn.
    for (int64_t after = -1; next_pass(*scene, after, pass); after = pass) {
        for (int32_t i = 0; i < scene->object_count; ++i) {
            const _KVX_OBJECT& o = scene->objects[i];
            // The checks run again here so that only objects of the current pass are drawn, in
            // index order.
            if (o.passno != pass || !drawn_by_passes(*scene, o)) continue;
            kvx_material_states(scene->materials[o.material], with_depth_func);
            if (before) before(i);
            draw(scene, i, t);
        }
    }
    glDisable(GL_ALPHA_TEST);
    glDepthMask(GL_TRUE);
}

void kvx_scene_render(_KVX_SCENE* scene, float t) {
    if (scene->cam_pos_key_count == 0 || scene->cam_target_key_count == 0) {
        // The missing-track error is only logged, and rendering goes on.
        kvx_report_error("KORVEX: Scene not renderable without camera animation target and position track");
    }
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // fov is in radians and gluPerspective takes degrees, so 0.7854 becomes 45. The aspect is
    // fixed at 4:3, the same shape as the 800 x 600 framebuffer textures.
    gluPerspective(static_cast<double>(scene->fov) * 180.0 / M_PI, 1.3333333333333333, scene->near,
                   scene->far);
    kvx_camera_at(kvx_eye, kvx_target, *scene, t);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Up is +z.
    gluLookAt(kvx_eye.x, kvx_eye.y, kvx_eye.z, kvx_target.x, kvx_target.y, kvx_target.z, 0, 0, 1);
    if (kvx_clip_enabled) {
        // The plane is transformed by the modelview current at this call, so when it is set after
        // gluLookAt its coefficients are in world space.
        glClipPlane(GL_CLIP_PLANE0, kvx_clip_plane);
        glEnable(GL_CLIP_PLANE0);
    }
    kvx_lights_set(scene, t);
    kvx_render_passes(scene, t, true, kvx_draw_object, nullptr);
    // The clip plane is turned off whether or not it was enabled, so later draws are not clipped.
    glDisable(GL_CLIP_PLANE0);
}
