// The two dialogs as a person sees them under Xvfb: every text's contrast measured from the
// drawn pixels, the chosen resolution marked. With VX_SCREENSHOTS set to a folder the test
// leaves its screenshots there (settings.png, msgbox.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "demo/modules/dialogs.h"
#include "demo/modules/shell.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/widget.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using DialogLook = vxtest::XvfbTest;

struct Shot {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows from the top
    uint32_t at(int32_t x, int32_t y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
};

// Relative luminance of an sRGB colour 0xRRGGBB.
double luminance(uint32_t rgb) {
    auto channel = [](uint32_t c) {
        double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb >> 16 & 255) + 0.7152 * channel(rgb >> 8 & 255) + 0.0722 * channel(rgb & 255);
}

double contrast(uint32_t a, uint32_t b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The set drawn without the buffer swap and read back from the back buffer.
Shot draw_and_read(SYS_List_p set) {
    wm_event_t event{};
    event.type = WDG_EVENT_DRAW;
    for (SYS_List_p n = set; n; n = n->next) {
        auto* w = static_cast<widget_item_t*>(n->data);
        w->type->widget_event(w, &event);
    }
    auto* window = static_cast<widget_item_t*>(set->data);
    Shot shot;
    shot.width = window->width;
    shot.height = window->height;
    std::vector<uint8_t> rows(static_cast<size_t>(shot.width) * shot.height * 3);
    gl.glReadBuffer(GL_BACK);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, shot.width, shot.height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    size_t row = static_cast<size_t>(shot.width) * 3;
    for (int32_t y = shot.height - 1; y >= 0; --y)
        shot.rgb.insert(shot.rgb.end(), rows.begin() + y * row, rows.begin() + (y + 1) * row);
    return shot;
}

bool save_png(const Shot& shot, const std::string& path) {
    txBitmap* image = txCreateDummy(1, shot.width, shot.height);
    if (!image) return false;
    std::copy(shot.rgb.begin(), shot.rgb.end(), image->data[0]);
    bool ok = txSave(TX_FORMAT_PNG, path.c_str(), image) == 0;
    txFree(&image);
    return ok;
}

// The contrast of a widget's text: its most frequent colour is the background, its text the
// pixel farthest from it. Check boxes and radio buttons are measured right of their box,
// buttons inside their border.
double text_contrast(const Shot& shot, const widget_item_t* w, uint32_t* text, uint32_t* background) {
    int32_t left = w->x + 2, right = w->x + w->width - 2, top = w->y + 2, bottom = w->y + w->height - 2;
    if (w->type_code == WDG_CHECKBOX || w->type_code == WDG_RADIOBUTTON) left = w->x + 18;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, shot.width);
    bottom = std::min(bottom, shot.height);
    std::map<uint32_t, int> count;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x) count[shot.at(x, y)]++;
    *background = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                  })->first;
    double most = 1.0;
    *text = *background;
    for (auto& [colour, n] : count)
        if (contrast(colour, *background) > most) {
            most = contrast(colour, *background);
            *text = colour;
        }
    return most;
}

// Every titled text widget of the set reaches 4.5:1; the figures go to standard output.
bool readable(const Shot& shot, SYS_List_p set, const char* what) {
    bool ok = true;
    for (SYS_List_p n = set; n; n = n->next) {
        auto* w = static_cast<widget_item_t*>(n->data);
        bool text_widget = w->type_code == WDG_LABEL || w->type_code == WDG_BUTTON ||
                           w->type_code == WDG_CHECKBOX || w->type_code == WDG_RADIOBUTTON;
        if (!text_widget || !w->title || !*w->title) continue;
        uint32_t text = 0, background = 0;
        double c = text_contrast(shot, w, &text, &background);
        std::printf("%s '%s'%s: text %06X on %06X, %.2f:1\n", what, w->title,
                    w->disabled ? " (disabled)" : "", text, background, c);
        ok = ok && c >= 4.5;
    }
    return ok;
}

void keep(const std::string& file) {
    if (const char* dir = std::getenv("VX_SCREENSHOTS"))
        vxtest::write_file(std::string(dir) + "/" + file, vxtest::read_file(file));
}

TEST_F(DialogLook, EveryTextReadableAndTheChosenResolutionMarked) {
    auto r = vxtest::run_child([] {
        start_logging_with(true);
        write_dialog_files(false);
        start_demo_modules();
        // With "default" the dialog takes its start values without waiting for the user.
        CHILD_CHECK(settings_dialog() == 0);
        CHILD_CHECK(wdgShowAll(settings_set) == 0);
        Shot settings = draw_and_read(settings_set);
        CHILD_CHECK(save_png(settings, "settings.png"));
        keep("settings.png");
        bool settings_ok = readable(settings, settings_set, "settings");
        // The checked resolution is the screen's, and its mark is drawn.
        int32_t checked = 0;
        for (int32_t id = 101; id <= 110; ++id)
            if (wdgGetValueInt(wdgFindById(settings_set, id)) == 1) checked = id;
        widget_item_t* chosen = wdgFindById(settings_set, checked);
        CHILD_CHECK(chosen && !chosen->disabled);
        std::printf("chosen %d: %s\n", checked, chosen->title);
        int32_t cy = chosen->y + (chosen->height - 10) / 2;
        CHILD_CHECK(settings.at(chosen->x + 10, cy + 5) != settings.at(chosen->x + 7, cy + 2));
        CHILD_CHECK(wdgHideAll(settings_set) == 0);

        CHILD_CHECK(wdgSetTitle(wdgFindById(msgbox_set, 100), "File not found: demo.ogg.") == 0);
        CHILD_CHECK(wdgShowAll(msgbox_set) == 0);
        Shot box = draw_and_read(msgbox_set);
        CHILD_CHECK(save_png(box, "msgbox.png"));
        keep("msgbox.png");
        bool box_ok = readable(box, msgbox_set, "msgbox");
        std::fflush(stdout);
        return settings_ok && box_ok ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The measured figures, for a person reading the test's output.
    for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        if (line.rfind("settings '", 0) == 0 || line.rfind("msgbox '", 0) == 0 ||
            line.rfind("chosen ", 0) == 0)
            std::printf("%s\n", line.c_str());
    }
}

}  // namespace
