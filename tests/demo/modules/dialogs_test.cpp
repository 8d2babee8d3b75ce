// The settings dialog and the message box on the fake backend: display modes as data, events
// queued for the dialogs' windows.
#include "demo/modules/dialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "demo/modules/msgbox.h"
#include "demo/modules/shell.h"
#include "demo/modules/texcache.h"
#include "framework/core/cfg.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/widget.h"
#include "framework/platform/fake.h"
#include "tests/demo/modules/dialog_events.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// The fake display with the modes, the dialog files, the start-ups.
void start_fake(std::initializer_list<plat_mode_t> modes, bool default_switch, bool windowed = true) {
    start_logging_with(default_switch);
    plat_select(PLAT_FAKE);
    plat_fake_t* f = plat_fake();
    f->mode_count = 0;
    for (const plat_mode_t& m : modes) f->modes[f->mode_count++] = m;
    f->current = f->start = 0;
    write_dialog_files(windowed);
    start_demo_modules();
}

wm_event_t key_up(int32_t code) {
    wm_event_t e{};
    e.type = WM_EVENT_KEY;
    e.key = {SHELL_KEY_UP, code, 0};
    return e;
}

wm_event_t key_down(int32_t code) {
    wm_event_t e = key_up(code);
    e.key.action = 6;
    return e;
}

// A left click inside the widget.
wm_event_t click(SYS_List_p set, int32_t id) {
    widget_item_t* w = wdgFindById(set, id);
    wm_event_t e{};
    e.type = WM_EVENT_MOUSE;
    e.mouse.kind = 11;
    e.mouse.action = 1;
    e.mouse.left = 1;
    e.mouse.x = w->x + w->width / 2;
    e.mouse.y = w->y + w->height / 2;
    return e;
}

// The settings set loaded ahead of the dialog, as the dialog loads it.
SYS_List_p load_settings() {
    dialog_engine_start();
    settings_set = wdgLoad(1, "cfg.xml");
    wdgSetCallbackAll(settings_set, settings_dialog_callback);
    return settings_set;
}

const char* const kDefaultLog =
    "[cfg] yep.\n"
    "[cfg] - 1440x900 32bits\n"
    "[cfg] - 1024x768 32bits\n"
    "[cfg] width: 1024\n"
    "[cfg] height: 576\n"
    "[cfg] windowed: true\n"
    "[cfg] vsync off\n"
    "[cfg] sound on\n"
    "[cfg] texture quality high\n";

// With "default" the dialog is not shown: the initial values of "cfg.xml" (windowed checked)
// give a 1024 x 576 window centred on the display. Only 32-bit modes are offered; the others
// leave their buttons disabled and grey, without a log line.
TEST(SettingsDialog, DefaultSwitchTakesTheInitialValues) {
    auto r = vxtest::run_child([] {
        start_fake({{1440, 900, 32, 60}, {1280, 800, 16, 60}, {1024, 768, 32, 60}}, true);
        int32_t width = 0, height = 0, fullscreen = -1;
        creatwindow("vessix", width, height, fullscreen);
        CHILD_CHECK(width == 1024 && height == 576 && fullscreen == 0 && demo_settings.aspect == 169);
        CHILD_CHECK(demo_window->x == 208 && demo_window->y == 162 && !demo_window->fullscreen);
        CHILD_CHECK(plat_fake()->fades == 0 && plat_fake()->switches == 0);
        for (int32_t id = 101; id <= 110; ++id) {
            widget_item_t* w = wdgFindById(settings_set, id);
            bool offered = id == 102 || id == 106;
            float grey = (offered ? 255 : 205) / 255.0f;
            CHILD_CHECK(w->disabled == !offered && std::fabs(w->style.text[0] - grey) < 1e-6f &&
                        w->style.text[3] == 1.0f);
            CHILD_CHECK(wdgGetValueInt(w) == (id == 106 ? 1 : 0));  // the screen's resolution
        }
        std::string log = vxtest::read_file("debug.log");
        CHILD_CHECK(log.find(kDefaultLog) != std::string::npos && log.find("anyad") == std::string::npos);
        CHILD_CHECK(log.find("creatwindow\n") < log.find(kDefaultLog));
        CHILD_CHECK(log.find(kDefaultLog) < log.find("creatwindow2\n - set view mode.\n"));
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Without the windowed box, on a screen whose own size has no 32-bit mode: full screen at the
// 800 x 600 that "cfg.xml" checks, faded, the mode switched, the window borderless after four
// cleared frames.
TEST(SettingsDialog, DefaultFullScreenSwitchesTheMode) {
    auto r = vxtest::run_child([] {
        start_fake({{1440, 900, 16, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}}, true, false);
        int32_t width = 0, height = 0, fullscreen = 0;
        creatwindow("vessix", width, height, fullscreen);
        CHILD_CHECK(width == 800 && height == 600 && fullscreen == 1);
        plat_fake_t* f = plat_fake();
        CHILD_CHECK(f->modes[f->current].width == 800 && f->switches == 1 && f->fades == 1 &&
                    f->last_sync == 1);
        CHILD_CHECK(demo_window->fullscreen && demo_window->borderless && demo_window->cursor_hidden);
        close_window();
        CHILD_CHECK(f->fades == 2 && f->last_sync == 0 && !f->fade_running && f->windows == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The dialog starts on the offered resolution of the screen's size; else on the one "cfg.xml"
// checks (800 x 600) when it is offered; else on the first offered; with none offered it keeps
// 800 x 600. The chosen button alone of the group is checked.
TEST(SettingsDialog, StartsOnTheOfferedResolutionOfTheScreen) {
    struct Case {
        std::vector<plat_mode_t> modes;  // the first is the screen's
        int32_t width, height, checked;
    } cases[] = {
        {{{1440, 900, 32, 60}, {800, 600, 32, 60}}, 1440, 900, 106},
        {{{1440, 900, 16, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}}, 800, 600, 101},
        {{{1440, 900, 16, 60}, {1920, 1080, 32, 60}, {1024, 768, 32, 60}}, 1024, 768, 102},
        {{{1440, 900, 16, 60}}, 800, 600, 101},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            start_logging_with(true);
            plat_select(PLAT_FAKE);
            plat_fake_t* f = plat_fake();
            f->mode_count = 0;
            for (const plat_mode_t& m : c.modes) f->modes[f->mode_count++] = m;
            f->current = f->start = 0;
            write_dialog_files(false);
            start_demo_modules();
            CHILD_CHECK(settings_dialog() == 0);
            CHILD_CHECK(demo_settings.width == c.width && demo_settings.height == c.height);
            for (int32_t id = 101; id <= 110; ++id)
                CHILD_CHECK(wdgGetValueInt(wdgFindById(settings_set, id)) == (id == c.checked ? 1 : 0));
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << c.width << "x" << c.height << r.out;
    }
}

// A "cfg.xml" without the no-sound and windowed boxes keeps their settings' initial values
// (sound on, full screen) and warns once for each missing ID.
TEST(SettingsDialog, MissingBoxesKeepTheirInitialValues) {
    auto r = vxtest::run_child([] {
        start_fake({{1024, 768, 32, 60}}, true);
        std::string cfg = vxtest::read_file("cfg.xml");
        for (const char* id : {"<CHECKBOX ID=\"120\"", "<CHECKBOX ID=\"122\""}) {
            size_t at = cfg.find(id);
            CHILD_CHECK(at != std::string::npos);
            cfg.erase(at, cfg.find('\n', at) + 1 - at);
        }
        vxtest::write_file("cfg.xml", cfg);
        CHILD_CHECK(settings_dialog() == 0);
        const demo_settings_t& s = demo_settings;
        CHILD_CHECK(s.nosound == 0 && s.fullscreen == 1 && s.width == 1024 && s.height == 768 &&
                    s.vsync == 0);
        std::string log = vxtest::mask(vxtest::read_file("debug.log"));
        CHILD_CHECK(
            log.find("[wrn][cfg][F:L:f()] no widget 120 in cfg.xml: its setting keeps its initial value\n"
                     "[wrn][cfg][F:L:f()] no widget 122 in cfg.xml: its setting keeps its initial value\n") !=
            std::string::npos);
        CHILD_CHECK(log.find("no widget 121") == std::string::npos);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Clicks pick the resolution, the quality and the boxes; a key counts only when released:
// Return accepts. The quality read after the loop is the one logged.
TEST(SettingsDialog, ChoicesAndReturnReleased) {
    auto r = vxtest::run_child([] {
        start_fake({{1920, 1200, 32, 60}, {1280, 720, 32, 60}}, false);
        SYS_List_p set = load_settings();
        queue(set, {click(set, 110), click(set, 117), click(set, 121), click(set, 122),
                    key_down(SHELL_KEY_RETURN), key_up(SHELL_KEY_RETURN)});
        CHILD_CHECK(settings_dialog() == 0);
        const demo_settings_t& s = demo_settings;
        CHILD_CHECK(s.width == 1920 && s.height == 1200 && s.fullscreen == 1 && s.vsync == 1);
        CHILD_CHECK(s.texture_quality == 2 && s.nosound == 0);
        std::string log = vxtest::read_file("debug.log");
        CHILD_CHECK(log.find("anyad\n") != std::string::npos && log.find("anyad1\n") != std::string::npos);
        CHILD_CHECK(log.find("[cfg] width: 1920\n[cfg] height: 1200\n[cfg] windowed: false\n[cfg] vsync on\n"
                             "[cfg] sound on\n[cfg] texture quality low\n") != std::string::npos);
        CHILD_CHECK(!static_cast<widget_item_t*>(set->data)->visible);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Cancel, Escape released and closing the window end the program at once with exit code 0:
// no shut-down routine runs.
TEST(SettingsDialog, CancelEndsTheProgramAtOnce) {
    wm_event_t closed{};
    closed.type = WM_EVENT_WINDOW;
    closed.conf.code = SHELL_WINDOW_CLOSED;
    for (int kind = 0; kind < 3; ++kind) {
        auto r = vxtest::run_child([&] {
            start_fake({{1024, 768, 32, 60}}, false);
            SYS_List_p set = load_settings();
            wm_event_t cancel = kind == 0 ? click(set, 23) : kind == 1 ? key_up(SHELL_KEY_ESCAPE) : closed;
            queue(set, {key_down(SHELL_KEY_ESCAPE), cancel});
            settings_dialog();
            return 5;
        });
        EXPECT_EQ(r.exit_code, 0) << kind;
        EXPECT_EQ(r.file("debug.log").find("[exit]"), std::string::npos) << kind;
    }
}

TEST(MessageBox, ErrorMessages) {
    struct Case {
        int32_t code;
        const char* text;
        std::string want;
    } cases[] = {
        {1, "meshes/car.mesh", "File not found: meshes/car.mesh."},
        {3, "x", "File not found: x."},
        {11, "y", "File not found: y."},
        {2, nullptr, "File not found: Unknown error.."},
        {5, "Out of memory", "Out of memory"},
        {8, "demo.ogg", "File cannot be read: demo.ogg."},
        {8, nullptr, "Unknown error."},
        {7, nullptr, "Unknown error."},
        {1, std::string(300, 'n').c_str(), "File not found: " + std::string(239, 'n')},
    };
    static const std::string long_name(300, 'n');
    cases[8].text = long_name.c_str();
    for (const Case& c : cases)
        EXPECT_EQ(std::string(error_message(c.code, c.text).view()), c.want) << c.code;
}

// The box shows the text in widget 100 until a release of Return, Escape or keypad Enter, a
// click on the close button or a close of its window; a key held down does not end it.
TEST(MessageBox, ShowsTheTextUntilClosed) {
    wm_event_t closed{};
    closed.type = WM_EVENT_WINDOW;
    closed.conf.code = SHELL_WINDOW_CLOSED;
    for (int kind = 0; kind < 5; ++kind) {
        auto r = vxtest::run_child([&] {
            start_fake({{1024, 768, 32, 60}}, false);
            dialog_engine_start();
            const int32_t keys[] = {SHELL_KEY_RETURN, SHELL_KEY_ESCAPE, SHELL_KEY_ENTER};
            wm_event_t end = kind < 3 ? key_up(keys[kind]) : kind == 3 ? click(msgbox_set, 23) : closed;
            wm_event_t other_click = click(msgbox_set, 100);
            queue(msgbox_set, {key_down(SHELL_KEY_RETURN), other_click, end, key_up(SHELL_KEY_ESCAPE)});
            CHILD_CHECK(message_box("File not found: x.") == 0);
            CHILD_CHECK(std::strcmp(wdgFindById(msgbox_set, 100)->title, "File not found: x.") == 0);
            CHILD_CHECK(!static_cast<widget_item_t*>(msgbox_set->data)->visible);
            // The box ended on its own event: the next one is still queued.
            shell_input.dialog_result = 0;
            wmProcessEvents();
            CHILD_CHECK(shell_input.dialog_result == 1);
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << kind << r.out;
    }
}

// A missing "msgbox.xml" leaves no box: the callback, fired again by the load, returns at
// once, and the program ends with exit code 1 after the shut-down.
TEST(MessageBox, MissingDescriptionEndsWithoutABox) {
    auto r = vxtest::run_child([] {
        start_fake({{1024, 768, 32, 60}}, false);
        unlink("msgbox.xml");
        SYS_FileOpen("car.mesh", 0);
        return 5;
    });
    EXPECT_EQ(r.exit_code, 1);
    std::string log = r.file("debug.log");
    EXPECT_NE(log.find("[exit] --- subsystems\n"), std::string::npos) << log;
    EXPECT_NE(log.find("--- End of log."), std::string::npos);
}

}  // namespace

namespace {

// Both dialog descriptions, damaged two ways: the file and its fault on standard error and in the
// log. The settings dialog with "default" goes on with the initial values; the box cannot be shown.
TEST(Dialogs, DamagedDescriptionsAreNamed) {
    struct Case {
        const char* file;
        const char* content;
        const char* fault;
    } cases[] = {
        {"cfg.xml", "this is not XML at all\n", "no widgets in it."},
        {"cfg.xml", "<DIALOG>\n<FRAME X=\"16\" Y=\"76\" WIDTH=\"200\" HEIGHT=\"236\"/>\n</DIALOG>\n",
         "no WINDOW widget in it."},
        {"msgbox.xml", "this is not XML at all\n", "no widgets in it."},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&] {
            if (!std::freopen("stderr.txt", "w", stderr)) return 90;
            start_fake({{1024, 768, 32, 60}, {800, 600, 32, 60}}, true);
            vxtest::write_file(c.file, c.content);
            if (std::string(c.file) == "cfg.xml") {
                CHILD_CHECK(settings_dialog() == 0);
                CHILD_CHECK(demo_settings.width == 800 && demo_settings.height == 600);
            } else {
                CHILD_CHECK(message_box("File not found: x.") == -1);
            }
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << c.file << r.out;
        std::string line = std::string("Damaged dialog file ") + c.file + ": " + c.fault + "\n";
        EXPECT_EQ(r.file("stderr.txt"), line) << c.content;
        EXPECT_NE(r.file("debug.log").find(line), std::string::npos) << c.content;
    }
}

}  // namespace
