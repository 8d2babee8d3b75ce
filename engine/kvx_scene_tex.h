// Services on a loaded scene: handing its arrays to the release hook and writing the geometry
// of every object as two text files.
#pragma once

#include "engine/kvx_scene.h"

// Hands the scene's arrays to kvx_mem_release, which keeps them: the scene is left as it was.
void kvx_scene_free(_KVX_SCENE& scene);
// Writes name + "v" (every object's vertices) and name + "f" (its faces), replacing the files;
// a failure stops the program.
void kvx_scene_export_text(const _KVX_SCENE& scene, const short_string& name);
