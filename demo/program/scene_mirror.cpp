#include "demo/program/scene_mirror.h"

mirror_camera mirror_camera_at(int32_t row, float c) {
    switch ((row / 4) % 4) {
        case 0:
            return {{0.1f, 282.1f, 288.2f}, {0, 0, 40}};
        case 2:
            return {{0.1f, 282.1f - c, 291.2f}, {0, -c, 0}};
        default:
            return {{0.1f, 282.1f - c, 91.2f}, {0, -c, 80}};
    }
}
