// Dialog descriptions through the widget builder: every widget type made from the input's
// attributes (positions, sizes, colours, fonts, styles, groups), looked up, changed and
// destroyed. The set is never shown, so no window is made. DejaVu Sans is registered under the
// name the show's dialogs give their font, so the text widgets render with the fonts a
// description names (sizes and all), and every FONT widget prints a text of its own.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/GR.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/widget.h"

// Widget canvases are as large as their WIDTH and HEIGHT ask (up to 2 GiB each, one for every
// text widget): past 64 MiB of canvases in one run they are refused as a failed allocation
// would refuse them, so one input cannot pass the fuzzer's memory limit. Linked with --wrap.
namespace {
int64_t canvas_bytes = 0;  // of the current run
}  // namespace

extern "C" txBitmap* __real__Z13txCreateDummyiii(int32_t kind, int32_t width, int32_t height);
extern "C" txBitmap* __wrap__Z13txCreateDummyiii(int32_t kind, int32_t width, int32_t height) {
    int64_t bytes = static_cast<int64_t>(width) * height * 4;
    if (bytes > (int64_t{64} << 20) - canvas_bytes) return nullptr;
    canvas_bytes += bytes;
    return __real__Z13txCreateDummyiii(kind, width, height);
}

namespace {
// DejaVu Sans as the face "DejaVuSans.ttf"; nothing when the file is missing.
void register_font() {
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return;
    auto* block = static_cast<uint8_t*>(SYS_MemGet(static_cast<int32_t>(bytes.size()), "fuzz font"));
    if (!block) return;
    std::copy(bytes.begin(), bytes.end(), block);
    if (ftAddFace("DejaVuSans.ttf", block, static_cast<int32_t>(bytes.size())) != 0) SYS_MEM_FREE(block);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        ftInit();
        register_font();
        tmInit();
        txInit(nullptr);
        txOptions(TX_ORDER, 1);
        wdgInit();
    }
    if (size > (1u << 16)) return 0;
    canvas_bytes = 0;
    std::string text(reinterpret_cast<const char*>(data), size);  // the scanner reads up to a zero
    SYS_List_p set = wdgLoad(0, text.c_str());
    if (!set) return 0;
    txBitmap* canvas = txCreateDummy(2, 32, 16);
    for (SYS_List_p node = set; node && canvas; node = node->next) {
        auto* w = static_cast<widget_item_t*>(node->data);
        if (w && w->type_code == WDG_FONT && w->style.font)
            ftPrint(w->style.font, canvas, "Ag", nullptr, nullptr);
    }
    if (canvas) txFree(&canvas);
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
    // Unloading leaves the widgets' canvases (the texture manager may hold them under the
    // widgets' names): the run lets go of them itself, so memory does not grow from run to run.
    // An IMG widget's bitmap belongs to the texture manager's node of its file.
    std::vector<txBitmap*> canvases;
    for (SYS_List_p node = set; node; node = node->next) {
        auto* w = static_cast<widget_item_t*>(node->data);
        if (!w || !w->bitmap) continue;
        tm_node_t* file = w->src ? tmFind(w->src) : nullptr;
        if (file && file->image == w->bitmap) continue;
        if (tm_node_t* held = w->name ? tmFind(w->name) : nullptr; held && held->image == w->bitmap)
            held->image = nullptr;
        if (std::find(canvases.begin(), canvases.end(), w->bitmap) == canvases.end())
            canvases.push_back(w->bitmap);
    }
    wdgUnload(set);
    tmDone();
    tmInit();
    for (txBitmap* canvas : canvases) txFree(&canvas);
    return 0;
}
