// The scene configuration text: key=value lines for the camera lens, materials, objects and
// lights, written from a loaded scene and read back on top of one, items matched by name.
// Main thread; the files are plain files relative to the working directory.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

// Writes the text, replacing any file of that name; a failure stops the program.
void kvx_config_write(const _KVX_SCENE& scene, const short_string& name);
// Applies the text's lines in order (a trailing CR of a line is dropped), then recomputes
// max_passno. A file that cannot be opened stops the program with the input/output number of
// its system error (2 when it is missing) after the log line; a strict whole number that is
// not one stops it with the unhandled conversion error. Names use backslashes or slashes.
void kvx_config_read(_KVX_SCENE& scene, const short_string& name);

// The text before the first "=", "(" or "."; between the first "(" and the first ")"; between
// the first "." and the first "="; after the first "=".
short_string kvx_config_key(const short_string& line);
short_string kvx_config_item_name(const short_string& line);
short_string kvx_config_property(const short_string& line);
short_string kvx_config_value(const short_string& line);

// Index of the last item with that name, 0 when none has it.
int32_t kvx_config_find_material(const _KVX_SCENE& scene, const short_string& name);
int32_t kvx_config_find_object(const _KVX_SCENE& scene, const short_string& name);
int32_t kvx_config_find_light(const _KVX_SCENE& scene, const short_string& name);

// Set one property of the named item (the last of that name); unknown properties are ignored,
// and so is a name that no item of its kind has, with a "[wrn]" log line naming it, and an
// object's material index outside the scene's materials, with a "[wrn]" line naming both.
void kvx_config_material_property(const short_string& property, const short_string& value, _KVX_SCENE& scene,
                                  const short_string& item);
void kvx_config_object_property(const short_string& property, const short_string& value, _KVX_SCENE& scene,
                                const short_string& item);
void kvx_config_light_property(const short_string& property, const short_string& value, _KVX_SCENE& scene,
                               const short_string& item);

// The three comma-separated parts of a vector value.
short_string kvx_config_vector_x(const short_string& value);
short_string kvx_config_vector_y(const short_string& value);
short_string kvx_config_vector_z(const short_string& value);
