#include "demo/modules/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "demo/modules/msgbox.h"
#include "framework/core/file.h"
#include "framework/graphics/dm.h"
#include "framework/platform/platform.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/platform/check.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/child.h"

namespace {

using namespace demo_gl;
using Shell = vxtest::XvfbTest;

wm_event_t key_event(int32_t action, int32_t code) {
    wm_event_t e{};
    e.type = WM_EVENT_KEY;
    e.key.action = action;
    e.key.code = code;
    return e;
}

wm_event_t window_event(int32_t code, int32_t width = 0, int32_t height = 0) {
    wm_event_t e{};
    e.type = WM_EVENT_WINDOW;
    e.conf = {code, 0, 0, width, height};
    return e;
}

// Every key action reaches last_key; Escape of any action and a close set quit; the mouse gives
// its window-local position; other events change nothing.
TEST(ShellInput, EventsFillTheInputRecord) {
    auto r = vxtest::run_child([] {
        struct Case {
            wm_event_t event;
            shell_input_t want;
        };
        wm_event_t mouse{};
        mouse.type = WM_EVENT_MOUSE;
        mouse.mouse.x = 17;
        mouse.mouse.y = 23;
        wm_event_t redraw{};
        redraw.type = WM_EVENT_REDRAW;
        const Case cases[] = {
            {key_event(6, 40), {.last_key = 40}},
            {key_event(7, 40), {.last_key = 40}},
            {key_event(6, 41), {.last_key = 41}},
            {key_event(7, 1), {.quit = 1, .last_key = 1}},
            {key_event(6, 1), {.quit = 1, .last_key = 1}},
            {mouse, {.mouse_x = 17, .mouse_y = 23}},
            {window_event(5), {.quit = 1}},
            {window_event(1), {}},
            {redraw, {}},
        };
        for (const Case& c : cases) {
            shell_input = shell_input_t{};
            wm_event_t e = c.event;
            CHILD_CHECK(window_event_callback(&e) == 0);
            const shell_input_t& s = shell_input;
            CHILD_CHECK(s.quit == c.want.quit && s.last_key == c.want.last_key &&
                        s.mouse_x == c.want.mouse_x && s.mouse_y == c.want.mouse_y && s.dialog_result == 0);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A bounds change makes the event's window current and sets the viewport to its size.
TEST_F(Shell, BoundsChangeSetsTheViewport) {
    auto r = vxtest::run_child([] {
        wm_window_t* window = start_gl_window(64, 48);
        CHILD_CHECK(window);
        wm_event_t e = window_event(12, 40, 30);
        e.window = window;
        window_event_callback(&e);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        CHILD_CHECK(viewport[0] == 0 && viewport[1] == 0 && viewport[2] == 40 && viewport[3] == 30);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The lines of a log in order, each found after the one before.
bool in_order(const std::string& log, std::initializer_list<const char*> lines) {
    size_t at = 0;
    for (const char* line : lines) {
        at = log.find(line, at);
        if (at == std::string::npos) return false;
    }
    return true;
}

// Under Xvfb with the switch "default" and the windowed box clear: the dialog starts on the
// display's own mode (Xvfb offers no other), the borderless window covers the whole screen, the
// extension check has run and the picture is black; closing it leaves demo_window as it was.
TEST_F(Shell, CreatesTheDemoWindowAndClosesIt) {
    auto r = vxtest::run_child([] {
        start_logging_with(true);
        write_dialog_files(false);
        start_demo_modules();
        const auto screen_width = static_cast<int32_t>(wmParam(nullptr, WM_SCREEN_WIDTH, 0));
        const auto screen_height = static_cast<int32_t>(wmParam(nullptr, WM_SCREEN_HEIGHT, 0));
        CHILD_CHECK(screen_width == 1280 && screen_height == 1024);
        int32_t width = 0, height = 0, fullscreen = 0;
        creatwindow("vessix", width, height, fullscreen);
        CHILD_CHECK(width == screen_width && height == screen_height && fullscreen == 1 && demo_window);
        CHILD_CHECK(demo_settings.width == screen_width && demo_settings.height == screen_height);
        CHILD_CHECK(demo_window->width == screen_width && demo_window->height == screen_height);
        plat_rect_t bounds{};
        CHILD_CHECK(plat_get_global_bounds(demo_window->system_window, &bounds) == 0);
        CHILD_CHECK(bounds.x == 0 && bounds.y == 0 && bounds.width == screen_width &&
                    bounds.height == screen_height);
        CHILD_CHECK(demo_window->fullscreen == 1 && demo_window->borderless == 1 &&
                    demo_window->cursor_hidden);
        CHILD_CHECK(std::string(demo_window->title) == "vessix");
        std::array<int, 4> p = pixel_at(5, 5);
        CHILD_CHECK(p[0] == 0 && p[1] == 0 && p[2] == 0);
        std::string log = vxtest::read_file("debug.log");
        std::string width_line = "\n[cfg] width: " + std::to_string(screen_width) + "\n";
        CHILD_CHECK(in_order(log, {"\ncreatwindow\n", width_line.c_str(), "\ncreatwindow2\n",
                                   "\n - set view mode.\n", "\n[gl] --- check extensions:\n"}));
        wm_window_t* window = demo_window;
        close_window();
        close_window();
        CHILD_CHECK(demo_window == window);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// On a screen of a size none of the resolutions has, the dialog keeps 800 x 600, which the
// display lacks: the mode switch fails and the show takes the display's own size, in the
// settings and in the window, and the borderless window covers the whole screen.
TEST(ShellOddScreen, FullScreenAtAModeTheDisplayLacksCoversTheScreen) {
    if (!vxtest::start_xvfb("1000x700x24")) GTEST_SKIP() << "Xvfb cannot start";
    auto r = vxtest::run_child([] {
        start_logging_with(true);
        write_dialog_files(false);
        start_demo_modules();
        int32_t width = 0, height = 0, fullscreen = 0;
        creatwindow("vessix", width, height, fullscreen);
        CHILD_CHECK(width == 1000 && height == 700 && fullscreen == 1 && demo_window);
        CHILD_CHECK(demo_settings.width == 1000 && demo_settings.height == 700);
        CHILD_CHECK(demo_window->width == 1000 && demo_window->height == 700 && demo_window->borderless == 1);
        plat_rect_t bounds{};
        CHILD_CHECK(plat_get_global_bounds(demo_window->system_window, &bounds) == 0);
        CHILD_CHECK(bounds.x == 0 && bounds.y == 0 && bounds.width == 1000 && bounds.height == 700);
        close_window();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The music plays from the file layer on the null device until it is stopped; a file that is
// not Ogg Vorbis ends the program through fatal_error; a missing file
// through the error callback (exit code 1).
TEST(ShellMusic, StartsAndStopsOrGivesUp) {
    struct Case {
        const char* what;
        const char* driver;
        const char* file;
        int exit_code;
        const char* out;
    } cases[] = {
        {"plays", "null", "demo.ogg", 0, "state 1\n"},
        {"not ogg", "null", "text.ogg", 0, "Unable to load music.\n"},
        {"missing", "null", "missing.ogg", 1, ""},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            setenv("ALSOFT_DRIVERS", c.driver, 1);
            start_logging();
            shell_unit_init();
            CHILD_CHECK(vxsound::write_ladder("demo.ogg", 44100));
            vxtest::write_file("text.ogg", std::string(5000, 'x'));
            music_start(c.file);
            std::printf("state %d\n", VSS_GetMusicState(demo_music));
            music_stop();
            return 0;
        });
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

// The error callback acts once: the registered shut-down routines, the framework's shut-down
// and exit code 1; a second failure inside it returns at once.
TEST(ShellErrors, ErrorCallbackEndsWithExitCodeOne) {
    auto r = vxtest::run_child([] {
        start_logging();
        shell_unit_init();
        SYS_FileOpen("no-such-file.ife", SYS_FILE_TEXT);
        return 5;
    });
    EXPECT_EQ(r.exit_code, 1);
    std::string log = r.file("debug.log");
    EXPECT_NE(log.find("[exit] --- subsystems\n[exit]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("--- End of log."), std::string::npos) << log;
}

}  // namespace
