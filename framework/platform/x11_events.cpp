/*
 * Turns raw X events into the framework's wm_event_t, with a true return meaning the output holds
 * an event to deliver. plat_x11_translate clears the output and sends key events to translate_key
 * and pointer and crossing events to translate_mouse; it handles expose, map, focus, configure and
 * close requests itself. Modifier state persists in plat_mod_state_t between calls: one bit per
 * held modifier key, plus a word combining them with caps lock. A change in that word becomes one
 * key event through plat_modifier_event. Per-window state keeps the bounds, the held buttons and
 * the last pointer position, so later events are measured against earlier ones.
 */
#include "framework/platform/x11_events.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// Several keysyms may share a code, e.g. XK_Insert and XK_Help both give 31.
struct KeyMapEntry {
    uint32_t keysym;
    int32_t code;
};

// The framework's key map by keysym; the keys the map leaves at 0 are not listed.
constexpr KeyMapEntry kKeyMap[] = {
    {XK_Escape, 1},     {XK_F1, 2},          {XK_F2, 3},          {XK_F3, 4},          {XK_F4, 5},
    {XK_F5, 6},         {XK_F6, 7},          {XK_F7, 8},          {XK_F8, 9},          {XK_F9, 10},
    {XK_F10, 11},       {XK_F11, 12},        {XK_F12, 13},        {XK_F13, 14},        {XK_1, 18},
    {XK_2, 19},         {XK_3, 20},          {XK_4, 21},          {XK_5, 22},          {XK_6, 23},
    {XK_7, 24},         {XK_8, 25},          {XK_9, 26},          {XK_0, 27},          {XK_minus, 28},
    {XK_equal, 29},     {XK_BackSpace, 30},  {XK_Insert, 31},     {XK_Help, 31},       {XK_Home, 32},
    {XK_Prior, 33},     {XK_Num_Lock, 34},   {XK_Clear, 34},      {XK_KP_Divide, 35},  {XK_KP_Multiply, 36},
    {XK_KP_Subtract, 37}, {XK_Tab, 38},      {XK_ISO_Left_Tab, 38}, {XK_q, 39},        {XK_w, 40},
    {XK_e, 41},         {XK_r, 42},          {XK_t, 43},          {XK_y, 44},          {XK_u, 45},
    {XK_i, 46},         {XK_o, 47},          {XK_p, 48},          {XK_bracketleft, 49}, {XK_bracketright, 50},
    {XK_Return, 51},    {XK_Delete, 52},     {XK_End, 53},        {XK_Next, 54},       {XK_KP_7, 55},
    {XK_KP_Home, 55},   {XK_KP_8, 56},       {XK_KP_Up, 56},      {XK_KP_9, 57},       {XK_KP_Prior, 57},
    {XK_KP_Add, 58},    {XK_a, 60},          {XK_s, 61},          {XK_d, 62},          {XK_f, 63},
    {XK_g, 64},         {XK_h, 65},          {XK_j, 66},          {XK_k, 67},          {XK_l, 68},
    {XK_semicolon, 69}, {XK_apostrophe, 70}, {XK_KP_4, 72},       {XK_KP_Left, 72},    {XK_KP_5, 73},
    {XK_KP_Begin, 73},  {XK_KP_6, 74},       {XK_KP_Right, 74},   {XK_backslash, 76},  {XK_z, 77},
    {XK_x, 78},         {XK_c, 79},          {XK_v, 80},          {XK_b, 81},          {XK_n, 82},
    {XK_m, 83},         {XK_comma, 84},      {XK_Up, 88},         {XK_KP_1, 89},       {XK_KP_End, 89},
    {XK_KP_2, 90},      {XK_KP_Down, 90},    {XK_KP_3, 91},       {XK_KP_Next, 91},    {XK_KP_Enter, 92},
    {XK_space, 95},     {XK_Left, 98},       {XK_Down, 99},       {XK_Right, 100},     {XK_KP_0, 101},
    {XK_KP_Insert, 101}, {XK_KP_Decimal, 102}, {XK_KP_Delete, 102}, {XK_KP_Separator, 102}, {XK_Menu, 105},
};

// The left and right keys have separate key_bits, so each side is tracked on its own, but they
// share a word_bit, so the modifier stays set while either side is held.
struct ModifierKey {
    uint32_t keysym;
    uint32_t key_bit;  // bit in plat_mod_state_t::keys_down
    uint32_t word_bit;
};

// Each is a distinct single bit, so when two words differ by one modifier their difference is
// exactly that bit, which plat_modifier_event switches on.
constexpr uint32_t kShift = 0x200, kControl = 0x1000, kCommand = 0x100, kOption = 0x800, kCapsLock = 0x400;

constexpr ModifierKey kModifiers[] = {
    {XK_Shift_L, 1u << 0, kShift},    {XK_Shift_R, 1u << 1, kShift},    {XK_Control_L, 1u << 2, kControl},
    {XK_Control_R, 1u << 3, kControl}, {XK_Super_L, 1u << 4, kCommand}, {XK_Super_R, 1u << 5, kCommand},
    {XK_Meta_L, 1u << 6, kCommand},   {XK_Meta_R, 1u << 7, kCommand},   {XK_Alt_L, 1u << 8, kOption},
    {XK_Alt_R, 1u << 9, kOption},
};

// Rebuilds the word from scratch rather than toggling it, so releasing Shift_L while Shift_R is
// held still leaves kShift set.
uint32_t word_of(uint32_t keys_down, uint32_t caps) {
    uint32_t word = caps;
    for (const ModifierKey& m : kModifiers)
        if (keys_down & m.key_bit) word |= m.word_bit;
    return word;
}

// The new modifier state is worked out in locals and written to mods only for a modifier key;
// other keys leave mods untouched.
bool translate_key(const XKeyEvent& e, plat_mod_state_t* mods, const plat_translate_ctx_t* ctx, wm_event_t* out) {
    uint32_t keysym = 0;
    int32_t character = 0;
    ctx->key_lookup(&e, &keysym, &character);
    bool press = e.type == KeyPress;
    uint32_t caps = mods->word & kCapsLock;
    uint32_t keys_down = mods->keys_down;
    bool modifier = false;
    // Caps lock flips only on press. Its release still counts as a modifier, but it leaves the
    // word unchanged and so produces no event.
    if (keysym == XK_Caps_Lock) {
        modifier = true;
        if (press) caps ^= kCapsLock;
    }
    for (const ModifierKey& m : kModifiers) {
        if (m.keysym != keysym) continue;
        modifier = true;
        keys_down = press ? (keys_down | m.key_bit) : (keys_down & ~m.key_bit);
    }
    // Returns false when the word is unchanged, e.g. pressing Shift_R while Shift_L is down:
    // keys_down gains a bit but kShift was already set.
    if (modifier) {
        uint32_t word = word_of(keys_down, caps);
        uint32_t old = mods->word;
        mods->keys_down = keys_down;
        mods->word = word;
        out->type = WM_EVENT_KEY;
        return plat_modifier_event(old, word, &out->key) != 0;
    }
    // An unlisted keysym still yields an event, with code 0 and whatever character the lookup
    // gave.
    out->type = WM_EVENT_KEY;
    out->key.action = press ? 6 : 7;
    out->key.code = plat_keysym_to_code(keysym);
    out->key.character = character;
    return true;
}

// The held flags start from zero after a bounds change; the click that follows still counts.
bool translate_mouse(const XEvent* event, plat_window_state_t* w, wm_event_t* out) {
    // The flags are cleared before this event's own button is applied, so a press right after a
    // bounds change still records its flag.
    if (w->reset_buttons) {
        w->left = w->right = w->middle = 0;
        w->reset_buttons = 0;
    }
    wm_mouse_t& m = out->mouse;
    switch (event->type) {
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent& b = event->xbutton;
        bool press = event->type == ButtonPress;
        m.kind = 11;
        m.x = b.x;
        m.y = b.y;
        if (b.button == Button1) {
            w->left = press ? 1 : 0;
            m.action = press ? 1 : 4;
        } else if (b.button == Button3) {
            w->right = press ? 1 : 0;
            m.action = press ? 2 : 5;
        } else if (b.button == Button2) {
            w->middle = press ? 1 : 0;
            m.action = press ? 3 : 6;
        } else if (b.button == Button4 || b.button == Button5) {
            if (!press) return false;  // a wheel step is one press; its release means nothing
            (b.button == Button4 ? m.wheel_up : m.wheel_down) = 1;
        } else if (b.button == 6 || b.button == 7) {
            return false;  // horizontal wheel: no framework meaning
        }
        break;
    }
    case MotionNotify:
        m.kind = 10;
        m.x = event->xmotion.x;
        m.y = event->xmotion.y;
        break;
    case EnterNotify:
    case LeaveNotify:
        // Crossings caused by grabs and ungrabs are dropped, so only ordinary pointer entry and
        // exit are reported.
        if (event->xcrossing.mode != NotifyNormal) return false;
        m.kind = event->type == EnterNotify ? 8 : 9;
        m.x = event->xcrossing.x;
        m.y = event->xcrossing.y;
        break;
    }
    out->type = WM_EVENT_MOUSE;
    // Deltas are taken from the last position of any mouse event, crossings included. For example,
    // a last position of (10,20) and motion to (13,18) give dx 3, dy -2.
    m.dx = m.x - w->last_x;
    m.dy = m.y - w->last_y;
    w->last_x = m.x;
    w->last_y = m.y;
    m.left = w->left;
    m.right = w->right;
    m.middle = w->middle;
    return true;
}

void window_event(wm_event_t* out, int32_t code) {
    out->type = WM_EVENT_WINDOW;
    out->conf.code = code;
}

// Copies the stored bounds, which ConfigureNotify keeps current, not values from the event.
void copy_bounds(const plat_window_state_t* w, wm_conf_t* conf) {
    conf->x = w->x;
    conf->y = w->y;
    conf->width = w->width;
    conf->height = w->height;
}

}  // namespace

// Linear scan where the first match wins; a keysym not in the map gives 0.
int32_t plat_keysym_to_code(uint32_t keysym) {
    for (const KeyMapEntry& k : kKeyMap)
        if (k.keysym == keysym) return k.code;
    return 0;
}

// Direction comes from comparing the words numerically. For example, old kShift (0x200) and new
// kShift|kControl (0x1200) give action 6 and a difference of 0x1000, so code 107. If one modifier
// is added while another is removed, the difference matches no case and the code is 0.
int32_t plat_modifier_event(uint32_t old_word, uint32_t new_word, wm_key_t* out) {
    if (old_word == new_word) return 0;
    *out = wm_key_t{};
    out->action = new_word > old_word ? 6 : 7;
    switch (new_word > old_word ? new_word - old_word : old_word - new_word) {
    case kCommand: out->code = 108; break;
    case kShift: out->code = 106; break;
    case kCapsLock: out->code = 59; break;
    case kOption: out->code = 109; break;
    case kControl: out->code = 107; break;
    default: out->code = 0; break;  // several modifiers at once
    }
    return 1;
}

bool plat_x11_translate(const XEvent* event, plat_window_state_t* w, plat_mod_state_t* mods,
                        const plat_translate_ctx_t* ctx, wm_event_t* out) {
    *out = wm_event_t{};
    out->type = WM_EVENT_NONE;
    switch (event->type) {
    case KeyPress:
    case KeyRelease:
        return translate_key(event->xkey, mods, ctx, out);
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case EnterNotify:
    case LeaveNotify:
        return translate_mouse(event, w, out);
    case Expose:
        // Only the last Expose of a series (count 0) asks for a redraw, so one burst of damage
        // gives one redraw.
        if (event->xexpose.count != 0) return false;
        out->type = WM_EVENT_REDRAW;
        copy_bounds(w, &out->conf);
        return true;
    case MapNotify:
        window_event(out, 1);
        return true;
    case UnmapNotify:
        window_event(out, 2);
        return true;
    case FocusIn:
    case FocusOut:
        // Focus changes that involve only the pointer or a child window are ignored.
        if (event->xfocus.detail == NotifyPointer || event->xfocus.detail == NotifyInferior) return false;
        window_event(out, event->type == FocusIn ? 3 : 4);
        return true;
    case ConfigureNotify: {
        // The caller gives x and y in root coordinates.
        const XConfigureEvent& c = event->xconfigure;
        // A ConfigureNotify with unchanged bounds, such as a stacking change, produces no event.
        if (c.x == w->x && c.y == w->y && c.width == w->width && c.height == w->height) return false;
        w->x = c.x;
        w->y = c.y;
        w->width = c.width;
        w->height = c.height;
        // Read and cleared by translate_mouse on the next mouse event.
        w->reset_buttons = 1;
        window_event(out, 12);
        copy_bounds(w, &out->conf);
        return true;
    }
    case ClientMessage:
        // Only a format-32 wm_protocols message whose first datum is wm_delete_window counts as a
        // close request; other client messages are dropped.
        if (event->xclient.message_type != ctx->wm_protocols || event->xclient.format != 32 ||
            static_cast<Atom>(event->xclient.data.l[0]) != ctx->wm_delete_window)
            return false;
        window_event(out, 5);
        return true;
    default:
        return false;
    }
}

void plat_x11_key_lookup(const XKeyEvent* event, uint32_t* keysym, int32_t* character) {
    // The lookups take a non-const event, so they work on a local copy. Index 0 gives the
    // unshifted keysym, so Shift+1 still maps through XK_1.
    XKeyEvent copy = *event;
    *keysym = static_cast<uint32_t>(XLookupKeysym(&copy, 0));
    char text[8] = {};
    KeySym typed = 0;
    int n = XLookupString(&copy, text, sizeof text, &typed, nullptr);
    *character = 0;
    if (n == 1) {
        *character = static_cast<unsigned char>(text[0]);  // Latin-1 is the first 256 code points
    } else if (typed >= 0x1000000 && typed <= 0x110FFFF) {
        uint32_t cp = static_cast<uint32_t>(typed - 0x1000000);
        if (cp < 0x10000) {
            *character = static_cast<int32_t>(cp);
        } else {
            // Code points above the BMP are packed as a UTF-16 surrogate pair, high unit in the
            // low 16 bits. For example, U+1F600 gives cp 0xF600, high 0xD83D, low 0xDE00, and a
            // character of 0xDE00D83D.
            cp -= 0x10000;
            uint32_t high = 0xD800 + (cp >> 10), low = 0xDC00 + (cp & 0x3FF);
            *character = static_cast<int32_t>(high | (low << 16));
        }
    }
}
