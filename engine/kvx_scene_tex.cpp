/*
 * Connects a loaded scene to the texture cache and tears it down. Binding walks the materials and
 * then the particle-emitting objects, loading each named texture from one folder. Releasing walks
 * the same lists under the same tests, so the two calls form a pair around the scene's use.
 * Freeing hands each per-light, per-object and scene-wide array to the memory release hook. Export
 * writes per-object vertex and face lists through one shared text writer.
 */
#include "engine/kvx_scene_tex.h"

#include <cstdio>
#include <string>

#include "demo/modules/texcache.h"
#include "engine/kvx_io.h"
#include "engine/kvx_render.h"

namespace {

// An object takes an emitter texture only when its particles are on and name a file; binding and
// release both use this test, so they agree.
bool emits_textured(const _KVX_OBJECT& o) { return o.particle.enabled && !o.particle.texture_name.empty(); }

}  // namespace

void kvx_scene_bind_textures(_KVX_SCENE& scene, const short_string& folder) {
    // Stored names are relative to the folder: folder "data" and name "wall.jpg" give
    // "data/wall.jpg" before kvx_path.
    const short_string dir = folder + "/";
    for (int32_t i = 0; i < scene.material_count; ++i) {
        _KVX_MATERIAL& m = scene.materials[i];
        if (m.textured) {
            // This name takes the renderer's first framebuffer texture instead of a file, so no
            // bit depth is read for it.
            if (m.texture_name == "$framebuffer$.jpg") {
                m.texture = kvx_framebuffer_textures[0];
            } else {
                m.texture = tex_load(kvx_path(dir + m.texture_name), m.filter);
                m.texture_bpp = static_cast<uint8_t>(tex_get_bpp(m.texture));
            }
        }
        // Environment maps are loaded whether or not the material is textured.
        if (m.env_map) m.env_texture = tex_load(kvx_path(dir + m.env_texture_name), 3);
    }
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _KVX_OBJECT& o = scene.objects[i];
        if (emits_textured(o)) o.particle.texture = tex_load(kvx_path(dir + o.particle.texture_name), 3);
    }
}

void kvx_scene_release_textures(_KVX_SCENE& scene) {
    for (int32_t i = 0; i < scene.material_count; ++i) {
        const _KVX_MATERIAL& m = scene.materials[i];
        // These tests match the binding's, so every handle binding set is passed to tex_release.
        if (m.textured) tex_release(m.texture);
        if (m.env_map) tex_release(m.env_texture);
    }
    for (int32_t i = 0; i < scene.object_count; ++i) {
        const _KVX_OBJECT& o = scene.objects[i];
        if (emits_textured(o)) tex_release(o.particle.texture);
    }
}

void kvx_scene_free(_KVX_SCENE& scene) {
    for (_KVX_LIGHT& l : scene.lights) {
        if (l.key_count > 0) kvx_mem_release(l.keys);
    }
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _KVX_OBJECT& o = scene.objects[i];
        // These nine arrays go to the release hook for every object without a check, unlike the
        // flag- and count-guarded arrays below.
        for (void* block :
             {static_cast<void*>(o.strip), static_cast<void*>(o.vertices), static_cast<void*>(o.faces),
              static_cast<void*>(o.face_centres), static_cast<void*>(o.planes), static_cast<void*>(o.lit),
              static_cast<void*>(o.contour), static_cast<void*>(o.neighbours),
              static_cast<void*>(o.face_normals)}) {
            kvx_mem_release(block);
        }
        if (o.has_colors) kvx_mem_release(o.colors);
        if (o.has_uvs) kvx_mem_release(o.uvs);
        if (o.has_normals) kvx_mem_release(o.normals);
        if (o.pos_key_count > 0) kvx_mem_release(o.pos_keys);
        if (o.rot_key_count > 0) kvx_mem_release(o.rot_keys);
        if (o.scale_key_count > 0) kvx_mem_release(o.scale_keys);
    }
    if (scene.cam_pos_key_count > 0) kvx_mem_release(scene.cam_pos_keys);
    if (scene.cam_target_key_count > 0) kvx_mem_release(scene.cam_target_keys);
    // The easing arrays are released only when both camera tracks have keys.
    if (scene.cam_pos_key_count > 0 && scene.cam_target_key_count > 0) {
        kvx_mem_release(scene.cam_pos_ease);
        kvx_mem_release(scene.cam_target_ease);
    }
    kvx_mem_release(scene.materials);
    kvx_mem_release(scene.objects);
    kvx_mem_release(scene.volume_vertices);
    kvx_mem_release(scene.volume_indices);
}

namespace {

// One file: per object its name line, a line holding one blank, then the lines of one list.
template <class Lines>
void write_lists(const _KVX_SCENE& scene, const short_string& name, Lines lines) {
    kvx_io f;
    kvx_io_create(f, name);
    for (int32_t i = 0; i < scene.object_count; ++i) {
        const _KVX_OBJECT& o = scene.objects[i];
        kvx_io_write_text(f, std::string(o.name.view()) + "\n \n");
        lines(f, o);
    }
    kvx_io_close(f);
}

// Formats one line into a 256-byte buffer and writes the n characters that snprintf reports.
void write_line(kvx_io& f, const char* format, auto... values) {
    char line[256];
    int n = std::snprintf(line, sizeof line, format, values...);
    kvx_io_write_text(f, std::string_view(line, static_cast<size_t>(n)));
}

}  // namespace

void kvx_scene_export_text(const _KVX_SCENE& scene, const short_string& name) {
    // Vertex lines read "index x y z" with four decimals: vertex 0 at (1, 2.5, -3) gives "0 1.0000
    // 2.5000 -3.0000". The name "out" gives the file "outv".
    write_lists(scene, name + "v", [](kvx_io& f, const _KVX_OBJECT& o) {
        for (int32_t k = 0; k < o.vertex_count; ++k) {
            const _KVX_VECTOR& p = o.vertices[k];
            write_line(f, "%d %.4f %.4f %.4f\n", k, double(p.x), double(p.y), double(p.z));
        }
    });
    // Face lines give the face number and its three vertex indices; the numbering restarts at 0
    // for each object.
    write_lists(scene, name + "f", [](kvx_io& f, const _KVX_OBJECT& o) {
        for (int32_t k = 0; k < o.face_count; ++k) {
            const _KVX_FACE& t = o.faces[k];
            write_line(f, "%d %d %d %d\n", k, t.i0, t.i1, t.i2);
        }
    });
}
