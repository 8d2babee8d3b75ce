// Shared by the engine's fuzz targets. The engine stops the program on a bad file (a run-time
// error through sys_exit); here an exit hook jumps back to the target instead, and whatever the
// interrupted run left is put away: the files it left open, the tracked blocks it took and the
// general-heap arrays of the scenes it made. Buffer objects and the few OpenGL calls of loading
// go to stand-ins that do nothing.
#pragma once
#include <setjmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "engine/kvx_file.h"
#include "engine/kvx_render.h"
#include "engine/kvx_scene.h"
#include "framework/core/exit.h"
#include "framework/core/mem.h"

// glibc's list of open streams, to close what an interrupted read left open.
extern "C" FILE* _IO_list_all;

namespace engine_fuzz {

inline sigjmp_buf& stop_point() {
    static sigjmp_buf point;
    return point;
}
inline bool& armed() {
    static bool a = false;
    return a;
}
inline void back_to_target() {
    armed() = false;
    siglongjmp(stop_point(), 1);
}

// Once per process: the engine's start-ups, the stand-ins, and standard output (the run-time
// error reports) silenced.
inline void start() {
    static bool started = false;
    if (started) return;
    started = true;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    // The shared conversion buffer, taken at its full size before any run, so that no run
    // makes it and releases it under the module holding it.
    unit_cstr(short_string(std::string(255, 'x')));
    kvx_render_unit_init();
    kvx_element_size_init();
    kvx_file_unit_init();
    demo_gl::glGenBuffersARB = [](GLsizei n, GLuint* names) {
        for (GLsizei i = 0; i < n; ++i) names[i] = 1;
    };
    demo_gl::glBindBufferARB = [](GLenum, GLuint) {};
    demo_gl::glBufferDataARB = [](GLenum, GLsizeiptrARB, const void*, GLenum) {};
    demo_gl::glDisable = [](GLenum) {};
    demo_gl::glMatrixMode = [](GLenum) {};
}

inline void write_file(const char* path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// Streams the run left open: every one but the three standard ones.
inline void close_left_streams() {
    std::vector<FILE*> left;
    for (FILE* f = _IO_list_all; f; f = f->_chain) {
        if (f != stdin && f != stdout && f != stderr) left.push_back(f);
    }
    for (FILE* f : left) std::fclose(f);
}

// The general-heap arrays of a scene made by the preparation (tracked blocks are not among
// them); each freed once, as cached scenes share them.
inline void free_heap_arrays(const _KVX_SCENE& s, std::unordered_set<void*>& freed) {
    auto release = [&](void* p) {
        if (p && SYS_MemSize(p) < 0 && freed.insert(p).second) std::free(p);
    };
    release(s.cam_pos_ease);
    release(s.cam_target_ease);
    release(s.volume_vertices);
    release(s.volume_indices);
    if (!s.objects || SYS_MemSize(s.objects) < 0) return;
    for (int32_t i = 0; i < s.object_count; ++i) {
        const _KVX_OBJECT& o = s.objects[i];
        for (void* p : {static_cast<void*>(o.planes), static_cast<void*>(o.lit),
                        static_cast<void*>(o.contour), static_cast<void*>(o.face_centres),
                        static_cast<void*>(o.face_normals), static_cast<void*>(o.tangents),
                        static_cast<void*>(o.binormals), static_cast<void*>(o.neighbours)}) {
            release(p);
        }
    }
}

// Runs body; a run-time error inside it comes back here. Then the tracked blocks taken since
// the start of the run are released (walked from a marker block towards the newer ones) after
// cleanup has freed the heap arrays it knows of.
template <class Body, class Cleanup>
void run(Body body, Cleanup cleanup) {
    start();
    void* marker = SYS_MemGet(1, "fuzz marker");
    if (!armed()) {
        if (sys_exit_add_hook(back_to_target) != 0) std::abort();
        armed() = true;
    }
    if (sigsetjmp(stop_point(), 0) == 0) body();
    close_left_streams();
    cleanup();
    std::vector<void*> taken;
    for (SYS_MemHeader_t* h = static_cast<SYS_MemHeader_t*>(marker) - 1; h->newer; h = h->newer)
        taken.push_back(h->newer + 1);
    for (void* p : taken) SYS_MemFree(&p, __FILE_NAME__, __LINE__);
    SYS_MemFree(&marker, __FILE_NAME__, __LINE__);
}

}  // namespace engine_fuzz
