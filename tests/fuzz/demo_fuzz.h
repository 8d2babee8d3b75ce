// The demo modules under a fuzz target: no window, the GL entry points that loading calls as
// no-ops, standard output discarded, and every way out of the process (the runtime's halt, its
// error reports, fatal_error) turned into a return to the target, so that one input's orderly
// stop does not end the run.
#pragma once

#include <csetjmp>
#include <cstdio>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"
#include "framework/core/exit.h"

namespace demo_fuzz {

inline std::jmp_buf back;
inline bool hook_armed = false;

// sys_exit runs its hooks before it flushes and leaves: this one jumps back into the target.
inline void jump_back() {
    hook_armed = false;
    std::longjmp(back, 1);
}

inline void arm() {
    if (!hook_armed && sys_exit_add_hook(jump_back) == 0) hook_armed = true;
}

inline void no_gl_call() {}

// Loading's GL calls do nothing; the names they make are 1.
inline void stub_gl() {
    using namespace demo_gl;
    glTexParameteri = [](GLenum, GLenum, GLint) {};
    glGenTextures = [](GLsizei n, GLuint* names) {
        for (GLsizei i = 0; i < n; ++i) names[i] = 1;
    };
    glBindTexture = [](GLenum, GLuint) {};
    glDeleteTextures = [](GLsizei, const GLuint*) {};
    glPixelStorei = [](GLenum, GLint) {};
    glTexImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid*) {};
    gluBuild2DMipmaps = [](GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) -> GLint {
        return 0;
    };
    glGenBuffersARB = [](GLsizei n, GLuint* names) {
        for (GLsizei i = 0; i < n; ++i) names[i] = 1;
    };
    glBindBufferARB = [](GLenum, GLuint) {};
    glBufferDataARB = [](GLenum, GLsizeiptrARB, const void*, GLenum) {};
}

// Once per process: the framework started as the base bridge starts it. The first fatal_error of
// a run shuts the framework down before it leaves; that shut-down is taken here, at the start,
// so that the targets' own stops leave the framework running.
inline void start() {
    static bool started = false;
    if (started) return;
    started = true;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    runtime_set_args(1, argv, nullptr);
    arm();
    if (!setjmp(back)) subsystems_exit(0);
    base_lib_init();
    stub_gl();
}

// Runs one input's work; true when it ran to its end, false when it stopped the program.
template <class Work>
bool run(Work work) {
    start();
    arm();
    if (setjmp(back)) return false;
    work();
    return true;
}

}  // namespace demo_fuzz
