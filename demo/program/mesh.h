// Meshes of the show: four headerless files of 12-byte little-endian records per mesh (stem +
// ".face", ".vertex", ".vertexnormal", ".uvw"), read whole once, kept in memory for the scenes
// that read them directly, and uploaded once into static vertex-buffer objects.
#pragma once
#include <cstdint>

#include "demo/modules/gl.h"
#include "demo/modules/shortstr.h"
#include "demo/modules/vector.h"

// One loaded mesh. The arrays come from the general heap and, like the buffer objects, live for
// the rest of the process.
struct demo_mesh {
    int32_t (*faces)[3] = nullptr;    // the triangles: three vertex indices each, below vertex_count
    _KVX_VECTOR* vertices = nullptr;  // positions
    _KVX_VECTOR* normals = nullptr;   // one per vertex
    _KVX_VECTOR* uvw = nullptr;       // u, v, w per vertex; v already turned to 1 - v
    int32_t face_count = 0;
    int32_t vertex_count = 0;
    int32_t* index = nullptr;  // 0, 1, ..., vertex_count - 1
    GLuint face_vbo = 0;       // element-array buffer of the faces
    GLuint normal_vbo = 0;
    GLuint uvw_vbo = 0;
    GLuint vertex_vbo = 0;
};

// The whole file as a new heap block and its size in bytes. A file that cannot be opened or
// read whole ends the program (the framework's error callback first hears of a failed open).
uint8_t* read_whole_file(const char* name, int32_t& size);

// Reads the four files of the stem into the mesh and uploads them. Files that break the layout
// (record counts that differ, an index outside the vertices) end the program through
// fatal_error. Needs a current context with the ARB vertex-buffer-object entry points.
void mesh_load(demo_mesh& mesh, const short_string& stem);

// Indexed triangles from the mesh's buffers with the current texture, colour and matrices;
// leaves the vertex, normal and texture-coordinate arrays disabled and the buffers bound.
void mesh_draw(const demo_mesh& mesh);
