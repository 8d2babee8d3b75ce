// Widget sets on the fake backend: attribute language, loading, dispatch and the widgets'
// state; what they draw is checked under Xvfb in widget_draw_test.cpp.
#include "framework/graphics/widget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/utils.h"
#include "framework/platform/fake.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// Factor from a colour byte to a float channel. The checks compare with EXPECT_EQ, so a parsed
// channel must equal the byte times this exact constant, not merely come close to it.
constexpr float kByte = 0.003921569f;

// Parses one attribute into a fresh widget, strictly; the widget's texts are released after.
struct Parsed {
    widget_item_t w{};
    int32_t result = 0;
    int32_t error = 0;
    // Each parse gets one-element parallel arrays, because wdgParseAttributes takes names and
    // values that way. The error is read right after the call, before any other call can change
    // it. strict defaults to 1, so an unknown name gives result -1.
    Parsed(const char* name, const char* value, int32_t strict = 1) {
        char* names[] = {const_cast<char*>(name)};
        char* values[] = {const_cast<char*>(value)};
        result = wdgParseAttributes(&w, 1, names, values, strict);
        error = SYS_GetError();
    }
    // Releases the two text fields, since the Value test reads value_string as an allocated
    // string.
    ~Parsed() {
        SYS_MEM_FREE(w.value_string);
        SYS_MEM_FREE(w.title);
    }
};

TEST(WidgetAttributes, ColoursAndWords) {
    {
        Parsed p("FGCOLOR", "FF000080");
        // Eight digits are read as red, green, blue and alpha. Red FF gives 255 * kByte, and alpha
        // 80 is 128, so fg[3] is 128 * kByte.
        EXPECT_EQ(p.w.style.fg[0], 1.0f * 255 * kByte);
        EXPECT_EQ(p.w.style.fg[1], 0.0f);
        EXPECT_EQ(p.w.style.fg[3], 128 * kByte);
    }
    {
        Parsed p("fgcolor", "FFFFFF");  // six digits: red 0, then green, blue, alpha
        EXPECT_EQ(p.w.style.fg[0], 0.0f);
        EXPECT_EQ(p.w.style.fg[1], 255 * kByte);
        EXPECT_EQ(p.w.style.fg[3], 255 * kByte);
    }
    {
        Parsed p("COLOR", "nothex");
        // Text that is not hex leaves every text channel at zero, so the four add up to exactly 0.
        EXPECT_EQ(p.w.style.text[0] + p.w.style.text[1] + p.w.style.text[2] + p.w.style.text[3], 0.0f);
    }
    struct Case {
        const char* name;
        const char* value;
        // A pointer to member lets one loop check a different int field on each row.
        int32_t widget_item_t::*field;
        int32_t expected;
    };
    // Words match whatever their case (Mipmap_Linear, Yes, ENABLE), but RESIZEABLE gives 0 for "2"
    // and for " 1". WIDTH accepts a leading space and a px suffix, and abc gives 0. Y at
    // -99999999999 first saturates to -2147483648 and is then held at -16777216.
    const Case cases[] = {
        {"BGFILTER", "Mipmap_Linear", &widget_item_t::bg_filter, 3},
        {"BGFILTER", "nearest", &widget_item_t::bg_filter, 0},
        {"BGFILTER", "bilinear", &widget_item_t::bg_filter, 1},
        {"RESIZEABLE", "Yes", &widget_item_t::resizeable, 1},
        {"RESIZEABLE", "ENABLE", &widget_item_t::resizeable, 1},
        {"RESIZEABLE", "2", &widget_item_t::resizeable, 0},
        {"RESIZEABLE", "1", &widget_item_t::resizeable, 1},
        {"RESIZEABLE", " 1", &widget_item_t::resizeable, 0},
        {"WIDTH", " -12px", &widget_item_t::width, -12},
        // Numbers saturate at 32 bits; positions and sizes are then held within 2^24.
        {"ID", "99999999999", &widget_item_t::id, 2147483647},
        {"WIDTH", "99999999999", &widget_item_t::width, 1 << 24},
        {"Y", "-99999999999", &widget_item_t::y, -(1 << 24)},
        {"X", "abc", &widget_item_t::x, 0},
    };
    // result is 0 on every row, so even rejected words do not fail a strict parse.
    for (const Case& c : cases) {
        Parsed p(c.name, c.value);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.w.*c.field, c.expected) << c.name << "=" << c.value;
    }
    // "on" counts as a yes word for BOLD.
    EXPECT_EQ(Parsed("BOLD", "on").w.style.font_bold, 1);
    EXPECT_EQ(Parsed("ENCODING", "utf8").w.style.font_encoding, 20);
    EXPECT_EQ(Parsed("ENCODING", "iso-8859-2").w.style.font_encoding, 2);
    // An unknown encoding sets font_encoding to -1 and the error code, yet result stays 0 in
    // strict mode, unlike an unknown attribute name.
    Parsed latin("ENCODING", "latin1");
    EXPECT_EQ(latin.result, 0);  // parsing goes on
    EXPECT_EQ(latin.w.style.font_encoding, -1);
    EXPECT_EQ(latin.error, ERR_INVALID_ARGUMENT);
    // An unknown word such as up gives -1.
    EXPECT_EQ(wdgParseAlign("Middle"), 2);
    EXPECT_EQ(wdgParseAlign("up"), -1);
}

TEST(WidgetAttributes, Value) {
    struct Case {
        const char* text;
        int32_t i;
        float f;
        const char* s;
    };
    // VALUE fills one field: digits go to value_int, a number with a point to value_float,
    // anything else to value_string. "1.2.3" is read as 1.2, "-3" stays text because a sign is not
    // taken as a number, and the empty value fills none of them.
    const Case cases[] = {
        {"42", 42, 0, nullptr},      {"0.5", 0, 0.5f, nullptr}, {".5", 0, 0.5f, nullptr},
        {"1.2.3", 0, 1.2f, nullptr}, {"-3", 0, 0, "-3"},        {"4a", 0, 0, "4a"},
        {"", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        Parsed p("VALUE", c.text);
        EXPECT_EQ(p.w.value_int, c.i) << c.text;
        EXPECT_EQ(p.w.value_float, c.f) << c.text;
        // EXPECT_STREQ treats two nulls as equal, so the nullptr rows require value_string to stay
        // null.
        EXPECT_STREQ(p.w.value_string, c.s) << c.text;
    }
}

TEST(WidgetAttributes, StrictAndLenient) {
    // GCOLOR is an unknown name between two valid ones, so the two modes differ only in whether
    // HEIGHT, after it, is applied.
    char* names[] = {const_cast<char*>("WIDTH"), const_cast<char*>("GCOLOR"), const_cast<char*>("HEIGHT")};
    char* values[] = {const_cast<char*>("7"), const_cast<char*>("FF"), const_cast<char*>("9")};
    widget_item_t strict{};
    // Strict mode stops at the unknown name with -1, keeping the WIDTH already written.
    EXPECT_EQ(wdgParseAttributes(&strict, 3, names, values, 1), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(strict.width, 7);  // attributes before the bad one stay
    EXPECT_EQ(strict.height, 0);
    widget_item_t lenient{};
    // Lenient mode skips the unknown name and goes on to HEIGHT.
    EXPECT_EQ(wdgParseAttributes(&lenient, 3, names, values, 0), 0);
    EXPECT_EQ(lenient.height, 9);
    // A STYLE reference fails in both modes when nothing earlier has the ID.
    char* style_name[] = {const_cast<char*>("STYLE")};
    char* style_value[] = {const_cast<char*>("5")};
    EXPECT_EQ(wdgParseAttributes(&lenient, 1, style_name, style_value, 0), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

TEST(WidgetAttributes, PackingFollowsTheLoaderOrder) {
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    // The loader order is process-wide state, so it is read first and put back at the end.
    int32_t before = txOptions(TX_GET_ORDER, 0);
    txOptions(TX_ORDER, 1);
    // {1, 0.5, 0, 1} becomes the bytes FF, 7F, 00, FF, with 0.5 * 255 = 127.5 coming out as 7F.
    // With order 1 the colour has red in the top byte and the pixel swaps red and blue; order 0
    // swaps the two results.
    EXPECT_EQ(wdgPackColor(colour), 0xFF7F00FFu);
    EXPECT_EQ(wdgPackPixel(colour), 0xFF007FFFu);
    txOptions(TX_ORDER, 0);
    EXPECT_EQ(wdgPackColor(colour), 0xFF007FFFu);
    EXPECT_EQ(wdgPackPixel(colour), 0xFF7F00FFu);
    txOptions(TX_ORDER, before);
    uint32_t words[3] = {1, 2, 3};
    // A count of 6 rewrites the first word and leaves the second, as the two checks require.
    wdgFillPixels(words, 6, colour);
    EXPECT_NE(words[0], 1u);
    EXPECT_EQ(words[1], 2u);
}

// Children on the fake backend: one 1024 x 768 display, the log on.
int start_fake() {
    // Returns wmInit's result. The log is on so that debug.log holds the widget messages the tests
    // search for.
    plat_select(PLAT_FAKE);
    plat_fake()->modes[0] = {1024, 768, 32, 60.0f};
    SYS_LogSetFlags(SYS_LOG_ON);
    return wmInit();
}

std::string log_of(const vxtest::ChildResult& r) { return vxtest::mask(r.file("debug.log")); }

std::vector<widget_item_t*> widgets(SYS_List_p set) {
    std::vector<widget_item_t*> out;
    // Walks the linked set from its head in list order, so tests index widgets by their place
    // among the elements that were kept.
    for (SYS_List_p n = set; n; n = n->next) out.push_back(static_cast<widget_item_t*>(n->data));
    return out;
}

TEST(WidgetSets, LoadingNumbersAndDropsElements) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(start_fake() == 0);
        const char* text =
            "<DIALOG><window WIDTH=\"300\" HEIGHT=\"201\" FULLSCREEN=\"1\"/><Unknown/>"
            "<LABEL NAME=\"xyz\" COLOR=\"FFFFFFFF\"/></DIALOG>";
        // Mode 0 parses the given text. The Unknown element is dropped without an error, leaving
        // two widgets.
        SYS_List_p first = wdgLoad(0, text);
        auto w = widgets(first);
        CHILD_CHECK(w.size() == 2 && SYS_GetError() == 0);
        // Numbers come from a counter kept across loads: the same text loaded again numbers its
        // widgets 100000002 and 100000003. The window is centred as (1024 - 300) / 2 = 362 and
        // (768 - 201) / 2 = 283.5, held at 283.
        CHILD_CHECK(w[0]->auto_id == 100000001 && w[1]->auto_id == 100000002);
        // Centred on the display; FULLSCREEN makes an ordinary window.
        CHILD_CHECK(w[0]->x == 362 && w[0]->y == 283 && w[0]->window && !w[0]->window->fullscreen);
        // The name is built from the type in lower case and the auto_id, even though the element
        // gives NAME xyz.
        CHILD_CHECK(w[1]->set_window == w[0]->window && std::strcmp(w[1]->name, "label-100000002") == 0);
        // The window's user data holds the head of the set, so the set can be reached from its
        // window.
        CHILD_CHECK(wmParam(w[0]->window, WM_GET_USERDATA, 0) == reinterpret_cast<intptr_t>(first));
        auto again = widgets(wdgLoad(0, text));
        CHILD_CHECK(again.size() == 2 && again[0]->auto_id == 100000002 && again[1]->auto_id == 100000003);

        // No WINDOW: the set comes back unattached with 14, and drawing it swaps nothing.
        SYS_List_p loose = wdgLoad(0, "<FRAME X=\"1\"/><FRAME X=\"2\"/>");
        CHILD_CHECK(loose && SYS_GetError() == ERR_NOT_FOUND);
        // The swap count is taken first so the check can show that a set with no window presents
        // nothing.
        int32_t swaps = plat_fake()->swaps;
        CHILD_CHECK(wdgDrawAll(loose) == 0 && SYS_GetError() == ERR_NOT_FOUND && plat_fake()->swaps == swaps);
        // Only element failing: no set, 14, the counter moved all the same.
        CHILD_CHECK(!wdgLoad(0, "<GROUP ID=\"4\"/>") && SYS_GetError() == ERR_NOT_FOUND);
        // Of five elements, the WINDOW and both STYLE elements remain. The FRAME with GCOLOR fails
        // while the STYLE with it is kept, and STYLE 10 is not yet loaded when the second FRAME
        // refers to it.
        CHILD_CHECK(widgets(wdgLoad(0,
                                    "<WINDOW/><FRAME GCOLOR=\"FF\"/><STYLE GCOLOR=\"FF\" ID=\"9\"/>"
                                    "<FRAME STYLE=\"10\"/><STYLE ID=\"10\"/>"))
                        .size() == 3);
        // The scanner's code is passed on.
        CHILD_CHECK(!wdgLoad(1, "missing.xml") && SYS_GetError() != 0);
        CHILD_CHECK(wdgUnload(first) == 0 && wdgUnload(loose) == 0 && wdgUnload(nullptr) == -1);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string log = log_of(r);
    // The log is searched only after the child exits with 0, so every message it wrote is there.
    EXPECT_NE(log.find("[widget][window][F:L:f()]  - new widget: WINDOW (0) : 362, 283 300x201 (1)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[widget][F:L:f()]  ! error in initialization: GROUP\n"), std::string::npos);
    // The unknown-attribute message comes right before the FRAME failure, which ties the failure
    // to GCOLOR.
    EXPECT_NE(log.find("[widget][utils][F:L:f()]  ! unknown parameter: GCOLOR(FF)\n"
                       "[widget][F:L:f()]  ! error in initialization: FRAME\n"),
              std::string::npos);
    EXPECT_NE(log.find("[widget][utils][F:L:f()]  ! requested item isn't style.\n"
                       "[widget][F:L:f()]  ! error in initialization: FRAME\n"),
              std::string::npos);
    EXPECT_NE(log.find("[widget][F:L:f()]  - unload widget set.\n"), std::string::npos);
}

TEST(WidgetSets, OperationsAndArguments) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(start_fake() == 0);
        // Two elements share ID 7.
        SYS_List_p set = wdgLoad(0, "<WINDOW/><FRAME ID=\"7\" X=\"3\" Y=\"4\"/><LINE ID=\"7\"/>");
        auto w = widgets(set);
        CHILD_CHECK(w.size() == 3);
        // The ID lookup returns the first match in list order, the FRAME and not the LINE.
        CHILD_CHECK(wdgFindById(set, 7) == w[1] && wdgFindByType(set, WDG_LINE) == w[2]);
        CHILD_CHECK(!wdgFindById(set, 8) && SYS_GetError() == ERR_NOT_FOUND);
        // Null output pointers are accepted, and the call still returns 0.
        CHILD_CHECK(wdgGetPosition(w[1], nullptr, nullptr) == 0);
        int32_t x = 0, y = 0;
        CHILD_CHECK(wdgGetPosition(w[1], &x, &y) == 0 && x == 3 && y == 4);
        // A null title is refused with ERR_INVALID_ARGUMENT and keeps the earlier title.
        CHILD_CHECK(wdgSetTitle(w[1], "one") == 0 && wdgSetTitle(w[1], nullptr) == -1 &&
                    SYS_GetError() == ERR_INVALID_ARGUMENT && std::strcmp(w[1]->title, "one") == 0);
        // A null widget gives -1, -1.0f or null, depending on the getter's type.
        CHILD_CHECK(wdgSetTitle(nullptr, "x") == -1 && wdgGetValueInt(nullptr) == -1 &&
                    wdgGetValueFloat(nullptr) == -1.0f && !wdgGetValueString(nullptr));
        CHILD_CHECK(wdgSetCallbackAll(set, nullptr) == -1 && wdgChanged(nullptr) == -1);
        // A widget without a type still takes the value, with 10 left behind.
        widget_item_t bare{};
        CHILD_CHECK(wdgSetTextColor(&bare, 255, 0, 0, 255) == 0 && SYS_GetError() == ERR_INVALID_ARGUMENT &&
                    bare.style.text[0] == 255 * kByte);
        // Hiding draws nothing; showing ends with exactly one swap.
        int32_t swaps = plat_fake()->swaps;
        CHILD_CHECK(wdgHideAll(set) == 0 && plat_fake()->swaps == swaps);
        // system_window is set only once wdgShowAll has run, so the show creates the platform
        // window.
        CHILD_CHECK(wdgShowAll(set) == 0 && plat_fake()->swaps == swaps + 1 && w[0]->window->system_window);
        CHILD_CHECK(w[2]->visible == 1);
        // wdgEnableDraw on a hidden widget still returns 0.
        CHILD_CHECK(wdgHide(w[2]) == 0 && w[2]->visible == 0 && wdgEnableDraw(w[2]) == 0);
        // wdgUpdate presents the set again with one more swap.
        CHILD_CHECK(wdgUpdate(set) == 0 && plat_fake()->swaps == swaps + 2);
        // Unloading destroys the set's platform window, so the fake backend counts none.
        CHILD_CHECK(wdgUnload(set) == 0 && plat_fake()->windows == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// MouseDispatch expects calls to be 1 after its first event, so nothing may call record earlier in
// the same process.
int32_t calls = 0;
std::string call_log;
// Appends id:type@x,y on each call, so checks see both the order and the coordinates each widget
// got; a mouse event shows up as type 1 in the expected strings.
int32_t record(widget_item_t* widget, wm_event_t* event) {
    calls++;
    call_log += std::to_string(widget->id) + ":" + std::to_string(event->type) + "@" +
                std::to_string(event->mouse.x) + "," + std::to_string(event->mouse.y) + " ";
    return 0;
}

wm_event_t mouse(wm_window_t* window, int32_t x, int32_t y, int32_t left) {
    wm_event_t e{};
    e.type = WM_EVENT_MOUSE;
    e.window = window;
    // The kind is 11 with the button down and 10 otherwise; left carries the button state as well.
    e.mouse.kind = left ? 11 : 10;
    e.mouse.left = left;
    e.mouse.x = x;
    e.mouse.y = y;
    return e;
}

TEST(WidgetSets, MouseDispatch) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(start_fake() == 0);
        // The IMG (10 to 60) lies inside the BUTTON (0 to 100), the CHECKBOX and the first radio
        // button lie outside both, and the unplaced radio buttons are only there for their groups.
        SYS_List_p set =
            wdgLoad(0,
                    "<WINDOW WIDTH=\"200\" HEIGHT=\"200\"/>"
                    "<IMG ID=\"2\" X=\"10\" Y=\"10\" WIDTH=\"50\" HEIGHT=\"50\"/>"
                    "<BUTTON ID=\"3\" X=\"0\" Y=\"0\" WIDTH=\"100\" HEIGHT=\"100\" TITLE=\"b\"/>"
                    "<CHECKBOX ID=\"4\" X=\"100\" Y=\"100\" WIDTH=\"20\" HEIGHT=\"20\"/>"
                    "<RADIOBUTTON ID=\"5\" GID=\"1\" X=\"100\" Y=\"150\" WIDTH=\"20\" HEIGHT=\"20\"/>"
                    "<RADIOBUTTON ID=\"6\" GID=\"2\" VALUE=\"1\"/>"
                    "<RADIOBUTTON ID=\"7\" GID=\"1\" VALUE=\"1\"/>"
                    "<RADIOBUTTON ID=\"8\" GID=\"1\" VALUE=\"1\"/>");
        auto w = widgets(set);
        CHILD_CHECK(w.size() == 8);
        // Of the pre-selected radio buttons of group 1 the last one wins.
        CHILD_CHECK(w[5]->value_int == 1 && w[6]->value_int == 0 && w[7]->value_int == 1);
        // The WINDOW takes the callback too; with no ID it logs as 0, first in the list.
        CHILD_CHECK(wdgSetCallbackAll(set, record) == 0);
        wm_window_t* window = w[0]->window;
        // Not shown: only the WINDOW hears it.
        wm_event_t e = mouse(window, 20, 20, 1);
        wdgWindowEvent(&e);
        CHILD_CHECK(calls == 1 && call_log == "0:1@20,20 ");
        // Visibility is set by hand so that no drawing or swap is needed.
        for (widget_item_t* it : w) it->visible = 1;
        // The IMG rewrites the position it hit; the BUTTON then tests the rewritten one.
        call_log.clear();
        // The point 20,20 is inside both IMG and BUTTON. Calls follow list order, and the IMG
        // changes the point to 9,9.
        e = mouse(window, 20, 20, 1);
        wdgWindowEvent(&e);
        CHILD_CHECK(call_log == "0:1@20,20 2:1@9,9 3:1@9,9 ");
        // w[2] is the BUTTON, marked pressed and under the mouse by the press.
        CHILD_CHECK(w[2]->pressed == 1 && w[2]->mouse_over == 1);
        // Edges do not hit.
        call_log.clear();
        e = mouse(window, 10, 30, 0);
        wdgWindowEvent(&e);
        // x 10 is the IMG's left edge, so only the BUTTON hears 10,30, unchanged.
        CHILD_CHECK(call_log == "0:1@10,30 3:1@10,30 " && w[1]->mouse_over == 0);
        // Disabled widgets take no mouse events.
        CHILD_CHECK(wdgDisable(w[2]) == 0);
        call_log.clear();
        // 50,80 is below the IMG's bottom at 60, so only the disabled BUTTON contains it, and only
        // the WINDOW is called.
        e = mouse(window, 50, 80, 1);
        wdgWindowEvent(&e);
        CHILD_CHECK(call_log == "0:1@50,80 ");
        // A press and two moves with the button held toggle three times; the release does not.
        for (int32_t left : {1, 1, 1, 0}) {
            e = mouse(window, 110, 110, left);
            wdgWindowEvent(&e);
        }
        // The value runs 0, 1, 0, 1 over the three toggles.
        CHILD_CHECK(w[3]->value_int == 1);
        // A click on a radio button unchecks its group only.
        e = mouse(window, 110, 160, 1);
        wdgWindowEvent(&e);
        // ID 5 becomes 1, ID 8 of group 1 drops to 0, and ID 6 of group 2 stays 1.
        CHILD_CHECK(w[4]->value_int == 1 && w[7]->value_int == 0 && w[5]->value_int == 1);
        CHILD_CHECK(wdgUnload(set) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(WidgetSets, GroupsAndSizes) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(start_fake() == 0);
        SYS_List_p set = wdgLoad(0,
                                 "<WINDOW/>"
                                 "<FRAME ID=\"1\" WIDTH=\"50\" ASPECT=\"0.5\"/><LINE ID=\"2\"/>"
                                 "<GROUP ID=\"10\" WID=\"1\" WID=\"99\" wid=\"2\"/>"
                                 "<GROUP ID=\"11\" WID=\"10\" WID=\"3\"/><LINE ID=\"3\"/>"
                                 "<GROUP ID=\"12\" WID=\"12\"/>");
        auto w = widgets(set);
        // Repeated WID attributes append in order, the lower-case one included, and the absent 99
        // stays a member.
        CHILD_CHECK(w.size() == 7 && w[3]->member_count == 3 && w[3]->members[1] == 99);
        // Each member found is disabled; 99 matches nothing.
        CHILD_CHECK(wdgDisable(w[3]) == 0 && w[1]->disabled == 1 && w[2]->disabled == 1);
        CHILD_CHECK(wdgEnable(w[3]) == 0 && w[1]->disabled == 0);
        // A nested group takes the event and the outer group's other members stay as they are.
        CHILD_CHECK(wdgDisable(w[4]) == 0 && w[1]->disabled == 1 && w[5]->disabled == 0);
        // A group naming itself stops after a bounded number of rounds.
        CHILD_CHECK(wdgHide(w[6]) == 0);
        // Showing sizes the FRAME by ASPECT: 50 wide times 0.5 gives a height of 25.
        CHILD_CHECK(wdgShow(w[1]) == 0 && w[1]->height == 25);
        CHILD_CHECK(wdgUnload(set) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
