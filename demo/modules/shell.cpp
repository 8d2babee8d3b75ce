#include "demo/modules/shell.h"

#include "demo/modules/base.h"
#include "demo/modules/dialogs.h"
#include "demo/modules/gl.h"
#include "demo/modules/msgbox.h"
#include "demo/modules/subsystems.h"
#include "framework/core/exit.h"
#include "framework/core/log.h"
#include "framework/graphics/dm.h"
#include "framework/sound/VSS.h"

constinit demo_settings_t demo_settings{};
constinit shell_input_t shell_input{};
wm_window_t* demo_window = nullptr;
VSS_Music_p demo_music = nullptr;

namespace {

// demo_window keeps its value once destroyed; this tells whether it is still live, so that a
// second close (the error callback after the normal end's) touches nothing.
bool window_live = false;

}  // namespace

// Also takes the stop signals (the executable has done so first thing; a second call does
// nothing), so that they leave with the display as it was found.
void shell_unit_init() {
    SYS_SetErrorCallback(error_callback);
    sys_exit_on_signals();
}

void creatwindow(const char* title, int32_t& width, int32_t& height, int32_t& fullscreen) {
    unit_log("creatwindow");
    if (settings_dialog() != 0) subsystems_exit(0);
    unit_log("creatwindow2");
    width = demo_settings.width;
    height = demo_settings.height;
    fullscreen = demo_settings.fullscreen;

    int32_t x = 0, y = 0;
    if (!fullscreen) {
        x = static_cast<int32_t>((wmParam(nullptr, WM_SCREEN_WIDTH, 0) - width) / 2);
        y = static_cast<int32_t>((wmParam(nullptr, WM_SCREEN_HEIGHT, 0) - height) / 2);
    }
    demo_window = wmCreateWindow(x, y, width, height);
    if (!demo_window) fatal_error("Unable to create window.");
    window_live = true;
    wmParam(demo_window, WM_TITLE, reinterpret_cast<intptr_t>(title));
    wmParam(demo_window, WM_CALLBACK, reinterpret_cast<intptr_t>(&window_event_callback));

    unit_log(" - set view mode.");
    if (fullscreen) {
        wmFade(0, 0.5f);
        wmParam(demo_window, WM_HIDE_CURSOR, 1);
        // A mode the display lacks leaves the current one: the show then covers the screen at its size.
        if (dmSetMode(width, height, 32, 0.0f) != 0) {
            width = demo_settings.width = static_cast<int32_t>(wmParam(nullptr, WM_SCREEN_WIDTH, 0));
            height = demo_settings.height = static_cast<int32_t>(wmParam(nullptr, WM_SCREEN_HEIGHT, 0));
            wm_conf_t screen{0, 0, 0, width, height};
            wmParam(demo_window, WM_SET_RECT, reinterpret_cast<intptr_t>(&screen));
        }
        wmParam(demo_window, WM_FULLSCREEN, 1);
    }
    // Without a window and its OpenGL context nothing can be drawn.
    if (wmShowWindow(demo_window) != 0) fatal_error("Unable to create window.");
    glInitExt();
    wmParam(demo_window, WM_SWAP_INTERVAL, demo_settings.vsync);
    for (int i = 0; i < 4; ++i) {
        demo_gl::glClearColor(0, 0, 0, 0);
        demo_gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        wmSwapBuffers(demo_window);
    }
    if (fullscreen) {
        wmParam(demo_window, WM_BORDERLESS, 1);
        wmFadeRelease();
    }
}

void close_window() {
    if (!window_live) return;
    window_live = false;
    bool fullscreen = demo_settings.fullscreen != 0;
    if (fullscreen) wmFade(1, 4.0f);
    wmHideWindow(demo_window);
    wmDestroyWindow(demo_window);
    if (fullscreen) wmFadeRelease();
}

int32_t window_event_callback(wm_event_t* event) {
    if (!event) return 0;
    switch (event->type) {
        case WM_EVENT_KEY:
            shell_input.last_key = event->key.code;
            if (event->key.code == SHELL_KEY_ESCAPE) shell_input.quit = 1;
            break;
        case WM_EVENT_MOUSE:
            shell_input.mouse_x = event->mouse.x;
            shell_input.mouse_y = event->mouse.y;
            break;
        case WM_EVENT_WINDOW:
            if (event->conf.code == SHELL_WINDOW_CLOSED) shell_input.quit = 1;
            if (event->conf.code == SHELL_WINDOW_BOUNDS) {
                wmMakeCurrent(event->window);
                demo_gl::glViewport(0, 0, event->conf.width, event->conf.height);
            }
            break;
        default:
            break;
    }
    return 0;
}

void music_start(const char* file) {
    if (VSS_Init(0x203) != 0) fatal_error("Unable to initialise sound system.");
    demo_music = VSS_NewMusic(0, file, 0);
    if (!demo_music) fatal_error("Unable to load music.");
    VSS_PlayMusic(demo_music);
}

void music_stop() {
    VSS_StopMusic(demo_music);
    VSS_FreeMusic(demo_music);
    VSS_Done();
}
