/*
 * Drives the show one frame at a time: frame_loop repeats frame_pass, which draws through
 * frame_draw, swaps and handles one window event. frame_draw reads the timer into demo_time, maps
 * it to pattern and row through the timeline, and calls the scene routine chosen for them.
 * demo_time also decides when the loop ends. With debug_flag at 1 the overlay is drawn and the
 * last key is acted on before frame_pass clears it.
 */
#include "demo/program/loop.h"

#include "demo/modules/gl.h"
#include "demo/modules/shell.h"
#include "demo/program/debugfont.h"
#include "demo/program/demo.h"
#include "demo/program/scenery.h"
#include "demo/program/scenes.h"
#include "demo/program/timeline.h"
#include "engine/kvx_render.h"
#include "framework/core/time.h"
#include "framework/graphics/WM.h"
#include "framework/sound/VSS_Music.h"

namespace {

// The timer moved by a debug key; the music is asked to follow the new reading.
void move_timer(int32_t offset) {
    SYS_TimerAdd(offset);
    // The timer is read after the add, so the music seeks to the moved time.
    if (!demo_settings.nosound) VSS_SeekMusicTime(demo_music, SYS_TimerGet());
}

void debug_overlay() {
    glColor3f(1, 1, 1);
    glBindTexture(GL_TEXTURE_2D, font_tex);
    glEnable(GL_TEXTURE_2D);
    draw_text(overlay_text(), false, 1, 1);
    // Left set into the next frame.
    glEnable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_ONE, GL_ONE);
}

}  // namespace

void debug_keys(int32_t key) {
    if (key == KEY_DEBUG_FORWARD) move_timer(-1000);
    if (key == KEY_DEBUG_BACK) move_timer(1000);
    if (key == KEY_DEBUG_RESTART) {
        SYS_TimerReset();
        if (!demo_settings.nosound) VSS_SeekMusicTime(demo_music, 0);
    }
    if (key == KEY_DEBUG_ADJUST_UP) debug_adjust += 10;
    if (key == KEY_DEBUG_ADJUST_DOWN) debug_adjust -= 10;
    if (key == KEY_DEBUG_BACK_5) move_timer(5000);
    if (key == KEY_DEBUG_FORWARD_5) move_timer(-5000);
}

void frame_draw() {
    glViewport(0, 0, demo_screen.width, demo_screen.height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    viewport_16_9();

    demo_time = SYS_TimerGet();
    timeline_at(demo_time, pattern, row);
    flash_step();

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    // The engine draws nothing in the show; its counters are still zeroed every frame.
    kvx_faces_drawn = kvx_objects_drawn = kvx_particles_drawn = 0;
    glColor3f(1, 1, 1);
    // A null entry of scene_routines draws no scene for that pattern and row.
    if (scene_routine scene = scene_routines[scene_select(pattern, row)]) scene();
    glEnable(GL_TEXTURE_2D);

    fps_step();
    glDisable(GL_LIGHTING);
    glViewport(0, 0, demo_screen.width, demo_screen.height);
    glColor3f(1, 1, 1);
    glDisable(GL_TEXTURE_2D);
    // Identity matrices over the whole window, so the overlay's placement does not depend on what
    // the scene left set.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    if (debug_flag == 1) {
        debug_overlay();
        // The key is read here, before frame_pass zeroes last_key after the swap, so a key seen
        // during event handling is acted on in the next frame.
        debug_keys(shell_input.last_key);
    }
}

void frame_pass() {
    frame_draw();
    wmSwapBuffers(demo_window);
    shell_input.last_key = 0;
    wmProcessEvents();
}

void frame_loop() {
    while (shell_input.quit == 0 && demo_time < SHOW_LENGTH) frame_pass();
}

void show_end() {
    if (!demo_settings.nosound) music_stop();
    close_window();
}
