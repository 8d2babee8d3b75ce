/*
 * Keeps the list of window records and turns each record into a platform window with an OpenGL
 * context on its first wmShowWindow. Until then, wmParam only stores properties in the record;
 * first_show and wmShowWindow apply them once the window exists. Later wmParam calls apply each
 * change to the live window at once. Titles are held as ISO 8859-2 and handed to the platform as
 * UTF-8. A window record stays in window_list from wmCreateWindow until wmDestroyWindow frees it.
 */
#include "framework/graphics/WM.h"

#include <cstring>
#include <string>

#include "framework/core/charset.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/graphics/agl.h"
#include "framework/graphics/dm.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/wm_internal.h"
#include "framework/platform/platform.h"

namespace {

constexpr uint32_t kAttributesResizable = 0x1200001F;
constexpr uint32_t kAttributesFixed = 0x02000009;
constexpr uint32_t kAttributesNoTitleBar = 0x200;

// Newest window first; wm_find_window searches it in that order.
SYS_List_p window_list = nullptr;
int32_t menu_token;  // stands for the standard window menu, made once per window

plat_rect_t rect_of(const wm_window_t* w) { return plat_rect_t{w->x, w->y, w->width, w->height}; }

// ISO 8859-2 text to UTF-8 through the framework's code tables.
std::string latin2_to_utf8(const char* text) {
    // Empty text or a failed conversion yields an empty string. Each source byte becomes one
    // two-byte UCS-2 unit, so twice the length is enough room.
    std::string out;
    int32_t length = static_cast<int32_t>(std::strlen(text));
    std::string ucs2(static_cast<size_t>(length) * 2, '\0');
    int32_t size = 0;
    if (length == 0 || SYS_CharsetConvert(SYS_CHARSET_ISO8859_2, SYS_CHARSET_UCS2,
                                          reinterpret_cast<const uint8_t*>(text), length,
                                          reinterpret_cast<uint8_t*>(ucs2.data()), &size) != 0)
        return out;
    for (int32_t i = 0; i + 1 < size; i += 2) {
        // Units are read high byte first. For example, 0xE9 becomes the two bytes 0xC3 0xA9; 0x41
        // stays the single byte 'A'.
        uint32_t c = (static_cast<uint8_t>(ucs2[i]) << 8) | static_cast<uint8_t>(ucs2[i + 1]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void apply_title(wm_window_t* w) {
    if (!w->title) {
        plat_set_title_utf8(w->system_window, nullptr);
        return;
    }
    plat_set_title_utf8(w->system_window, latin2_to_utf8(w->title).c_str());
}

void apply_fullscreen(wm_window_t* w) {
    plat_rect_t rect = rect_of(w);
    plat_set_fullscreen(w->system_window, w->fullscreen ? 1 : 0, &rect);
    plat_make_current(w->system_window, w->context);
}

void apply_resizable(wm_window_t* w, int32_t on) {
    // The flag always follows the request, but attributes and platform state only change as
    // described below.
    w->resizable = on ? 1 : 0;
    uint32_t set = on ? kAttributesResizable : kAttributesFixed;
    // Before the first show, the attribute set is replaced outright, so turning it off then really
    // takes effect.
    if (!w->system_window) {
        w->attributes = set;
        return;
    }
    // Attributes are only added: a window keeps its resize controls once it has them.
    w->attributes |= set;
    // Turning it off on a live window only clears the flag; the platform window stays resizable.
    if (on) plat_set_resizable(w->system_window, 1);
}

void apply_borderless(wm_window_t* w) {
    if (w->borderless) {
        // The title-bar and resizable attributes are swapped in one expression, so exactly one of
        // the two sets is applied.
        w->attributes = (w->attributes | kAttributesNoTitleBar) & ~kAttributesResizable;
    } else {
        w->attributes = (w->attributes | kAttributesResizable) & ~kAttributesNoTitleBar;
    }
    plat_set_borderless(w->system_window, w->borderless);
    // A full-screen window keeps the bounds full screen gave it, which may be larger than the record's.
    plat_rect_t exact = rect_of(w);
    // When full screen and the platform returns the window's global bounds, those bounds are
    // re-applied instead of the record's. If reading them fails, the relayout below is skipped.
    if (w->fullscreen && plat_get_global_bounds(w->system_window, &exact) != 0) return;
    // Set twice, one pixel taller first, so that the frame is laid out again.
    plat_rect_t taller{exact.x, exact.y, exact.width, exact.height + 1};
    plat_set_bounds(w->system_window, &taller);
    plat_set_bounds(w->system_window, &exact);
}

void apply_swap_interval(wm_window_t* w, int32_t interval) {
    // The context is made current first so that the interval lands on this window's context.
    plat_make_current(w->system_window, w->context);
    plat_set_swap_interval(w->system_window, interval);
}

// Undoes a first show that could not finish, so the record is as never shown.
int32_t fail_first_show(wm_window_t* w, plat_context_t* context) {
    if (context) plat_destroy_context(context);
    plat_destroy_window(w->system_window);
    w->system_window = nullptr;
    w->context = nullptr;
    w->pixel_format = nullptr;
    return sys_fail(ERR_GL_MISSING);
}

int32_t first_show(wm_window_t* w) {
    // Every window points at the same shared token, so a menu is set up once per window at most.
    if (!w->window_menu) w->window_menu = &menu_token;
    if (w->borderless) {
        w->attributes = kAttributesNoTitleBar;
    } else {
        // system_window is still null here, so this replaces the attributes rather than adding to
        // them.
        apply_resizable(w, w->resizable);
    }
    plat_rect_t rect = rect_of(w);
    w->system_window = plat_create_window(&rect, w->borderless, w->resizable);
    if (!w->system_window) {
        // On this path the record keeps no platform window, and the next wmShowWindow tries again
        // from the start.
        SYS_Log(1, "[wm][%s:%d:%s()]  ! unable to create window.\n", SYS_HERE);
        return sys_fail(ERR_NO_WINDOW);
    }
    SYS_Log(1, "[wm][%s:%d:%s()]  - window handle: 0x%x\n", SYS_HERE, plat_window_handle(w->system_window));
    if (w->title) apply_title(w);
    // Every failure from here on destroys the new window. The context is destroyed too, once one
    // was made.
    if (!plat_has_pixel_format()) return fail_first_show(w, nullptr);
    plat_context_t* context = plat_create_context();
    if (!context) return fail_first_show(w, nullptr);
    if (plat_make_current(w->system_window, context) != 0) return fail_first_show(w, context);
    w->context = context;
    w->pixel_format = &menu_token;
    if (w->opacity_set) plat_set_opacity(w->system_window, w->opacity);
    // Properties stored while there was no window are applied now; the pending interval is reset
    // to -1 so it is used only once.
    if (w->swap_interval_pending >= 0) {
        plat_set_swap_interval(w->system_window, w->swap_interval_pending);
        w->swap_interval_pending = -1;
    }
    return 0;
}

bool needs_window(int32_t code) {
    // These codes read the display or set the global event wait, so wmParam accepts them with a
    // null window.
    switch (code) {
    case WM_RENDERER:
    case WM_VIDEO_MEMORY:
    case WM_SCREEN_WIDTH:
    case WM_SCREEN_HEIGHT:
    case WM_SCREEN_BITS:
    case WM_SCREEN_HZ:
    case WM_EVENT_WAIT:
        return false;
    default:
        return true;
    }
}

}  // namespace

wm_window_t* wm_find_window(plat_window_t* system_window) {
    // Linear search; returns the first record whose platform window matches, or null.
    for (SYS_List_p n = window_list; n; n = n->next) {
        auto* w = static_cast<wm_window_t*>(n->data);
        if (w->system_window == system_window) return w;
    }
    return nullptr;
}

int32_t wmInit() {
    SYS_ClearError();
    // Display manager, GL stub and GL front end start in this order; the first one that fails
    // stops the rest.
    if (dmInit() != 0) {
        SYS_Log(1, "[wm][%s:%d:%s()]  ! unable to initialize display manager.\n", SYS_HERE);
        return sys_fail(ERR_DISPLAY_MANAGER);
    }
    if (gl_stub() != 0) {
        SYS_Log(1, "[wm][%s:%d:%s()]  ! unable to initialize OpenGL.\n", SYS_HERE);
        return sys_fail(ERR_GL_MISSING);
    }
    if (glInit() != 0) {
        SYS_Log(1, "[wm][%s:%d:%s()]  ! unable to initialize OpenGL front end.\n", SYS_HERE);
        return sys_fail(ERR_GL_MISSING);
    }
    return 0;
}

int32_t wmDone() {
    SYS_ClearError();
    dmDone();
    glDone();
    return 0;
}

wm_window_t* wmCreateWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
    SYS_ClearError();
    // Only the rectangle and the pending swap interval are set here; nothing is created on the
    // platform until wmShowWindow.
    auto* w = static_cast<wm_window_t*>(SYS_MemGet(sizeof(wm_window_t), "New Window"));
    if (!w) return sys_fail_null(ERR_NO_WINDOW);
    w->x = x;
    w->y = y;
    w->width = width;
    w->height = height;
    w->swap_interval_pending = -1;
    SYS_List_p head = SYS_ListAddFirst(window_list, w);
    // If the list node cannot be added, the record is freed so that no record exists outside the
    // list.
    if (!head) {
        SYS_MEM_FREE(w);
        return sys_fail_null(ERR_NO_WINDOW);
    }
    window_list = head;
    return w;
}

intptr_t wmParam(wm_window_t* w, int32_t code, intptr_t value) {
    SYS_ClearError();
    if (!w && needs_window(code)) return sys_fail(ERR_NULL_WINDOW);
    const wm_display_t* display = dm_display();
    auto* conf = reinterpret_cast<wm_conf_t*>(value);
    switch (code) {
    case WM_RENDERER: return reinterpret_cast<intptr_t>(display->renderer);
    case WM_VIDEO_MEMORY: return display->video_memory;
    case WM_SCREEN_WIDTH: return display->width;
    case WM_SCREEN_HEIGHT: return display->height;
    case WM_SCREEN_BITS: return display->bits;
    case WM_SCREEN_HZ: return display->refresh;
    // The value is truncated to 32 bits before it becomes a double.
    case WM_EVENT_WAIT: wm_set_event_wait(static_cast<double>(static_cast<int32_t>(value))); return 0;
    case WM_CALLBACK: w->callback = reinterpret_cast<wm_callback_t>(value); return 0;
    case WM_WIDTH: return w->width;
    case WM_HEIGHT: return w->height;
    case WM_X: return w->x;
    case WM_Y: return w->y;
    case WM_SET_RECT: {
        if (!conf) return sys_fail(ERR_INVALID_ARGUMENT);
        w->x = conf->x;
        w->y = conf->y;
        w->width = conf->width;
        w->height = conf->height;
        plat_rect_t rect = rect_of(w);
        // The record is updated even without a window; first_show later builds the window from it.
        if (w->system_window) plat_set_bounds(w->system_window, &rect);
        return 0;
    }
    case WM_GET_RECT:
        // A null record is not an error here; nothing is written and 0 is returned.
        if (conf) {
            conf->x = w->x;
            conf->y = w->y;
            conf->width = w->width;
            conf->height = w->height;
        }
        return 0;
    case WM_MOVE:
        if (!conf) return sys_fail(ERR_INVALID_ARGUMENT);
        w->x = conf->x;
        w->y = conf->y;
        if (w->system_window) plat_move(w->system_window, w->x, w->y);
        return 0;
    case WM_HIDE_CURSOR:
        w->cursor_hidden = value ? 1 : 0;
        if (w->system_window) plat_set_cursor_hidden(w->system_window, w->cursor_hidden);
        return 0;
    case WM_FULLSCREEN:
        w->fullscreen = value ? 1 : 0;
        if (w->system_window) apply_fullscreen(w);
        return 0;
    case WM_TITLE:
        SYS_MEM_FREE(w->title);
        if (value) w->title = SYS_StrDup(reinterpret_cast<const char*>(value));
        if (w->system_window) apply_title(w);
        return 0;
    case WM_OPACITY:
        // The value is a percentage: 50 gives 0.5f.
        w->opacity = static_cast<float>(static_cast<int32_t>(value) * 0.01);
        // The flag lets first_show apply the opacity to a window created later.
        w->opacity_set = 1;
        if (w->system_window) plat_set_opacity(w->system_window, w->opacity);
        return 0;
    case WM_BORDERLESS:
        w->borderless = value ? 1 : 0;
        if (w->system_window) apply_borderless(w);
        return 0;
    case WM_SET_USERDATA: w->user = reinterpret_cast<void*>(value); return 0;
    case WM_GET_USERDATA: return reinterpret_cast<intptr_t>(w->user);
    case WM_RESIZABLE: apply_resizable(w, value ? 1 : 0); return 0;
    case WM_DND: w->dnd = value ? 1 : 0; return 0;
    case WM_SWAP_INTERVAL:
        // Without a context, the value waits in swap_interval_pending until first_show applies it.
        if (w->context) {
            apply_swap_interval(w, static_cast<int32_t>(value));
        } else {
            w->swap_interval_pending = static_cast<int32_t>(value);
        }
        return 0;
    // Unknown codes are ignored and return 0.
    default: return 0;
    }
}

int32_t wmShowWindow(wm_window_t* w) {
    SYS_ClearError();
    if (!w) return sys_fail(ERR_INVALID_ARGUMENT);
    // Only the first call creates the window and context. A failure leaves system_window null and
    // returns -1.
    if (!w->system_window && first_show(w) != 0) return -1;
    SYS_Log(1, "[wm][%s:%d:%s()]  ! show window (0x%x -> %d, %d %dx%d).\n", SYS_HERE,
            plat_window_handle(w->system_window), w->x, w->y, w->width, w->height);
    // Every call maps, raises and focuses the window. It also re-applies full screen, which makes
    // the context current, and the cursor state.
    plat_map_raise_focus(w->system_window);
    apply_fullscreen(w);
    plat_set_cursor_hidden(w->system_window, w->cursor_hidden);
    return 0;
}

int32_t wmHideWindow(wm_window_t* w) {
    SYS_ClearError();
    if (!w) return sys_fail(ERR_INVALID_ARGUMENT);
    // The window and its context are kept, so the next wmShowWindow only maps it again.
    if (w->system_window) plat_unmap(w->system_window);
    return 0;
}

int32_t wmDestroyWindow(wm_window_t* w) {
    SYS_ClearError();
    if (!w) return sys_fail(ERR_INVALID_ARGUMENT);
    if (w->system_window) {
        plat_unmap(w->system_window);
        // The current context is released before it is destroyed.
        plat_release_current();
        if (w->context) plat_destroy_context(w->context);
        plat_destroy_window(w->system_window);
    }
    // A record that was never shown is removed and freed too; any pointer to it is invalid
    // afterwards.
    window_list = SYS_ListRemove(window_list, w);
    SYS_MEM_FREE(w->title);
    SYS_MEM_FREE(w);
    return 0;
}

void wmSwapBuffers(wm_window_t* w) {
    // Does nothing for a null window or one not yet shown.
    if (w && w->context) plat_swap(w->system_window);
}

int32_t wmMakeCurrent(wm_window_t* w) {
    if (!w || !w->context) return 0;
    // Returns 1 when the context became current, and 0 on failure, for a null window or for one
    // without a context.
    return plat_make_current(w->system_window, w->context) == 0 ? 1 : 0;
}
