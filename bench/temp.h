// The benchmarks' scratch folder: one per run of vx_bench, made at its first use in /tmp and
// removed with everything in it as the run ends.
#pragma once
#include <string>

namespace vxbench {

// The folder's path; the run aborts when it cannot be made.
const std::string& temp_folder();
// Removes the folder when one was made.
void remove_temp_folder();

}  // namespace vxbench
