// The scene file: a sequence of typed chunks with no header or trailer, each a 20-byte header
// ("ZQ", element type, chunk id, count, size, packed, item) and its data. One load or save at
// a time through the module's single file; main thread only.
#pragma once
#include <cstdint>

#include "engine/kvx_scene.h"

struct kvx_version {
    uint8_t major, minor;
};
// The format this engine writes: 1.2 once the module has started.
extern kvx_version kvx_format_version;

// Module start-up: sets the format version.
void kvx_file_unit_init();

// Reads the file into the scene, which is cleared first, then prepares it (buffer objects:
// the OpenGL binding must be loaded and a context current). The file name is taken relative to
// the working directory, backslashes as separators. A file that cannot be opened stops the
// program with the input/output number of its system error (2 when it is missing); one that
// ends inside a chunk or a 4-byte group, or whose counts do not match its arrays or indices,
// with 100.
void kvx_scene_load(_KVX_SCENE& scene, const short_string& name);
// The chunk after its marker, type and id, from the module's open file.
void kvx_read_chunk(_KVX_SCENE& scene, uint8_t type, uint8_t id);

// Writes the whole scene, replacing any file of that name; a failure stops the program.
void kvx_scene_save(const _KVX_SCENE& scene, const short_string& name);
// One plain chunk of count elements of the type from data (null data writes zero elements) to
// the module's open file.
void kvx_write_chunk(uint8_t type, uint8_t id, const void* data, int32_t item, int32_t count);
