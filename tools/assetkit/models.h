// The show's 22 meshes, built procedurally and written into a directory.
#pragma once

#include <string>

namespace assetkit {

// Writes every mesh (four files each) into dir; false when a file cannot be written.
bool make_meshes(const std::string& dir);

}  // namespace assetkit
