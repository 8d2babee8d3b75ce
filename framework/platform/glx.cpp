// The X11 backend's OpenGL side: GLX resolved from libGL at run time, the framebuffer
// configuration, contexts, swaps and renderer information, each GLX call made through a guard
// that keeps a lost connection from ending the process by a fault inside libGL.
#include "framework/platform/glx.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "framework/core/exit.h"
#include "framework/platform/backend.h"
#include "framework/platform/x11.h"

namespace {

// GLX_MESA_query_renderer attributes
constexpr int kRendererDeviceId = 0x8184;
constexpr int kRendererAccelerated = 0x8186;
constexpr int kRendererVideoMemory = 0x8187;
bool has_extension(const char* list, const char* name) {
    size_t n = std::strlen(name);
    for (const char* p = list; p && (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

// ---- OpenGL through GLX, resolved from libGL at run time ----

using GLXFBConfig_ = void*;
using GLXContext_ = void*;

constexpr int kGlxXRenderable = 0x8012, kGlxDrawableType = 0x8010, kGlxWindowBit = 0x1,
              kGlxRenderType = 0x8011, kGlxRgbaBit = 0x1, kGlxDoubleBuffer = 5, kGlxRedSize = 8,
              kGlxGreenSize = 9, kGlxBlueSize = 10, kGlxAlphaSize = 11, kGlxDepthSize = 12,
              kGlxStencilSize = 13, kGlxRgbaType = 0x8014, kGlxSwapIntervalExt = 0x20F1;

struct Glx {
    bool loaded;
    void* lib;
    GLXFBConfig_* (*choose_fbconfig)(Display*, int, const int*, int*);
    XVisualInfo* (*visual_from_fbconfig)(Display*, GLXFBConfig_);
    GLXContext_ (*create_new_context)(Display*, GLXFBConfig_, int, GLXContext_, Bool);
    void (*destroy_context)(Display*, GLXContext_);
    Bool (*make_current)(Display*, XID, GLXContext_);
    void (*swap_buffers)(Display*, XID);
    void (*query_drawable)(Display*, XID, int, unsigned int*);
    const char* (*query_extensions)(Display*, int);
    const char* extensions;  // the screen's GLX extensions, asked once at the load (libGL's string)
    void* (*get_proc)(const unsigned char*);
    void (*swap_interval_ext)(Display*, XID, int);
    int (*swap_interval_mesa)(unsigned int);
    int (*get_swap_interval_mesa)();
    int (*swap_interval_sgi)(int);
    bool fbconfig_chosen;
    GLXFBConfig_ fbconfig;
    XVisualInfo* visual;
};

Glx glx;

// Whether the main connection stands, asked without a round trip: a connection that the server
// closed (the server gone, or the client killed by another one) reads as the end of the stream,
// which Xlib then hands to on_connection_lost, the lost-connection way out.
bool connection_stands() {
    if (x11_connection_lost()) return false;
    pollfd fd{ConnectionNumber(x11_display()), POLLIN, 0};
    if (poll(&fd, 1, 0) > 0) XEventsQueued(x11_display(), QueuedAfterReading);
    return !x11_connection_lost();
}

// GLX reads its replies past Xlib, and a GLX call that meets a closed connection dereferences the
// empty replies it then gets. So no GLX call is made on a connection known lost, and one that
// meets the loss inside (the server gone while it waits) is left for the lost-connection way out:
// while a GLX call runs, a SIGSEGV on its thread with the connection's socket at its end jumps back
// to the call's start. Any other SIGSEGV is a crash: it goes on under the handling the process had
// before.
thread_local sigjmp_buf* glx_call_jump = nullptr;
struct sigaction segv_before;
bool segv_installed = false;

void on_segv(int number, siginfo_t* info, void*) {
    // Only a fault (si_code above 0: raised by the kernel at an access, never sent by kill, sigqueue
    // or tgkill) can be GLX reading an empty reply.
    bool fault = info && info->si_code > 0;
    if (fault && glx_call_jump && x11_socket_at_end(ConnectionNumber(x11_display())))
        siglongjmp(*glx_call_jump, 1);
    // A fault happens again under the handling from before; a signal that was sent is sent again, and
    // arrives under it once this handler returns.
    sigaction(number, &segv_before, nullptr);
    if (!fault) raise(number);
}

void install_segv_handler() {
    if (segv_installed) return;
    segv_installed = true;
    struct sigaction action {};
    action.sa_sigaction = on_segv;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &segv_before);
}

// Makes one GLX call (the test hook first): not when the connection is known lost (false then);
// after it, the connection is asked again, so that a loss GLX met without harm is taken to the way
// out before anything else uses the connection.
template <class Call>
bool glx_call(const char* name, Call&& call) {
    if (plat_x11_call_hook) plat_x11_call_hook(name);
    if (!connection_stands()) return false;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        glx_call_jump = nullptr;
        x11_mark_connection_lost();
        // The thread already leaving goes on to its end; its calls fail from now on.
        if (sys_exit_owned_here()) return false;
        x11_leave_connection_lost(x11_display(), "the server closed it", false);
    }
    glx_call_jump = &jump;
    if (plat_x11_call_hook) plat_x11_call_hook((std::string("in ") + name).c_str());
    call();
    glx_call_jump = nullptr;
    connection_stands();
    return true;
}

template <class F>
void resolve(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(glx.lib, name));
}

// An extension entry: from the library, else from the loader once the extension string
// has proved it present.
template <class F>
void resolve_extension(F& f, const char* name, const char* extensions, const char* extension) {
    f = nullptr;
    if (!has_extension(extensions, extension)) return;
    resolve(f, name);
    if (!f && glx.get_proc)
        f = reinterpret_cast<F>(glx.get_proc(reinterpret_cast<const unsigned char*>(name)));
}

bool load_glx() {
    if (glx.loaded) return glx.choose_fbconfig != nullptr;
    glx.loaded = true;
    // libGL stays loaded: GLX hooks itself into the connection's close.
    glx.lib = dlopen("libGL.so.1", RTLD_LAZY | RTLD_GLOBAL);
    if (!glx.lib) return false;
    resolve(glx.choose_fbconfig, "glXChooseFBConfig");
    resolve(glx.visual_from_fbconfig, "glXGetVisualFromFBConfig");
    resolve(glx.create_new_context, "glXCreateNewContext");
    resolve(glx.destroy_context, "glXDestroyContext");
    resolve(glx.make_current, "glXMakeCurrent");
    resolve(glx.swap_buffers, "glXSwapBuffers");
    resolve(glx.query_drawable, "glXQueryDrawable");
    resolve(glx.query_extensions, "glXQueryExtensionsString");
    resolve(glx.get_proc, "glXGetProcAddressARB");
    const char* ext = nullptr;
    if (glx.query_extensions)
        glx_call("glXQueryExtensionsString",
                 [&] { ext = glx.query_extensions(x11_display(), x11_screen()); });
    glx.extensions = ext;
    resolve_extension(glx.swap_interval_ext, "glXSwapIntervalEXT", ext, "GLX_EXT_swap_control");
    resolve_extension(glx.swap_interval_mesa, "glXSwapIntervalMESA", ext, "GLX_MESA_swap_control");
    resolve_extension(glx.get_swap_interval_mesa, "glXGetSwapIntervalMESA", ext, "GLX_MESA_swap_control");
    resolve_extension(glx.swap_interval_sgi, "glXSwapIntervalSGI", ext, "GLX_SGI_swap_control");
    if (!glx.choose_fbconfig || !glx.visual_from_fbconfig || !glx.create_new_context ||
        !glx.destroy_context || !glx.make_current || !glx.swap_buffers)
        glx.choose_fbconfig = nullptr;
    return glx.choose_fbconfig != nullptr;
}

// RGBA8 with alpha when offered, double buffered, depth 24 and stencil 8 (the shadows need
// the stencil, which depth 32 on Mesa comes without).
void choose_fbconfig() {
    if (glx.fbconfig_chosen) return;
    glx.fbconfig_chosen = true;
    if (!load_glx()) return;
    for (int alpha : {8, 0}) {
        const int attributes[] = {kGlxXRenderable,
                                  True,
                                  kGlxDrawableType,
                                  kGlxWindowBit,
                                  kGlxRenderType,
                                  kGlxRgbaBit,
                                  kGlxDoubleBuffer,
                                  True,
                                  kGlxRedSize,
                                  8,
                                  kGlxGreenSize,
                                  8,
                                  kGlxBlueSize,
                                  8,
                                  kGlxAlphaSize,
                                  alpha,
                                  kGlxDepthSize,
                                  24,
                                  kGlxStencilSize,
                                  8,
                                  None};
        int count = 0;
        GLXFBConfig_* configs = nullptr;
        if (!glx_call("glXChooseFBConfig", [&] {
                configs = glx.choose_fbconfig(x11_display(), x11_screen(), attributes, &count);
            }))
            return;
        XVisualInfo* visual = nullptr;
        if (configs && count > 0)
            glx_call("glXGetVisualFromFBConfig",
                     [&] { visual = glx.visual_from_fbconfig(x11_display(), configs[0]); });
        if (visual) {
            glx.fbconfig = configs[0];
            glx.visual = visual;
        }
        if (configs) XFree(configs);
        if (glx.visual) return;
    }
}

struct X11Context {
    GLXContext_ id;
    X11Context* next;
};

X11Context* contexts = nullptr;

}  // namespace

void glx_install_segv_handler() { install_segv_handler(); }

XVisualInfo* glx_visual() {
    choose_fbconfig();
    return glx.visual;
}

void glx_close() {
    while (contexts) x11_destroy_context(reinterpret_cast<plat_context_t*>(contexts));
    if (glx.visual) XFree(glx.visual);
    glx.visual = nullptr;
    glx.fbconfig = nullptr;
    glx.fbconfig_chosen = false;
}

int32_t x11_has_pixel_format() {
    choose_fbconfig();
    return glx.visual ? 1 : 0;
}

plat_context_t* x11_create_context() {
    choose_fbconfig();
    if (!glx.visual) return nullptr;
    // Every context shares its objects (textures) with the ones already made.
    GLXContext_ share = contexts ? contexts->id : nullptr;
    x11_clear_x_error();
    GLXContext_ id = nullptr;
    if (!glx_call("glXCreateNewContext", [&] {
            id = glx.create_new_context(x11_display(), glx.fbconfig, kGlxRgbaType, share, True);
        }))
        return nullptr;
    if (x11_x_error_after_sync(x11_display()) || !id) {
        if (id) glx_call("glXDestroyContext", [&] { glx.destroy_context(x11_display(), id); });
        return nullptr;
    }
    contexts = new X11Context{id, contexts};
    return reinterpret_cast<plat_context_t*>(contexts);
}

void x11_destroy_context(plat_context_t* context) {
    auto* c = reinterpret_cast<X11Context*>(context);
    for (X11Context** p = &contexts; *p; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            break;
        }
    glx_call("glXDestroyContext", [&] { glx.destroy_context(x11_display(), c->id); });
    delete c;
}

int32_t x11_make_current(plat_window_t* window, plat_context_t* context) {
    x11_clear_x_error();
    Bool ok = False;
    if (!glx_call("glXMakeCurrent", [&] {
            ok = glx.make_current(x11_display(), x11_window_id(window),
                                  reinterpret_cast<X11Context*>(context)->id);
        }))
        return -1;
    return ok && !x11_x_error_after_sync(x11_display()) ? 0 : -1;
}

void x11_release_current() {
    if (glx.make_current)
        glx_call("glXMakeCurrent release", [] { glx.make_current(x11_display(), None, nullptr); });
}

void x11_swap(plat_window_t* window) {
    glx_call("glXSwapBuffers", [&] { glx.swap_buffers(x11_display(), x11_window_id(window)); });
}

int32_t x11_set_swap_interval(plat_window_t* window, int32_t interval) {
    if (interval < 0) return -1;
    if (!glx.swap_interval_ext && !glx.swap_interval_mesa && !(glx.swap_interval_sgi && interval > 0))
        return -1;
    x11_clear_x_error();
    if (!glx_call("glXSwapInterval", [&] {
            if (glx.swap_interval_ext)
                glx.swap_interval_ext(x11_display(), x11_window_id(window), interval);
            else if (glx.swap_interval_mesa)
                glx.swap_interval_mesa(static_cast<unsigned>(interval));
            else
                glx.swap_interval_sgi(interval);
        }))
        return -1;
    return x11_x_error_after_sync(x11_display()) ? -1 : 0;
}

int32_t x11_get_swap_interval(plat_window_t* window) {
    if (glx.swap_interval_ext && glx.query_drawable) {
        unsigned int value = 0;
        if (!glx_call("glXQueryDrawable", [&] {
                glx.query_drawable(x11_display(), x11_window_id(window), kGlxSwapIntervalExt, &value);
            }))
            return -1;
        return static_cast<int32_t>(value);
    }
    int32_t interval = -1;
    if (glx.get_swap_interval_mesa)
        glx_call("glXGetSwapIntervalMESA", [&] { interval = glx.get_swap_interval_mesa(); });
    return interval;
}

int x11_renderer_info(plat_renderer_t* out) {
    using GetProc = void* (*)(const unsigned char*);
    using QueryRenderer = int (*)(Display*, int, int, int, unsigned int*);
    if (!glx.lib) load_glx();
    void* gl = glx.lib;
    if (!gl) return -1;
    if (has_extension(glx.extensions, "GLX_MESA_query_renderer")) {
        // The extension string proves presence; only then may the loader's lookup answer.
        auto query = reinterpret_cast<QueryRenderer>(dlsym(gl, "glXQueryRendererIntegerMESA"));
        auto get_proc = reinterpret_cast<GetProc>(dlsym(gl, "glXGetProcAddressARB"));
        if (!query && get_proc)
            query = reinterpret_cast<QueryRenderer>(
                get_proc(reinterpret_cast<const unsigned char*>("glXQueryRendererIntegerMESA")));
        // One renderer attribute, 0 when it cannot be read.
        auto ask = [&](int attribute) -> unsigned int {
            unsigned int value[3] = {};
            if (query && !glx_call("glXQueryRendererIntegerMESA", [&] {
                    if (!query(x11_display(), x11_screen(), 0, attribute, value)) value[0] = 0;
                }))
                value[0] = 0;
            return value[0];
        };
        out->accelerated = ask(kRendererAccelerated) ? 1 : 0;
        unsigned int memory = ask(kRendererVideoMemory);
        if (memory) {
            out->video_memory = memory > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(memory);
            out->texture_memory = out->video_memory;
        }
        out->id = ask(kRendererDeviceId);
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps SIGSEGV to itself unless told otherwise; the GLX calls' handler
// passes every fault that is not a lost connection back to it.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }
#endif
