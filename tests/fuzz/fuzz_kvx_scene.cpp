// Loads one scene file; a scene that loads is run through the shadow code's per-face work and
// saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "engine/kvx_file.h"
#include "engine/kvx_render.h"
#include "engine/kvx_shadow.h"
#include "tests/fuzz/engine_fuzz.h"

namespace {

// Globals, so the captureless lambdas given to run can reach them; again holds the reload of the
// saved file.
_KVX_SCENE scene, again;

// The light sits at (1,2,3) and the origin at (0,0,0) for every object; the quad count is reset
// before each object so quads do not pile up across objects.
void shadow_work(_KVX_SCENE& s) {
    kvx_extrusion = s.extrusion;
    for (int32_t i = 0; i < s.object_count; ++i) {
        _KVX_OBJECT& o = s.objects[i];
        s.volume_quad_count = 0;
        kvx_shadow_light_facing(o, {1, 2, 3}, {0, 0, 0});
        kvx_shadow_contour(o);
        kvx_shadow_build_volume(s, o, {1, 2, 3}, {0, 0, 0});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine_fuzz::write_file("fuzz_scene.kvx", data, size);
    // Both are reset so the cleanup after a failed load sees no pointers from the last run.
    scene = _KVX_SCENE{};
    again = _KVX_SCENE{};
    engine_fuzz::run(
        [] {
            kvx_scene_load(scene, "fuzz_scene.kvx");
            shadow_work(scene);
            kvx_scene_save(scene, "fuzz_scene_saved.kvx");
            kvx_scene_load(again, "fuzz_scene_saved.kvx");
            shadow_work(again);
        },
        [] {
            // One set for both scenes, so a pointer reached from both is freed once.
            std::unordered_set<void*> freed;
            engine_fuzz::free_heap_arrays(scene, freed);
            engine_fuzz::free_heap_arrays(again, freed);
        });
    return 0;
}
