// Loads one demo-project file. Its scenes resolve to one small scene file beside the target
// (data/s.kvx, written at the first run); layer sets are not loaded (their files are the
// interface-layer loader's, fuzzed apart), so the stored layer count is taken as 0.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "engine/dsx_project.h"
#include "engine/kvx_file.h"
#include "tests/fuzz/engine_fuzz.h"

namespace {

DSX_Project project;

// A scene of one triangle, not textured, saved by the engine's writer.
void write_scene() {
    static bool written = false;
    if (written) return;
    written = true;
    mkdir("data", 0755);
    _KVX_MATERIAL material{};
    material.name = "M";
    _KVX_VECTOR vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    _KVX_FACE face[] = {{0, 1, 2}};
    _KVX_OBJECT object{};
    object.name = "Tri";
    object.vertex_count = 3;
    object.face_count = 1;
    object.vertices = vertices;
    object.faces = face;
    _KVX_SCENE s{};
    s.name = "S";
    s.material_count = 1;
    s.materials = &material;
    s.object_count = 1;
    s.objects = &object;
    kvx_scene_save(s, "data/s.kvx");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine_fuzz::start();
    write_scene();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() >= 280) bytes.replace(276, 4, std::string(4, '\0'));
    engine_fuzz::write_file("fuzz.dsx", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    project = DSX_Project{};
    dsx_scene_cache_clear();
    engine_fuzz::run([] { dsx_project_load(&project, "fuzz.dsx"); },
                     [] {
                         std::unordered_set<void*> freed;
                         if (project.scenes) {
                             for (int32_t i = 0; i < project.scene_count; ++i)
                                 engine_fuzz::free_heap_arrays(project.scenes[i], freed);
                         }
                         if (project.operators) {
                             for (int32_t i = 0; i < project.operator_count; ++i)
                                 std::free(project.operators[i].keys);
                         }
                         std::free(project.operators);
                         std::free(project.scenes);
                         std::free(project.layers);
                     });
    return 0;
}
