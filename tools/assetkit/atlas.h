// Where each surface lies in the two vehicle textures (rover01.tga and t1.tga share the layout),
// so that the texture painters and the mesh makers agree.
#pragma once

#include "tools/assetkit/mesh.h"

namespace assetkit::atlas {

constexpr UvRect kPaint{0.0f, 0.0f, 0.5f, 0.5f};     // main painted panels
constexpr UvRect kDark{0.5f, 0.0f, 1.0f, 0.5f};      // darker plating
constexpr UvRect kGrille{0.0f, 0.5f, 0.5f, 0.75f};   // vents and machinery
constexpr UvRect kHazard{0.0f, 0.75f, 0.5f, 1.0f};   // warning stripes
constexpr UvRect kHub{0.5f, 0.5f, 0.75f, 0.75f};     // a wheel hub disc
constexpr UvRect kRubber{0.75f, 0.5f, 1.0f, 0.75f};  // tyre tread
constexpr UvRect kGlass{0.5f, 0.75f, 1.0f, 1.0f};    // windows, lenses, lamps

}  // namespace assetkit::atlas
