#include "demo/program/mesh.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "demo/modules/base.h"
#include "demo/modules/runtime.h"
#include "framework/core/file.h"
#include "framework/graphics/read.h"

static_assert(sizeof(_KVX_VECTOR) == 12 && sizeof(int32_t[3]) == 12, "records are uploaded as they lie");

namespace {

constexpr int32_t kRecordBytes = 12;
// The runtime's report when the general heap has no room left.
constexpr int32_t kHeapOverflow = 203;

enum { kFace, kVertex, kNormal, kUvw, kFileCount };
constexpr const char* kExtensions[kFileCount] = {".face", ".vertex", ".vertexnormal", ".uvw"};

// The whole-file blocks of the mesh being loaded. Every stop of a load releases them first, so a
// caller that survives the stop (a fuzz target) holds only what the mesh record points at.
uint8_t* pending[kFileCount] = {};

void release_pending() {
    for (uint8_t*& block : pending) {
        std::free(block);
        block = nullptr;
    }
}

[[noreturn]] void stop(const short_string& message) {
    release_pending();
    fatal_error(message);
}

// A block of the general heap; running out is the runtime's heap error.
void* heap_get(int64_t bytes) {
    void* block = std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (!block) {
        release_pending();
        run_error(kHeapOverflow);
    }
    return block;
}

// A file name NUL-terminated for the file layer, in a buffer of its own.
struct FileName {
    char text[256];
    explicit FileName(const short_string& name) {
        std::memcpy(text, name.chars, name.length);
        text[name.length] = '\0';
    }
};

float float_at(const byte_reader& in, int64_t offset) {
    uint32_t bits = 0;
    in.u32le(offset, &bits);
    return std::bit_cast<float>(bits);
}

// count records of three floats, field by field.
_KVX_VECTOR* decode_vectors(const uint8_t* block, int32_t count) {
    byte_reader in(block, int64_t(count) * kRecordBytes);
    auto* out = static_cast<_KVX_VECTOR*>(heap_get(int64_t(count) * kRecordBytes));
    for (int32_t i = 0; i < count; ++i) {
        int64_t at = int64_t(i) * kRecordBytes;
        out[i] = {float_at(in, at), float_at(in, at + 4), float_at(in, at + 8)};
    }
    return out;
}

GLuint upload(GLenum target, int64_t bytes, const void* data) {
    GLuint name = 0;
    glGenBuffersARB(1, &name);
    glBindBufferARB(target, name);
    glBufferDataARB(target, static_cast<GLsizeiptrARB>(bytes), data, GL_STATIC_DRAW_ARB);
    return name;
}

}  // namespace

uint8_t* read_whole_file(const char* name, int32_t& size) {
    SYS_File_p file = SYS_FileOpen(name, 0);
    if (!file) stop(short_string("File not found: ") + name + ".");
    size = SYS_FileSize(name);
    auto* block = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
    bool whole = block && size >= 0 && SYS_FileRead(file, block, size) == size;
    SYS_FileClose(file);
    if (!block) {
        release_pending();
        run_error(kHeapOverflow);
    }
    if (!whole) {
        std::free(block);
        stop(short_string("File cannot be read: ") + name + ".");
    }
    return block;
}

void mesh_load(demo_mesh& mesh, const short_string& stem) {
    // A load that the error callback stopped inside a failed open left its blocks behind.
    release_pending();
    uint8_t* const* blocks = pending;
    int32_t counts[kFileCount];
    for (int k = 0; k < kFileCount; ++k) {
        FileName name(stem + kExtensions[k]);
        int32_t size = 0;
        pending[k] = read_whole_file(name.text, size);
        counts[k] = size / kRecordBytes;  // trailing bytes do not make a record
    }
    mesh.face_count = counts[kFace];
    mesh.vertex_count = counts[kVertex];
    const int32_t n = mesh.vertex_count;
    if (counts[kNormal] != n || counts[kUvw] != n)
        stop("Mesh files disagree on the vertex count: " + stem + ".");

    // Every index is checked: the scenes read the vertices through the faces.
    byte_reader faces_in(blocks[kFace], int64_t(mesh.face_count) * kRecordBytes);
    mesh.faces = static_cast<int32_t(*)[3]>(heap_get(int64_t(mesh.face_count) * kRecordBytes));
    for (int32_t f = 0; f < mesh.face_count; ++f)
        for (int c = 0; c < 3; ++c) {
            int32_t v = 0;
            faces_in.s32le(int64_t(f) * kRecordBytes + 4 * c, &v);
            if (v < 0 || v >= n) {
                std::free(mesh.faces);
                mesh.faces = nullptr;
                stop("Mesh face index out of range: " + stem + ".");
            }
            mesh.faces[f][c] = v;
        }
    mesh.vertices = decode_vectors(blocks[kVertex], n);
    mesh.normals = decode_vectors(blocks[kNormal], n);
    mesh.uvw = decode_vectors(blocks[kUvw], n);
    release_pending();

    mesh.index = static_cast<int32_t*>(heap_get(int64_t(n) * 4));
    for (int32_t i = 0; i < n; ++i) {
        mesh.index[i] = i;
        mesh.uvw[i].y = 1.0f - mesh.uvw[i].y;  // stored from the opposite edge of the image
    }

    const int64_t vertex_bytes = int64_t(n) * kRecordBytes;
    mesh.vertex_vbo = upload(GL_ARRAY_BUFFER_ARB, vertex_bytes, mesh.vertices);
    mesh.face_vbo = upload(GL_ELEMENT_ARRAY_BUFFER_ARB, int64_t(mesh.face_count) * kRecordBytes, mesh.faces);
    mesh.normal_vbo = upload(GL_ARRAY_BUFFER_ARB, vertex_bytes, mesh.normals);
    mesh.uvw_vbo = upload(GL_ARRAY_BUFFER_ARB, vertex_bytes, mesh.uvw);
}

void mesh_draw(const demo_mesh& mesh) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, mesh.vertex_vbo);
    glVertexPointer(3, GL_FLOAT, kRecordBytes, nullptr);
    glEnableClientState(GL_NORMAL_ARRAY);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, mesh.normal_vbo);
    glNormalPointer(GL_FLOAT, kRecordBytes, nullptr);
    // Three coordinates per vertex: w reaches OpenGL as r.
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, mesh.uvw_vbo);
    glTexCoordPointer(3, GL_FLOAT, kRecordBytes, nullptr);
    glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, mesh.face_vbo);
    glDrawElements(GL_TRIANGLES, mesh.face_count * 3, GL_UNSIGNED_INT, nullptr);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
