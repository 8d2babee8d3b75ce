// gtest comes first: Xlib defines macros (None, Bool) that its templates use as names.
#include <gtest/gtest.h>

#include "framework/platform/x11_events.h"

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace {

// Hand-made key events carry the keysym in keycode and the typed character in state.
void lookup_from_fields(const XKeyEvent* e, uint32_t* keysym, int32_t* character) {
    *keysym = e->keycode;
    *character = static_cast<int32_t>(e->state);
}

// The atom numbers only need to differ from each other and match what WindowEvents puts in the
// close message's message_type and data.l[0].
constexpr Atom kProtocols = 100, kDelete = 101;

// gtest builds a new fixture for each test, so window, mods and the pointer state start zeroed in
// each one, but within a test they carry over from call to call.
class Translate : public ::testing::Test {
protected:
    plat_window_state_t window{};
    plat_mod_state_t mods{};
    plat_translate_ctx_t ctx{kProtocols, kDelete, lookup_from_fields};
    wm_event_t out{};

    // Every event goes through the fixture's own window, mods and ctx, so a step sees what the
    // steps before it left behind: held modifiers, the last pointer position, the window's
    // geometry.
    bool run(const XEvent& e) { return plat_x11_translate(&e, &window, &mods, &ctx, &out); }

    // The keysym goes in keycode and the character in state, the two fields lookup_from_fields
    // reads back, so no server or keymap is needed.
    bool key(bool press, uint32_t keysym, uint32_t character = 0) {
        XEvent e{};
        e.type = press ? KeyPress : KeyRelease;
        e.xkey.keycode = keysym;
        e.xkey.state = character;
        return run(e);
    }

    // Position defaults to (5, 6); the button tests check only action and the five held flags,
    // never the position.
    bool button(bool press, unsigned int b, int x = 5, int y = 6) {
        XEvent e{};
        e.type = press ? ButtonPress : ButtonRelease;
        e.xbutton.button = b;
        e.xbutton.x = x;
        e.xbutton.y = y;
        return run(e);
    }

    bool motion(int x, int y) {
        XEvent e{};
        e.type = MotionNotify;
        e.xmotion.x = x;
        e.xmotion.y = y;
        return run(e);
    }

    bool configure(int x, int y, int w, int h) {
        XEvent e{};
        e.type = ConfigureNotify;
        e.xconfigure.x = x;
        e.xconfigure.y = y;
        e.xconfigure.width = w;
        e.xconfigure.height = h;
        return run(e);
    }
};

// Keysyms the map does not cover are expected to give code 0, and some pairs share a code: Insert
// and Help both give 31, KP_Decimal and KP_Separator both give 102.
TEST_F(Translate, KeysThroughTheKeyMap) {
    struct Case {
        uint32_t keysym;
        int32_t code;
    } cases[] = {
        {XK_a, 60},     {XK_q, 39},      {XK_m, 83},       {XK_1, 18},      {XK_0, 27},       {XK_Escape, 1},
        {XK_F7, 8},     {XK_F8, 9},      {XK_F13, 14},     {XK_F14, 0},     {XK_period, 0},   {XK_grave, 0},
        {XK_slash, 0},  {XK_less, 0},    {XK_Insert, 31},  {XK_Help, 31},   {XK_Return, 51},  {XK_space, 95},
        {XK_Up, 88},    {XK_Left, 98},   {XK_KP_Enter, 92}, {XK_KP_Home, 55}, {XK_KP_Decimal, 102},
        {XK_KP_Separator, 102}, {XK_Num_Lock, 34}, {XK_ISO_Left_Tab, 38}, {XK_Menu, 105},
    };
    // A failure prints the keysym in hex, the form keysym.h lists them in.
    for (const Case& c : cases) EXPECT_EQ(plat_keysym_to_code(c.keysym), c.code) << std::hex << c.keysym;

    ASSERT_TRUE(key(true, XK_a, 'a'));
    EXPECT_EQ(out.type, WM_EVENT_KEY);
    EXPECT_EQ(out.key.action, 6);
    EXPECT_EQ(out.key.code, 60);
    EXPECT_EQ(out.key.character, 'a');
    // A repeat arrives as a second KeyPress with no release between, and it is still reported with
    // the press action 6.
    ASSERT_TRUE(key(true, XK_a, 'a'));  // a repeat is another press
    EXPECT_EQ(out.key.action, 6);
    ASSERT_TRUE(key(false, XK_a, 'a'));
    EXPECT_EQ(out.key.action, 7);
}

// Steps run in order on the same mods. Left and right Shift share code 106, so only the first
// press and the last release of the pair give an event. Caps Lock gives action 6 on its first
// press and 7 on its second, and its releases give nothing.
TEST_F(Translate, ModifierRule) {
    struct Step {
        bool press;
        uint32_t keysym;
        bool event;
        int32_t action, code;
    } steps[] = {
        {true, XK_Shift_L, true, 6, 106},   {true, XK_Shift_R, false, 0, 0},  // already held
        {false, XK_Shift_L, false, 0, 0},   {false, XK_Shift_R, true, 7, 106},
        {true, XK_Control_R, true, 6, 107}, {false, XK_Control_R, true, 7, 107},
        {true, XK_Super_L, true, 6, 108},   {false, XK_Super_L, true, 7, 108},
        {true, XK_Alt_L, true, 6, 109},     {false, XK_Alt_L, true, 7, 109},
        {true, XK_Caps_Lock, true, 6, 59},  {false, XK_Caps_Lock, false, 0, 0},  // caps lock toggles on press
        {true, XK_Caps_Lock, true, 7, 59},  {false, XK_Caps_Lock, false, 0, 0},
    };
    // i only labels the failing step in messages.
    int i = 0;
    for (const Step& s : steps) {
        bool got = key(s.press, s.keysym);
        EXPECT_EQ(got, s.event) << "step " << i;
        if (got) {
            EXPECT_EQ(out.key.action, s.action) << "step " << i;
            EXPECT_EQ(out.key.code, s.code) << "step " << i;
            // Modifier events never carry a character, even though state is 0 here and would give
            // one.
            EXPECT_EQ(out.key.character, 0);
        }
        i++;
    }
    wm_key_t k{};
    // plat_modifier_event compares an old and a new mask and fills at most one key. A change that
    // sets two bits at once is expected to give action 6 with code 0.
    ASSERT_EQ(plat_modifier_event(0, 0x300, &k), 1);  // shift and command in one change
    EXPECT_EQ(k.action, 6);
    EXPECT_EQ(k.code, 0);
    // Clearing one of the two bits is expected to give action 7 with code 106.
    ASSERT_EQ(plat_modifier_event(0x300, 0x100, &k), 1);
    EXPECT_EQ(k.action, 7);
    EXPECT_EQ(k.code, 106);
    // An unchanged mask gives no event and returns 0.
    EXPECT_EQ(plat_modifier_event(0x100, 0x100, &k), 0);
}

// Buttons 1, 3 and 2 give actions 1, 2 and 3 on press and 4, 5 and 6 on release. Buttons 4 and 5
// give a wheel event on press only. Buttons 6 and 7 give nothing, and 8 gives an event with
// nothing held.
TEST_F(Translate, ButtonsAndWheel) {
    struct Step {
        bool press;
        unsigned int button;
        bool event;
        int32_t action, left, right, middle, up, down;
    } steps[] = {
        {true, 1, true, 1, 1, 0, 0, 0, 0},  {false, 1, true, 4, 0, 0, 0, 0, 0},
        {true, 3, true, 2, 0, 1, 0, 0, 0},  {false, 3, true, 5, 0, 0, 0, 0, 0},
        {true, 2, true, 3, 0, 0, 1, 0, 0},  {false, 2, true, 6, 0, 0, 0, 0, 0},
        {true, 4, true, 0, 0, 0, 0, 1, 0},  {false, 4, false, 0, 0, 0, 0, 0, 0},
        {true, 5, true, 0, 0, 0, 0, 0, 1},  {false, 5, false, 0, 0, 0, 0, 0, 0},
        {true, 6, false, 0, 0, 0, 0, 0, 0}, {true, 7, false, 0, 0, 0, 0, 0, 0},
        {true, 8, true, 0, 0, 0, 0, 0, 0},
    };
    int i = 0;
    for (const Step& s : steps) {
        bool got = button(s.press, s.button);
        EXPECT_EQ(got, s.event) << "step " << i;
        if (got) {
            EXPECT_EQ(out.type, WM_EVENT_MOUSE);
            EXPECT_EQ(out.mouse.kind, 11);
            EXPECT_EQ(out.mouse.action, s.action) << "step " << i;
            // The five flags are compared as one vector, so a failure shows all of them together.
            EXPECT_EQ(std::vector<int>({out.mouse.left, out.mouse.right, out.mouse.middle, out.mouse.wheel_up,
                                        out.mouse.wheel_down}),
                      std::vector<int>({s.left, s.right, s.middle, s.up, s.down}))
                << "step " << i;
        }
        i++;
    }
}

TEST_F(Translate, MotionCrossingAndTheResetRule) {
    // The first motion is expected to have kind 10. Its deltas are not checked, since no earlier
    // position exists.
    ASSERT_TRUE(motion(10, 20));
    EXPECT_EQ(out.mouse.kind, 10);
    ASSERT_TRUE(motion(13, 16));
    // Deltas come from the previous motion: 13 − 10 = 3 and 16 − 20 = −4.
    EXPECT_EQ(out.mouse.dx, 3);
    EXPECT_EQ(out.mouse.dy, -4);

    XEvent e{};
    e.type = EnterNotify;
    e.xcrossing.mode = NotifyNormal;
    ASSERT_TRUE(run(e));
    EXPECT_EQ(out.mouse.kind, 8);
    e.type = LeaveNotify;
    ASSERT_TRUE(run(e));
    EXPECT_EQ(out.mouse.kind, 9);
    // Crossings made by a grab are dropped, and only NotifyNormal ones are reported.
    e.xcrossing.mode = NotifyGrab;
    EXPECT_FALSE(run(e));

    // The last four fields are the window's 100, 100, 640, 480. The configure below with the same
    // numbers must count as no change.
    window = plat_window_state_t{0, 0, 0, 0, 0, 0, 100, 100, 640, 480};
    // The left button is held here, before the window changes.
    ASSERT_TRUE(button(true, 1));
    EXPECT_FALSE(configure(100, 100, 640, 480));  // nothing changed
    // A changed position and size give a window event with code 12 and update the window state, as
    // the width check shows.
    ASSERT_TRUE(configure(120, 100, 800, 600));
    EXPECT_EQ(out.type, WM_EVENT_WINDOW);
    EXPECT_EQ(out.conf.code, 12);
    EXPECT_EQ(std::vector<int>({out.conf.x, out.conf.y, out.conf.width, out.conf.height}),
              std::vector<int>({120, 100, 800, 600}));
    EXPECT_EQ(window.width, 800);
    // The first mouse event afterwards holds nothing; a click after it counts.
    ASSERT_TRUE(motion(1, 1));
    // The press from before the configure no longer counts as held.
    EXPECT_EQ(out.mouse.left, 0);
    // A second change, of position only, comes before the new press. The click after it is
    // expected to be held again.
    ASSERT_TRUE(configure(0, 0, 800, 600));
    ASSERT_TRUE(button(true, 1));
    EXPECT_EQ(out.mouse.action, 1);
    EXPECT_EQ(out.mouse.left, 1);
}

TEST_F(Translate, WindowEvents) {
    // This geometry is what each Expose event is expected to report.
    window = plat_window_state_t{0, 0, 0, 0, 0, 0, 5, 6, 70, 80};
    struct Case {
        int type;
        int detail_or_count;
        bool event;
        int32_t kind, code;
    } cases[] = {
        {Expose, 0, true, WM_EVENT_REDRAW, 0},   {Expose, 2, false, 0, 0},
        {MapNotify, 0, true, WM_EVENT_WINDOW, 1}, {UnmapNotify, 0, true, WM_EVENT_WINDOW, 2},
        {FocusIn, NotifyNonlinear, true, WM_EVENT_WINDOW, 3}, {FocusOut, NotifyAncestor, true, WM_EVENT_WINDOW, 4},
        {FocusIn, NotifyPointer, false, 0, 0},   {FocusOut, NotifyInferior, false, 0, 0},
        {PropertyNotify, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        XEvent e{};
        e.type = c.type;
        // Only an Expose with count 0 gives a redraw. The one with count 2, with more exposures
        // still to come, gives none.
        if (c.type == Expose) e.xexpose.count = c.detail_or_count;
        // Focus changes with detail NotifyPointer or NotifyInferior are dropped; NotifyNonlinear
        // and NotifyAncestor ones are reported as codes 3 and 4.
        if (c.type == FocusIn || c.type == FocusOut) e.xfocus.detail = c.detail_or_count;
        bool got = run(e);
        EXPECT_EQ(got, c.event) << c.type;
        if (!got) continue;
        EXPECT_EQ(out.type, c.kind);
        EXPECT_EQ(out.conf.code, c.code);
        if (c.type == Expose) {
            EXPECT_EQ(std::vector<int>({out.conf.x, out.conf.y, out.conf.width, out.conf.height}),
                      std::vector<int>({5, 6, 70, 80}));
        }
    }
    // A close request is a 32-bit ClientMessage of the protocols atom whose first long is the
    // delete atom.
    XEvent close{};
    close.type = ClientMessage;
    close.xclient.message_type = kProtocols;
    close.xclient.format = 32;
    close.xclient.data.l[0] = kDelete;
    ASSERT_TRUE(run(close));
    EXPECT_EQ(out.conf.code, 5);
    // Any other protocol in data.l[0] gives no event.
    close.xclient.data.l[0] = kDelete + 1;
    EXPECT_FALSE(run(close));
}

}  // namespace
