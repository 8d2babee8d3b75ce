// Services on a loaded scene: binding the textures its materials and emitters name through
// the texture cache and releasing them, handing its arrays to the release hook, and writing the
// geometry of every object as two text files.
#pragma once

#include "engine/kvx_scene.h"

// Loads every texture the scene names from folder + "/" + file name: material textures with the
// material's filter type, environment maps and emitter textures with filter type 3. A material
// whose texture is "$framebuffer$.jpg" gets framebuffer texture 0 and loads no file. Stored
// names separate folders with backslashes or slashes. A file that cannot be loaded ends the
// program through the cache.
void kvx_scene_bind_textures(_KVX_SCENE& scene, const short_string& folder);
// Drops the cache references that binding took.
void kvx_scene_release_textures(_KVX_SCENE& scene);

// Hands the scene's arrays to kvx_mem_release, which keeps them: the scene is left as it was.
void kvx_scene_free(_KVX_SCENE& scene);
// Writes name + "v" (every object's vertices) and name + "f" (its faces), replacing the files;
// a failure stops the program.
void kvx_scene_export_text(const _KVX_SCENE& scene, const short_string& name);
