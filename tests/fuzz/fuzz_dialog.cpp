// Dialog descriptions through the widget builder: every widget type made from the input's
// attributes (positions, sizes, colours, fonts, styles, groups), looked up, changed and
// destroyed. The set is never shown, so no window is made.
#include <string>

#include "framework/core/log.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/widget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        ftInit();
        tmInit();
        txInit(nullptr);
        txOptions(TX_ORDER, 1);
        wdgInit();
    }
    if (size > (1u << 16)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);  // the scanner reads up to a zero
    SYS_List_p set = wdgLoad(0, text.c_str());
    if (!set) return 0;
    for (int32_t id = 0; id < 8; ++id) {
        widget_item_t* w = wdgFindById(set, id);
        if (!w) continue;
        int32_t x = 0, y = 0, width = 0, height = 0;
        wdgGetPosition(w, &x, &y);
        wdgGetSize(w, &width, &height);
        wdgSetPosition(w, x + 1, y - 1);
        wdgSetSize(w, width, height);
        wdgGetValueInt(w);
        wdgGetValueFloat(w);
        wdgGetValueString(w);
    }
    wdgUnload(set);
    return 0;
}
