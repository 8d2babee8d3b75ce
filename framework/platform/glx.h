// The X11 backend's OpenGL side through GLX; the operations of plat_x11_ops that concern
// pixel formats, contexts, swaps and the renderer. Nothing outside the backend includes this.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "framework/platform/platform.h"

// Takes SIGSEGV for the GLX calls' guard; once, when the main connection opens.
void glx_install_segv_handler();
// The visual of the chosen framebuffer configuration (chosen at first use); null when none matches.
XVisualInfo* glx_visual();
// Destroys every context and forgets the chosen configuration; before the connection closes.
void glx_close();

int32_t x11_has_pixel_format();
plat_context_t* x11_create_context();
void x11_destroy_context(plat_context_t* context);
int32_t x11_make_current(plat_window_t* window, plat_context_t* context);
void x11_release_current();
void x11_swap(plat_window_t* window);
int32_t x11_set_swap_interval(plat_window_t* window, int32_t interval);
int32_t x11_get_swap_interval(plat_window_t* window);
int x11_renderer_info(plat_renderer_t* out);
