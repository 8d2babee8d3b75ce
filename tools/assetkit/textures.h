// Every picture the show loads: the seven scene textures and the interface-layer plates.
#pragma once

#include <string>

namespace assetkit {

// Paints every texture into dir; text comes from the DejaVu faces in font_dir.
bool make_textures(const std::string& dir, const std::string& font_dir);

}  // namespace assetkit
