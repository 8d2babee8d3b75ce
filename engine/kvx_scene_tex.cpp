#include "engine/kvx_scene_tex.h"

#include <cstdio>
#include <string>

#include "engine/kvx_io.h"

void kvx_scene_free(_KVX_SCENE& scene) {
    for (_KVX_LIGHT& l : scene.lights) {
        if (l.key_count > 0) kvx_mem_release(l.keys);
    }
    for (int32_t i = 0; i < scene.object_count; ++i) {
        _KVX_OBJECT& o = scene.objects[i];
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
    if (scene.cam_pos_key_count > 0 && scene.cam_target_key_count > 0) {
        kvx_mem_release(scene.cam_pos_ease);
        kvx_mem_release(scene.cam_target_ease);
    }
    kvx_mem_release(scene.materials);
    kvx_mem_release(scene.objects);
    kvx_mem_release(scene.volume_vertices);
    kvx_mem_release(scene.volume_indices);
}

void kvx_scene_export_text(const _KVX_SCENE& scene, const short_string& name) {
    char line[256];
    kvx_io f;
    kvx_io_create(f, name + "v");
    for (int32_t i = 0; i < scene.object_count; ++i) {
        const _KVX_OBJECT& o = scene.objects[i];
        kvx_io_write_text(f, std::string(o.name.view()) + "\n \n");
        for (int32_t k = 0; k < o.vertex_count; ++k) {
            const _KVX_VECTOR& p = o.vertices[k];
            int n = std::snprintf(line, sizeof line, "%d %.4f %.4f %.4f\n", k, double(p.x), double(p.y),
                                  double(p.z));
            kvx_io_write_text(f, std::string_view(line, static_cast<size_t>(n)));
        }
    }
    kvx_io_close(f);
    kvx_io_create(f, name + "f");
    for (int32_t i = 0; i < scene.object_count; ++i) {
        const _KVX_OBJECT& o = scene.objects[i];
        kvx_io_write_text(f, std::string(o.name.view()) + "\n \n");
        for (int32_t k = 0; k < o.face_count; ++k) {
            const _KVX_FACE& t = o.faces[k];
            int n = std::snprintf(line, sizeof line, "%d %d %d %d\n", k, t.i0, t.i1, t.i2);
            kvx_io_write_text(f, std::string_view(line, static_cast<size_t>(n)));
        }
    }
    kvx_io_close(f);
}
