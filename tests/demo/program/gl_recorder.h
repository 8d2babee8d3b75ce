// Records the OpenGL calls the show's drawing routines make, as text lines, by pointing the
// demo binding's entry points at recording stand-ins; the previous entry points come back when
// the recorder goes. No context is needed.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "demo/modules/gl.h"

namespace vxtest {

class GLRecorder {
public:
    GLRecorder() {
        lines().clear();
        errors().clear();
        hook(glBegin, [](GLenum m) { add("Begin %u", m); });
        hook(glEnd, [] { add("End"); });
        hook(glTexCoord2f, [](GLfloat s, GLfloat t) { add("TexCoord %g %g", s, t); });
        hook(glVertex2f, [](GLfloat x, GLfloat y) { add("Vertex %g %g", x, y); });
        hook(glVertex3f, [](GLfloat x, GLfloat y, GLfloat z) { add("Vertex %g %g %g", x, y, z); });
        hook(glNormal3f, [](GLfloat x, GLfloat y, GLfloat z) { add("Normal %g %g %g", x, y, z); });
        hook(glBindTexture, [](GLenum, GLuint t) { add("BindTexture %u", t); });
        hook(glMatrixMode, [](GLenum m) {
            add("MatrixMode %s", m == GL_MODELVIEW ? "modelview"
                                 : m == GL_TEXTURE ? "texture"
                                                   : "projection");
        });
        hook(glPushMatrix, [] { add("Push"); });
        hook(glPopMatrix, [] { add("Pop"); });
        hook(glTranslatef, [](GLfloat x, GLfloat y, GLfloat z) {
            add("Translate %g %g %g", x + 0.0f, y + 0.0f, z + 0.0f);
        });
        hook(glRotatef,
             [](GLfloat a, GLfloat x, GLfloat y, GLfloat z) { add("Rotate %g %g %g %g", a, x, y, z); });
        hook(glTexParameteri, [](GLenum, GLenum p, GLint v) { add("TexParameter %#x %#x", p, v); });
        hook(glEnableClientState, [](GLenum a) { add("EnableArray %#x", a); });
        hook(glDisableClientState, [](GLenum a) { add("DisableArray %#x", a); });
        hook(glBindBufferARB, [](GLenum target, GLuint b) {
            if (target == GL_ELEMENT_ARRAY_BUFFER_ARB) add("BindElements %u", b);
        });
        hook(glVertexPointer, [](GLint, GLenum, GLsizei, const void*) {});
        hook(glNormalPointer, [](GLenum, GLsizei, const void*) {});
        hook(glTexCoordPointer, [](GLint, GLenum, GLsizei, const void*) {});
        hook(glDrawElements, [](GLenum, GLsizei n, GLenum, const void*) { add("DrawElements %d", n); });
        hook(glMultMatrixf, [](const GLfloat* m) {
            std::string s = "MultMatrix";
            char number[32];
            for (int i = 0; i < 16; ++i) {
                std::snprintf(number, sizeof number, " %g", m[i] + 0.0f);  // no signed zeros
                s += number;
            }
            lines().push_back(s);
        });
        hook(glLightfv, [](GLenum light, GLenum what, const GLfloat* v) {
            add("Light %#x %#x %g %g %g %g", light, what, v[0], v[1], v[2], v[3]);
        });
        hook(glLoadIdentity, [] { add("LoadIdentity"); });
        hook(glGetError, []() -> GLenum {
            if (errors().empty()) return 0;
            GLenum e = errors().front();
            errors().erase(errors().begin());
            return e;
        });
        hook(gluErrorString, [](GLenum e) -> const GLubyte* {
            return reinterpret_cast<const GLubyte*>(e == GL_INVALID_ENUM        ? "invalid enumerant"
                                                    : e == GL_INVALID_OPERATION ? "invalid operation"
                                                                                : "no error");
        });
    }
    ~GLRecorder() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            std::memcpy(it->first, &it->second, sizeof(void*));
    }

    static std::vector<std::string>& lines() {
        static auto* v = new std::vector<std::string>;
        return *v;
    }
    // Pending errors that the stand-in glGetError hands out in order, then 0.
    static std::vector<GLenum>& errors() {
        static auto* v = new std::vector<GLenum>;
        return *v;
    }
    // The lines joined, one per line.
    static std::string text() {
        std::string s;
        for (const std::string& line : lines()) s += line + "\n";
        return s;
    }

private:
    __attribute__((format(printf, 1, 2))) static void add(const char* format, ...) {
        char line[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        lines().push_back(line);
    }

    template <class F, class Fake>
    void hook(F& entry, Fake fake) {
        void* old = nullptr;
        std::memcpy(&old, &entry, sizeof old);
        saved_.emplace_back(static_cast<void*>(&entry), old);
        entry = fake;
    }

    std::vector<std::pair<void*, void*>> saved_;
};

}  // namespace vxtest
