// Shared by the engine tests: the engine's start-ups with logging on, buffer-object stand-ins
// that keep what is uploaded, and builders for hand-made scene files.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "demo/modules/gl.h"
#include "demo/modules/modules.h"
#include "demo/program/startup.h"
#include "engine/kvx_anim.h"
#include "engine/kvx_file.h"
#include "engine/kvx_render.h"
#include "engine/kvx_scene.h"
#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/demo/modules/logging.h"

namespace engine_test {

// The program's start, every module's start-up in order, with logging to debug.log of the
// child's directory (named by its full path: the start-up moves to the program's directory).
[[noreturn]] inline void start_program(void (*main_body)()) {
    static std::string log_path = std::string(getcwd(nullptr, 0)) + "/debug.log";
    static char a0[] = "prog", a1[] = "-v", a2[] = "-debug-log";
    static char* argv[] = {a0, a1, a2, log_path.data(), nullptr};
    program_start(4, argv, nullptr, modules_init, main_body);
}

// The buffers made through the binding: name -> bytes uploaded (empty when never filled).
inline std::map<uint32_t, std::string>& buffers() {
    static auto* b = new std::map<uint32_t, std::string>;
    return *b;
}
inline std::map<GLenum, uint32_t>& bound() {
    static auto* b = new std::map<GLenum, uint32_t>;
    return *b;
}
inline void fake_gen(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        names[i] = static_cast<GLuint>(buffers().size() + 1);
        buffers()[names[i]];
    }
}
inline void fake_bind(GLenum target, GLuint name) { bound()[target] = name; }
inline void fake_data(GLenum target, GLsizeiptrARB size, const void* data, GLenum) {
    buffers()[bound()[target]] =
        data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
}

// Logging to debug.log of the child's directory (emptied), the engine's module start-ups, and
// the buffer stand-ins in place of OpenGL.
inline void start_engine() {
    start_logging();
    kvx_anim_unit_init();
    kvx_render_unit_init();
    kvx_element_size_init();
    kvx_file_unit_init();
    demo_gl::glGenBuffersARB = fake_gen;
    demo_gl::glBindBufferARB = fake_bind;
    demo_gl::glBufferDataARB = fake_data;
}

inline std::string le32(uint32_t v) {
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return std::string(b, 4);
}
inline std::string f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return le32(u);
}
// A stored short string: length byte and 255 bytes.
inline std::string str256(const std::string& s) {
    std::string out(256, '\0');
    out[0] = char(s.size());
    s.copy(&out[1], s.size());
    return out;
}
// One chunk; size defaults to the data's length.
inline std::string chunk(uint8_t type, uint8_t id, int32_t count, const std::string& data, int32_t item = 0,
                         int64_t size = INT64_MIN, int32_t packed = 0) {
    return std::string("ZQ") + char(type) + char(id) + le32(uint32_t(count)) +
           le32(uint32_t(size == INT64_MIN ? int64_t(data.size()) : size)) + le32(uint32_t(packed)) +
           le32(uint32_t(item)) + data;
}
inline std::string i32chunk(uint8_t id, int32_t v, int32_t item = 0) {
    return chunk(3, id, 1, le32(uint32_t(v)), item);
}
inline std::string faces(std::initializer_list<int32_t> idx) {
    std::string s;
    for (int32_t i : idx) s += le32(uint32_t(i));
    return s;
}
inline std::string vectors(std::initializer_list<float> v) {
    std::string s;
    for (float f : v) s += f32(f);
    return s;
}
// A scene of one material and one object with the given vertices and faces, version major.minor.
inline std::string one_object(uint8_t minor, const std::string& verts, int32_t vertex_count,
                              const std::string& face_data, int32_t face_count) {
    return chunk(1, 0x01, 1, "\x01") + chunk(1, 0x02, 1, std::string(1, char(minor))) +
           chunk(8, 0x03, 1, str256("S")) + i32chunk(0x05, 1) + i32chunk(0x06, 1) +
           chunk(8, 0x21, 1, str256("Box")) + i32chunk(0x22, vertex_count) + i32chunk(0x23, face_count) +
           chunk(6, 0x33, vertex_count, verts) + chunk(9, 0x34, face_count, face_data) +
           chunk(9, 0x63, face_count, face_data);
}

}  // namespace engine_test
