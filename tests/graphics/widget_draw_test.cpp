// Widget sets drawn under Xvfb: the show's two dialogs and the primitives' geometry, read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/utils.h"
#include "framework/graphics/widget.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using WidgetDraw = vxtest::XvfbTest;

using Pixel = std::array<int, 3>;

// The dialog engine as the demo shell starts it, the log on.
int start_engine() {
    SYS_LogSetFlags(SYS_LOG_ON);
    if (wmInit() != 0 || ftInit() != 0 || tmInit() != 0) return -1;
    txInit(nullptr);
    txOptions(TX_ORDER, 1);
    return wdgInit();
}

// The set's draw without the buffer swap, so the back buffer can be read.
void draw(SYS_List_p set) {
    wm_event_t event{};
    event.type = WDG_EVENT_DRAW;
    for (SYS_List_p n = set; n; n = n->next) {
        auto* w = static_cast<widget_item_t*>(n->data);
        w->type->widget_event(w, &event);
    }
}

// A pixel of the back buffer at window coordinates (origin top-left).
Pixel at(SYS_List_p set, int32_t x, int32_t y) {
    auto* window = static_cast<widget_item_t*>(set->data);
    unsigned char p[4] = {};
    gl.glReadBuffer(GL_BACK);
    gl.glReadPixels(x, window->height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

// The brightest channel within a rectangle of the back buffer.
int brightest(SYS_List_p set, int32_t x, int32_t y, int32_t w, int32_t h) {
    int most = 0;
    for (int32_t j = y; j < y + h; j++)
        for (int32_t i = x; i < x + w; i++)
            for (int c : at(set, i, j)) most = c > most ? c : most;
    return most;
}

void copy_dialog_files() {
    vxtest::write_file("cfg.xml", vxtest::read_file(VX_DATA_DIR "/cfg.xml"));
    vxtest::write_file("msgbox.xml", vxtest::read_file(VX_DATA_DIR "/msgbox.xml"));
    vxtest::write_file("DejaVuSans.ttf", vxtest::read_file(VX_FONT_DIR "/DejaVuSans.ttf"));
}

int32_t ignore(widget_item_t*, wm_event_t*) { return 0; }

TEST_F(WidgetDraw, TheShowsDialogsLoadAndDraw) {
    auto r = vxtest::run_child([] {
        copy_dialog_files();
        CHILD_CHECK(start_engine() == 0);
        // The demo shell's order: the message box first, then the settings.
        SYS_List_p msgbox = wdgLoad(1, "msgbox.xml");
        CHILD_CHECK(msgbox && wdgSetCallbackAll(msgbox, ignore) == 0);
        SYS_List_p cfg = wdgLoad(1, "cfg.xml");
        CHILD_CHECK(cfg && SYS_GetError() == 0 && wdgSetCallbackAll(cfg, ignore) == 0);
        for (int32_t id : {1, 2, 3, 4, 5, 23, 101, 110, 115, 116, 117, 120, 121, 122, 1000})
            CHILD_CHECK(wdgFindById(cfg, id));
        CHILD_CHECK(wdgGetValueInt(wdgFindById(cfg, 115)) == 1 && wdgGetValueInt(wdgFindById(cfg, 122)) == 1);
        // Button texts were rendered at load.
        widget_item_t* start = wdgFindById(cfg, 1000);
        CHILD_CHECK(start->text_width > 10 && start->text_height > 5);
        widget_item_t* high = wdgFindById(cfg, 101);
        CHILD_CHECK(wdgDisable(high) == 0 && wdgSetTextColor(high, 100, 100, 100, 255) == 0);

        CHILD_CHECK(wdgShowAll(cfg) == 0);
        draw(cfg);
        CHILD_CHECK(at(cfg, 2, 2) == (Pixel{30, 38, 51}));             // window clear colour
        CHILD_CHECK(at(cfg, 24 + 2, 124 + 2) == (Pixel{51, 64, 81}));  // a button's background
        CHILD_CHECK(brightest(cfg, 20, 12, 120, 30) > 150);            // the title label
        CHILD_CHECK(brightest(cfg, 304, 326, 120, 30) > 150);          // "Start"
        // The windowed box is checked, the no-sound box is not.
        CHILD_CHECK(at(cfg, 232 + 10, 244 + 10) == (Pixel{121, 129, 142}));
        CHILD_CHECK(at(cfg, 232 + 10, 200 + 10) == (Pixel{51, 64, 81}));
        CHILD_CHECK(wdgUpdate(cfg) == 0 && wdgHideAll(cfg) == 0);

        widget_item_t* text = wdgFindById(msgbox, 100);
        CHILD_CHECK(wdgSetTitle(text, "File not found: demo.ogg.") == 0);
        CHILD_CHECK(wdgShowAll(msgbox) == 0 && text->text_width > 100);
        draw(msgbox);
        CHILD_CHECK(brightest(msgbox, 20, 36, 200, 32) > 150);
        CHILD_CHECK(brightest(msgbox, 160, 106, 120, 30) > 150);  // "Close"
        // The settings' canvases are still theirs after the box took the same texture names.
        CHILD_CHECK(wdgShowAll(cfg) == 0);
        draw(cfg);
        CHILD_CHECK(brightest(cfg, 20, 12, 120, 30) > 150);
        CHILD_CHECK(wdgUnload(msgbox) == 0 && wdgUnload(cfg) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.file("debug.log");
}

// Font sizes up to the ends of what the attribute syntax reads (saturated) are held within
// +-GR_SIZE_LIMIT, and the dialog's text widgets render with them at its first show (the
// sanitizer build aborts on a signed overflow).
TEST_F(WidgetDraw, FontSizesOfAnyValueAreHeldAtTheFirstShow) {
    auto r = vxtest::run_child([] {
        vxtest::write_file("DejaVuSans.ttf", vxtest::read_file(VX_FONT_DIR "/DejaVuSans.ttf"));
        CHILD_CHECK(start_engine() == 0);
        struct Case {
            const char* size;
            int32_t held;
        } cases[] = {
            {"99999999999", GR_SIZE_LIMIT},
            {"16777216", GR_SIZE_LIMIT},
            {"1400000", GR_SIZE_LIMIT},
            {"1025", GR_SIZE_LIMIT},
            {"40", 40},
            {"0", 0},
            {"-7", -7},
            {"-99999999999", -GR_SIZE_LIMIT},
        };
        for (const Case& c : cases) {
            std::string xml =
                "<WINDOW WIDTH=\"64\" HEIGHT=\"64\" BGCOLOR=\"000000FF\"/>"
                "<FONT ID=\"2\" NAME=\"DejaVuSans.ttf\" FONTNAME=\"DejaVuSans.ttf\" SIZE=\"" +
                std::string(c.size) +
                "\" ENCODING=\"ISO-8859-1\"/>"
                "<LABEL X=\"0\" Y=\"0\" WIDTH=\"64\" HEIGHT=\"32\" FONTID=\"2\" COLOR=\"FFFFFFFF\" "
                "TITLE=\"Ag\"/>"
                "<BUTTON X=\"0\" Y=\"32\" WIDTH=\"64\" HEIGHT=\"32\" FONTID=\"2\" TITLE=\"Ok\"/>"
                "<CHECKBOX X=\"0\" Y=\"0\" WIDTH=\"20\" HEIGHT=\"20\" FONTID=\"2\" TITLE=\"c\" VALUE=\"1\"/>";
            SYS_List_p set = wdgLoad(0, xml.c_str());
            CHILD_CHECK(set && wdgShowAll(set) == 0);
            widget_item_t* font = wdgFindByType(set, WDG_FONT);
            CHILD_CHECK(font && font->style.font && font->style.font->size == c.held);
            draw(set);
            CHILD_CHECK(wdgUnload(set) == 0);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.file("debug.log");
}

// Positions and sizes at the ends of what the attribute syntax reads (saturated) are held
// within +-2^24 and every widget type draws them without overflowing (the sanitizer build aborts
// on a signed overflow).
TEST_F(WidgetDraw, SaturatedCoordinatesAreHeldAndDrawn) {
    auto r = vxtest::run_child([] {
        vxtest::write_file("img.ppm", std::string("P6\n1 1\n255\n") + std::string("\xFF\0\0", 3));
        vxtest::write_file("DejaVuSans.ttf", vxtest::read_file(VX_FONT_DIR "/DejaVuSans.ttf"));
        CHILD_CHECK(start_engine() == 0);
        const std::string big =
            "X=\"99999999999\" Y=\"99999999999\" WIDTH=\"99999999999\" HEIGHT=\"99999999999\"";
        const std::string low =
            "X=\"-99999999999\" Y=\"-99999999999\" WIDTH=\"99999999999\" HEIGHT=\"-99999999999\"";
        std::string xml =
            "<WINDOW WIDTH=\"64\" HEIGHT=\"64\" BGCOLOR=\"000000FF\"/>"
            "<FONT ID=\"2\" NAME=\"DejaVuSans.ttf\" FONTNAME=\"DejaVuSans.ttf\" SIZE=\"13\" "
            "ENCODING=\"ISO-8859-1\"/>";
        for (const std::string& at : {big, low}) {
            xml += "<LABEL " + at + " FONTID=\"2\" COLOR=\"FFFFFFFF\" TITLE=\"a\"/>";
            xml += "<BUTTON " + at + " FONTID=\"2\" TITLE=\"b\"/>";
            xml += "<BUTTON " + at + " SRC=\"img.ppm\"/>";
            xml += "<CHECKBOX " + at + " FONTID=\"2\" TITLE=\"c\" VALUE=\"1\"/>";
            xml += "<RADIOBUTTON " + at + " FONTID=\"2\" TITLE=\"d\" VALUE=\"1\"/>";
            xml += "<PROGRESS " + at + " FONTID=\"2\" VALUE=\"0.5\"/>";
            xml += "<FRAME " + at + "/>";
            xml += "<IMG " + at + " SRC=\"img.ppm\" FGCOLOR=\"FFFFFFFF\"/>";
            xml += "<LINE " + at + " X2=\"-99999999999\" Y2=\"99999999999\" FGCOLOR=\"FFFFFFFF\"/>";
        }
        SYS_List_p set = wdgLoad(0, xml.c_str());
        CHILD_CHECK(set && wdgShowAll(set) == 0);
        widget_item_t* label = wdgFindByType(set, WDG_LABEL);
        CHILD_CHECK(label->x == WDG_COORDINATE_LIMIT && label->y == WDG_COORDINATE_LIMIT &&
                    label->width == WDG_COORDINATE_LIMIT && label->height == WDG_COORDINATE_LIMIT);
        widget_item_t* line = wdgFindByType(set, WDG_LINE);
        CHILD_CHECK(line->x2 == -WDG_COORDINATE_LIMIT && line->y2 == WDG_COORDINATE_LIMIT);
        CHILD_CHECK(wdgSetPosition(label, INT32_MIN, INT32_MAX) == 0 && label->x == -WDG_COORDINATE_LIMIT &&
                    label->y == WDG_COORDINATE_LIMIT);
        CHILD_CHECK(wdgSetSize(label, INT32_MAX, INT32_MIN) == 0 && label->width == WDG_COORDINATE_LIMIT &&
                    label->height == -WDG_COORDINATE_LIMIT);
        draw(set);
        // A mouse event at the far corner reaches the widgets' hit tests.
        wm_event_t press{};
        press.type = WM_EVENT_MOUSE;
        press.mouse.left = 1;
        press.mouse.x = INT32_MAX;
        press.mouse.y = INT32_MIN;
        for (SYS_List_p n = set; n; n = n->next) {
            auto* w = static_cast<widget_item_t*>(n->data);
            w->type->widget_event(w, &press);
        }
        CHILD_CHECK(wdgUnload(set) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Images of 16-bit grey (with and without alpha) and a paletted image with transparency draw in
// a dialog as ImageMagick sees them: mid grey, and a red square on the window's black ground.
TEST_F(WidgetDraw, GreyAndTransparentPalettedImagesDraw) {
    if (access("/usr/bin/convert", X_OK) != 0) GTEST_SKIP() << "ImageMagick's convert is not installed";
    auto r = vxtest::run_child([] {
        auto make = [](const std::string& args) {
            return std::system(("/usr/bin/convert " + args + " 2>/dev/null").c_str()) == 0;
        };
        CHILD_CHECK(make("-size 8x8 xc:'gray(50%)' -depth 16 -define png:color-type=0 PNG:g16.png"));
        CHILD_CHECK(make("-size 8x8 xc:'graya(50%,1)' -depth 16 -define png:color-type=4 PNG:ga16.png"));
        CHILD_CHECK(make("-size 8x8 xc:none -fill red -draw 'rectangle 2,2 5,5' PNG8:p8t.png"));
        CHILD_CHECK(start_engine() == 0);
        SYS_List_p set = wdgLoad(0,
                                 "<WINDOW WIDTH=\"200\" HEIGHT=\"100\" BGCOLOR=\"000000FF\"/>"
                                 "<IMG X=\"0\" Y=\"0\" WIDTH=\"40\" HEIGHT=\"40\" SRC=\"g16.png\" "
                                 "BGFILTER=\"nearest\" FGCOLOR=\"FFFFFFFF\"/>"
                                 "<IMG X=\"50\" Y=\"0\" WIDTH=\"40\" HEIGHT=\"40\" SRC=\"ga16.png\" "
                                 "BGFILTER=\"nearest\" FGCOLOR=\"FFFFFFFF\"/>"
                                 "<IMG X=\"100\" Y=\"0\" WIDTH=\"40\" HEIGHT=\"40\" SRC=\"p8t.png\" "
                                 "BGFILTER=\"nearest\" FGCOLOR=\"FFFFFFFF\"/>");
        CHILD_CHECK(set && wdgShowAll(set) == 0);
        draw(set);
        for (int32_t x : {20, 70}) {
            Pixel p = at(set, x, 20);
            if (p[0] < 127 || p[0] > 129 || p[1] != p[0] || p[2] != p[0])
                std::printf("grey at %d: %d %d %d\n", x, p[0], p[1], p[2]);
            CHILD_CHECK(p[0] >= 127 && p[0] <= 129 && p[1] == p[0] && p[2] == p[0]);
        }
        CHILD_CHECK(at(set, 120, 20) == (Pixel{255, 0, 0}) && at(set, 102, 2) == (Pixel{0, 0, 0}));
        CHILD_CHECK(wdgUnload(set) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(WidgetDraw, PrimitivesLandWhereTheirAttributesSay) {
    auto r = vxtest::run_child([] {
        // A 2 x 2 image: red, green on top, blue, white below.
        vxtest::write_file("img.ppm", std::string("P6\n2 2\n255\n") + std::string("\xFF\0\0\0\xFF\0", 6) +
                                          std::string("\0\0\xFF\xFF\xFF\xFF", 6));
        CHILD_CHECK(start_engine() == 0);
        SYS_List_p set = wdgLoad(0,
                                 "<WINDOW WIDTH=\"200\" HEIGHT=\"200\" BGCOLOR=\"000000FF\"/>"
                                 "<PROGRESS X=\"10\" Y=\"120\" WIDTH=\"103\" HEIGHT=\"20\" VALUE=\"0.5\"/>"
                                 "<LINE X=\"10\" Y=\"10\" X2=\"100\" Y2=\"10\" FGCOLOR=\"FFFFFFFF\"/>"
                                 "<IMG X=\"20\" Y=\"40\" WIDTH=\"40\" SRC=\"img.ppm\" BGFILTER=\"nearest\" "
                                 "FGCOLOR=\"FFFFFFFF\"/>"
                                 "<IMG X=\"120\" Y=\"40\" SRC=\"img.ppm\" BGFILTER=\"nearest\"/>");
        CHILD_CHECK(set && wdgShowAll(set) == 0);
        widget_item_t* img = wdgFindByType(set, WDG_IMG);
        CHILD_CHECK(img->width == 40 && img->height == 40);
        draw(set);
        // The line lies 190 pixels above the bottom edge.
        CHILD_CHECK(brightest(set, 50, 9, 1, 2) > 100 && brightest(set, 50, 30, 1, 1) == 0);
        // The image unchanged, first row on top; without FGCOLOR it is invisible.
        CHILD_CHECK(at(set, 25, 45) == (Pixel{255, 0, 0}) && at(set, 55, 45) == (Pixel{0, 255, 0}));
        CHILD_CHECK(at(set, 25, 75) == (Pixel{0, 0, 255}) && at(set, 55, 75) == (Pixel{255, 255, 255}));
        CHILD_CHECK(at(set, 125, 45) == (Pixel{0, 0, 0}));
        // Half of (103 - 3) pixels of bar from x + 2.
        CHILD_CHECK(at(set, 12 + 49, 130) == (Pixel{121, 129, 142}) &&
                    at(set, 12 + 51, 130) == (Pixel{51, 64, 81}));
        CHILD_CHECK(wdgUnload(set) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.file("debug.log");
}

TEST_F(WidgetDraw, FontsStylesAndTextWidgets) {
    auto r = vxtest::run_child([] {
        copy_dialog_files();
        // 64 x 128: four 32-pixel bands.
        vxtest::write_file("btn.ppm", "P6\n64 128\n255\n" + std::string(64 * 128 * 3, '\x80'));
        CHILD_CHECK(start_engine() == 0);
        SYS_List_p set = wdgLoad(
            0,
            "<WINDOW WIDTH=\"300\" HEIGHT=\"200\" BGCOLOR=\"000000FF\"/>"
            "<FONT ID=\"2\" NAME=\"DejaVuSans.ttf\" FONTNAME=\"DejaVuSans.ttf\" SIZE=\"13\"/>"
            "<STYLE ID=\"5\" FONT-PATH=\"DejaVuSans.ttf\" FONT-ENCODING=\"ISO-8859-1\" FONT-SIZE=\"12\" "
            "TC=\"FFFFFFFF\" FC=\"FF0000FF\" GCOLOR=\"1\"/>"
            "<STYLE ID=\"6\" STYLE=\"5\" BORDER=\"off\"/>"
            "<LABEL FONTID=\"77\"/>"
            "<LABEL ID=\"10\" X=\"10\" Y=\"10\" STYLE=\"5\" COLOR=\"00000000\" TITLE=\"dark\"/>"
            "<PROGRESS ID=\"11\" X=\"10\" Y=\"60\" WIDTH=\"103\" HEIGHT=\"20\" STYLE=\"6\" VALUE=\"1.5\"/>"
            "<PROGRESS ID=\"12\" X=\"10\" Y=\"100\" WIDTH=\"103\" HEIGHT=\"20\" VALUE=\"1\"/>"
            "<BUTTON ID=\"13\" X=\"200\" Y=\"10\" WIDTH=\"10\" HEIGHT=\"10\" SRC=\"btn.ppm\"/>");
        CHILD_CHECK(set && !wdgFindById(set, 77));
        // A FONT without ENCODING cannot be made: dropped.
        CHILD_CHECK(!wdgFindById(set, 2));
        widget_item_t* style = wdgFindById(set, 5);
        CHILD_CHECK(style->style.font && style->style.font->halign == 0 && style->style.font->valign == 3);
        widget_item_t* copy = wdgFindById(set, 6);
        CHILD_CHECK(copy->style.font && copy->style.font != style->style.font && copy->style.border == 0);
        CHILD_CHECK(wdgShowAll(set) == 0);
        widget_item_t* button = wdgFindById(set, 13);
        CHILD_CHECK(button->width == 64 && button->height == 32 && !button->bitmap);
        draw(set);
        // A label drawn in colour 0,0,0,0 shows nothing.
        widget_item_t* dark = wdgFindById(set, 10);
        CHILD_CHECK(dark->text_width > 10 && brightest(set, 10, 10, 40, 20) == 0);
        // 1.5: a full bar in the copied style's colour, and its text; 1: an empty bar.
        widget_item_t* full = wdgFindById(set, 11);
        CHILD_CHECK(at(set, 12 + 99, 70) == (Pixel{255, 0, 0}) && full->text_width > 20);
        CHILD_CHECK(wdgGetValueInt(wdgFindById(set, 12)) == 1 && at(set, 11, 110) == at(set, 20, 110) &&
                    at(set, 11, 70) != at(set, 20, 70));
        CHILD_CHECK(wdgUnload(set) == 0);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out << r.file("debug.log");
    std::string log = vxtest::mask(r.file("debug.log"));
    EXPECT_NE(log.find("[widget][font][F:L:f()]  ! not enough memory for font.\n"
                       "[widget][F:L:f()]  ! error in initialization: FONT\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[widget][label][F:L:f()]  ! font id not found.\n"
                       "[widget][F:L:f()]  ! error in initialization: LABEL\n"),
              std::string::npos);
}

}  // namespace
