/*
 * Tests the key-track evaluators for the camera, an object and a light, plus the element-size
 * table and format version. `AnimScene` points all four tracks at one key array, so each case
 * checks the camera's eased result against the straight result for the object and light.
 * `kvx_camera_ease_prepare` fills the per-key control offsets that the camera evaluation then
 * uses.
 */
#include "engine/kvx_anim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/kvx_file.h"

namespace {

struct Track {
    std::vector<_KVX_KEYVECTOR> keys;
    std::vector<_KVX_VECTOR> ease;
};

// A scene whose camera eye, camera target, object 0 and light 0 all follow the same keys.
struct AnimScene {
    Track track;
    _KVX_OBJECT object{};
    _KVX_SCENE scene{};
    // The keys are moved in before their `data()` is shared, and `ease` is sized to match before
    // prepare writes into it.
    explicit AnimScene(std::vector<_KVX_KEYVECTOR> keys) {
        track.keys = std::move(keys);
        track.ease.assign(track.keys.size(), {});
        int32_t n = static_cast<int32_t>(track.keys.size());
        scene.cam_pos_keys = scene.cam_target_keys = track.keys.data();
        scene.cam_pos_key_count = scene.cam_target_key_count = n;
        scene.cam_pos_ease = scene.cam_target_ease = track.ease.data();
        object.pos_keys = track.keys.data();
        object.pos_key_count = n;
        scene.objects = &object;
        scene.object_count = 1;
        scene.lights[0].keys = track.keys.data();
        scene.lights[0].key_count = n;
        kvx_camera_ease_prepare(scene);
    }
};

// Each offset is one sixth of the span between a key's neighbours, with an end key using itself in
// place of the missing one. Key 0 gives (6 - 0) / 6 = 1, key 1 gives (0 - 0) / 6 = 0, key 2 gives
// (0 - 6) / 6 = -1, and key 1's y gives (12 - 0) / 6 = 2.
TEST(Anim, ControlOffsetsAreSixthsOfTheNeighboursSpan) {
    AnimScene a({{0, 0, 0, 0}, {1000, 6, 3, 0}, {2000, 0, 12, 0}});
    EXPECT_FLOAT_EQ(a.track.ease[0].x, 1);
    EXPECT_FLOAT_EQ(a.track.ease[1].x, 0);
    EXPECT_FLOAT_EQ(a.track.ease[2].x, -1);
    EXPECT_FLOAT_EQ(a.track.ease[1].y, 2);
}

// Three keys at t 500: control points 0, 0 + 1, 6 - 0 and 6 give a cubic of (0 + 3 + 18 + 6) / 8 =
// 3.375, while the straight tracks give 3. Times before, after, or NaN clamp to an end key; no
// keys gives 0.
TEST(Anim, EvaluationTable) {
    struct Case {
        const char* what;
        std::vector<_KVX_KEYVECTOR> keys;
        float t;
        float camera_x, straight_x;
    } cases[] = {
        {"two keys, midway", {{0, 0, 0, 0}, {1000, 10, 0, 0}}, 500, 5, 5},
        {"three keys, Catmull-Rom", {{0, 0, 0, 0}, {1000, 6, 0, 0}, {2000, 0, 0, 0}}, 500, 3.375f, 3},
        {"at an inner key", {{0, 0, 0, 0}, {1000, 6, 0, 0}, {2000, 0, 0, 0}}, 1000, 6, 6},
        {"before the first key", {{100, 2, 0, 0}, {1000, 6, 0, 0}}, -50, 2, 2},
        {"after the last key", {{100, 2, 0, 0}, {1000, 6, 0, 0}}, 5000, 6, 6},
        {"one key", {{100, 7, 0, 0}}, 300, 7, 7},
        {"not a number", {{100, 2, 0, 0}, {1000, 6, 0, 0}}, std::nanf(""), 2, 2},
        {"no keys", {}, 10, 0, 0},
    };
    for (const Case& c : cases) {
        AnimScene a(c.keys);
        _KVX_VECTOR eye, target, object, light;
        kvx_camera_at(eye, target, a.scene, c.t);
        kvx_object_position_at(object, a.scene, 0, c.t);
        kvx_light_position_at(light, a.scene, 0, c.t);
        EXPECT_FLOAT_EQ(eye.x, c.camera_x) << c.what;
        EXPECT_FLOAT_EQ(target.x, c.camera_x) << c.what;
        EXPECT_FLOAT_EQ(object.x, c.straight_x) << c.what;
        EXPECT_FLOAT_EQ(light.x, c.straight_x) << c.what;
    }
}

TEST(ModuleState, ElementSizesAndFormatVersion) {
    kvx_element_size_init();
    kvx_file_unit_init();
    const int32_t want[] = {1, 1, 2, 4, 4, 8, 12, 16, 256, 12, 16, 20, 64, 1};
    // One size per element type, in type order.
    for (int i = 0; i < KVX_ELEMENT_TYPES; ++i) EXPECT_EQ(kvx_element_size[i], want[i]) << i;
    EXPECT_EQ(kvx_format_version.major, 1);
    EXPECT_EQ(kvx_format_version.minor, 2);
}

}  // namespace
