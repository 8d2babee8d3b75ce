/*
 * Runs the window manager on the fake platform, each test in a child process whose debug.log is
 * read back afterwards. Parameters set on a window before its first show are stored, then handed
 * to the platform window that the show creates; after that, each setter reaches the platform
 * window at once. A failed first show removes any platform window it made, so the next show starts
 * over with a new handle. wmProcessEvents handles one queued event per call: it applies window
 * bounds itself and passes the event to the window's callback when one is set.
 */
#include "framework/graphics/WM.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/dm.h"
#include "framework/graphics/gl.h"
#include "framework/platform/fake.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// A fake display with the window manager started on it.
int start_fake() {
    // The log stays off here, so tests that compare it exactly switch it on after start-up and see
    // no start-up lines.
    plat_select(PLAT_FAKE);
    plat_fake()->modes[0] = {1024, 768, 32, 60.0f};
    return wmInit();
}

std::string log_of(const vxtest::ChildResult& r) { return vxtest::mask(r.file("debug.log")); }

TEST(WindowManagerFake, ParamsBeforeAndAfterTheFirstShow) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(start_fake() == 0);
        // Display codes need no window; window codes do.
        CHILD_CHECK(wmParam(nullptr, WM_SCREEN_WIDTH, 0) == 1024 && wmParam(nullptr, WM_SCREEN_HZ, 0) == 60);
        CHILD_CHECK(wmParam(nullptr, WM_TITLE, 0) == -1 && SYS_GetError() == ERR_NULL_WINDOW);
        // With no renderer known, the name comes back as a pointer in the intptr_t result.
        CHILD_CHECK(std::string(reinterpret_cast<const char*>(wmParam(nullptr, WM_RENDERER, 0))) == "Unknown");
        wm_window_t* w = wmCreateWindow(10, 20, 300, 200);
        // Creating only records the window; there is no platform window until the first show.
        CHILD_CHECK(w && !w->system_window);
        // Codes given as bare numbers return 0 on a window not yet shown.
        CHILD_CHECK(wmParam(w, 2, 5) == 0 && wmParam(w, 107, 5) == 0);
        // Rectangle codes take a pointer to a wm_conf_t, and zero is refused.
        CHILD_CHECK(wmParam(w, WM_SET_RECT, 0) == -1 && SYS_GetError() == ERR_INVALID_ARGUMENT);
        CHILD_CHECK(wmParam(w, WM_MOVE, 0) == -1 && SYS_GetError() == ERR_INVALID_ARGUMENT);
        // Fields run code, x, y, width, height. Before the show, WM_X reads back the stored 15 at
        // once.
        wm_conf_t rect{0, 15, 25, 320, 240};
        CHILD_CHECK(wmParam(w, WM_SET_RECT, reinterpret_cast<intptr_t>(&rect)) == 0 && wmParam(w, WM_X, 0) == 15);
        CHILD_CHECK(wmParam(w, WM_TITLE, reinterpret_cast<intptr_t>("Za\xbf\xf3\xb3\xe6")) == 0);  // ISO 8859-2
        // Opacity is given in percent: 50 becomes 0.5.
        CHILD_CHECK(wmParam(w, WM_OPACITY, 50) == 0 && w->opacity == 0.5f);
        CHILD_CHECK(wmParam(w, WM_RESIZABLE, 1) == 0 && w->attributes == 0x1200001F);
        CHILD_CHECK(wmParam(w, WM_SWAP_INTERVAL, 1) == 0);
        CHILD_CHECK(wmParam(w, WM_HIDE_CURSOR, 1) == 0);
        int user = 0;
        CHILD_CHECK(wmParam(w, WM_SET_USERDATA, reinterpret_cast<intptr_t>(&user)) == 0);
        CHILD_CHECK(wmParam(w, WM_GET_USERDATA, 0) == reinterpret_cast<intptr_t>(&user));

        // The show creates the platform window and context and hands over every value stored so
        // far, as the fake window's fields then show.
        CHILD_CHECK(wmShowWindow(w) == 0 && w->system_window && w->context);
        plat_fake_window_t* f = plat_fake_window(w->system_window);
        // The stored ISO 8859-2 title reaches the platform window re-encoded, matching the UTF-8
        // literal.
        CHILD_CHECK(std::string(f->title) == "Zażółć");
        CHILD_CHECK(f->rect.x == 15 && f->rect.width == 320 && f->opacity == 0.5f && f->resizable == 1);
        CHILD_CHECK(f->swap_interval == 1 && f->cursor_hidden == 1 && f->mapped == 1 && f->current == 1);

        // After the show every setter acts at once.
        CHILD_CHECK(wmParam(w, WM_TITLE, reinterpret_cast<intptr_t>("Next")) == 0 && std::string(f->title) == "Next");
        // Zero clears the title on both sides.
        CHILD_CHECK(wmParam(w, WM_TITLE, 0) == 0 && !w->title && !f->has_title);
        CHILD_CHECK(wmParam(w, WM_RESIZABLE, 0) == 0 && f->resizable == 1);  // controls stay
        CHILD_CHECK(wmParam(w, WM_BORDERLESS, 1) == 0 && f->borderless == 1 && (w->attributes & 0x200));
        // Removing the border keeps the height at 240.
        CHILD_CHECK(f->rect.height == 240);
        // Fullscreen fills the 1024-pixel display, and leaving it brings back the stored 15 and
        // 320.
        CHILD_CHECK(wmParam(w, WM_FULLSCREEN, 1) == 0 && f->fullscreen && f->rect.width == 1024);
        CHILD_CHECK(wmParam(w, WM_FULLSCREEN, 0) == 0 && f->rect.x == 15 && f->rect.width == 320);
        CHILD_CHECK(wmParam(w, WM_SWAP_INTERVAL, 0) == 0 && f->swap_interval == 0);
        CHILD_CHECK(wmParam(w, WM_OPACITY, 25) == 0 && f->opacity == 0.25f);
        // Only x and y are applied; the zero size is not, as GET_RECT then reads width 320.
        wm_conf_t moved{0, 40, 50, 0, 0};
        CHILD_CHECK(wmParam(w, WM_MOVE, reinterpret_cast<intptr_t>(&moved)) == 0 && f->rect.x == 40);
        wm_conf_t got{};
        CHILD_CHECK(wmParam(w, WM_GET_RECT, reinterpret_cast<intptr_t>(&got)) == 0 && got.y == 50 && got.width == 320);
        CHILD_CHECK(wmHideWindow(w) == 0 && !f->mapped);
        // Destroying frees both the window and the context in the fake counters.
        CHILD_CHECK(wmDestroyWindow(w) == 0 && plat_fake()->windows == 0 && plat_fake()->contexts == 0);
        CHILD_CHECK(wmHideWindow(nullptr) == -1 && SYS_GetError() == ERR_INVALID_ARGUMENT);
        CHILD_CHECK(wmDestroyWindow(nullptr) == -1 && SYS_GetError() == ERR_INVALID_ARGUMENT);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(WindowManagerFake, FailedFirstShowsUndoWhatTheyMade) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(start_fake() == 0);
        SYS_LogSetFlags(SYS_LOG_ON);
        wm_window_t* w = wmCreateWindow(0, 0, 64, 64);
        CHILD_CHECK(wmHideWindow(w) == 0);  // never shown: nothing to hide
        plat_fake()->fail = PLAT_FAKE_FAIL_WINDOW;
        // This failure comes before any platform window exists, so no handle is logged for it.
        CHILD_CHECK(wmShowWindow(w) == -1 && SYS_GetError() == ERR_NO_WINDOW);
        plat_fake()->fail = PLAT_FAKE_FAIL_PIXEL_FORMAT;
        // Here the window exists when the pixel format fails, and it is destroyed again.
        CHILD_CHECK(wmShowWindow(w) == -1 && SYS_GetError() == ERR_GL_MISSING);
        CHILD_CHECK(!w->system_window && !w->context && plat_fake()->windows == 0);
        wmSwapBuffers(w);  // no context: nothing
        // wmMakeCurrent returns 0 without a context and 1 after a successful show.
        CHILD_CHECK(wmMakeCurrent(w) == 0 && plat_fake()->swaps == 0);
        plat_fake()->fail = PLAT_FAKE_FAIL_CONTEXT;
        CHILD_CHECK(wmShowWindow(w) == -1 && SYS_GetError() == ERR_GL_MISSING && plat_fake()->windows == 0);
        plat_fake()->fail = 0;
        CHILD_CHECK(wmShowWindow(w) == 0 && wmMakeCurrent(w) == 1);
        wmSwapBuffers(w);
        CHILD_CHECK(plat_fake()->swaps == 1);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Each attempt that got a platform window logs its handle. Handles keep counting, so the show
    // that succeeds uses 0x400003.
    EXPECT_EQ(log_of(r),
              "[wm][F:L:f()]  ! unable to create window.\n"
              "[wm][F:L:f()]  - window handle: 0x400001\n"
              "[wm][F:L:f()]  - window handle: 0x400002\n"
              "[wm][F:L:f()]  - window handle: 0x400003\n"
              "[wm][F:L:f()]  ! show window (0x400003 -> 0, 0 64x64).\n");
}

TEST(WindowManagerFake, StartFailures) {
    auto r = vxtest::run_child([] {
        SYS_LogSetFlags(SYS_LOG_ON);
        plat_select(PLAT_FAKE);
        plat_fake()->fail = PLAT_FAKE_FAIL_OPEN;
        CHILD_CHECK(wmInit() == -1 && SYS_GetError() == ERR_DISPLAY_MANAGER);
        // The fail flag is cleared so the display step passes and the GL step is reached.
        plat_fake()->fail = 0;
        // The name points at no existing library, so GL loading fails after the display opens.
        gl_library = "libVxNoSuchGL.so.1";
        CHILD_CHECK(wmInit() == -1 && SYS_GetError() == ERR_GL_MISSING);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string log = log_of(r);
    EXPECT_NE(log.find("[wm][F:L:f()]  ! unable to initialize display manager.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[wm][F:L:f()]  ! unable to initialize OpenGL.\n"), std::string::npos) << log;
}

int callback_calls = 0;
// last_event keeps a full copy, so checks can read it after the callback returns.
wm_event_t last_event;

int32_t record_event(wm_event_t* e) {
    callback_calls++;
    last_event = *e;
    return 0;
}

TEST(WindowManagerFake, OneEventPerStepToItsWindow) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(start_fake() == 0);
        SYS_LogSetFlags(SYS_LOG_ON);
        wm_window_t* a = wmCreateWindow(0, 0, 50, 50);
        wm_window_t* b = wmCreateWindow(0, 0, 60, 60);
        CHILD_CHECK(wmShowWindow(a) == 0 && wmShowWindow(b) == 0);
        // Only a has a callback.
        wmParam(a, WM_CALLBACK, reinterpret_cast<intptr_t>(record_event));
        wm_event_t bounds{};
        bounds.type = WM_EVENT_WINDOW;
        // Code 12, position 5,6, size 70 by 80.
        bounds.conf = wm_conf_t{12, 5, 6, 70, 80};
        wm_event_t enter{};
        enter.type = WM_EVENT_MOUSE;
        enter.mouse.kind = 8;
        plat_fake_push_event(b->system_window, &bounds);  // no callback: consumed
        plat_fake_push_event(a->system_window, &bounds);
        plat_fake_push_event(a->system_window, &enter);
        // Each call handles one queued event in push order. The first is b's bounds, applied to b
        // without a callback.
        wmProcessEvents();
        CHILD_CHECK(callback_calls == 0 && b->width == 70);
        // a's bounds are applied to a, then passed to its callback with the window set to a.
        wmProcessEvents();
        CHILD_CHECK(callback_calls == 1 && last_event.window == a && last_event.conf.code == 12 && a->x == 5);
        wmProcessEvents();
        CHILD_CHECK(callback_calls == 2 && last_event.mouse.kind == 8);
        // The queue is empty, so there is no further call.
        wmProcessEvents();
        CHILD_CHECK(callback_calls == 2);
        // The machine is kept awake at most every 30 seconds.
        CHILD_CHECK(plat_fake()->keep_awake_calls == 1);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The enter event of kind 8 writes this log line.
    EXPECT_NE(log_of(r).find("[wm][F:L:f()]  ! - mouse entered\n"), std::string::npos);
}

}  // namespace
