// Reads one configuration text onto a small scene, then writes the scene's text and reads it
// back.
#include <cstddef>
#include <cstdint>

#include "engine/kvx_config.h"
#include "tests/fuzz/engine_fuzz.h"

namespace {

_KVX_MATERIAL materials[2];
_KVX_OBJECT objects[2];
_KVX_SCENE scene;

// Two materials named Glass and Metal, objects Car and Wheel, lights Sun and Moon.
void reset_scene() {
    materials[0] = materials[1] = _KVX_MATERIAL{};
    objects[0] = objects[1] = _KVX_OBJECT{};
    scene = _KVX_SCENE{};
    materials[0].name = "Glass";
    materials[1].name = "Metal";
    materials[1].texture_bpp = 32;
    objects[0].name = "Car";
    objects[1].name = "Wheel";
    objects[1].material = 1;
    scene.material_count = 2;
    scene.materials = materials;
    scene.object_count = 2;
    scene.objects = objects;
    scene.lights[0].name = "Sun";
    scene.lights[1].name = "Moon";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    engine_fuzz::write_file("fuzz.cfg", data, size);
    reset_scene();
    engine_fuzz::run(
        [] {
            kvx_config_read(scene, "fuzz.cfg");
            kvx_config_write(scene, "fuzz_written.cfg");
            kvx_config_read(scene, "fuzz_written.cfg");
        },
        [] {});
    return 0;
}
