/*
 * Finds the main display's renderer at start-up. glInit asks the platform for renderer information
 * and, only for an accelerated renderer, stores its video memory in bytes in the display state and
 * keeps the id. It looks the id up in a fixed table to set the display's renderer name, then logs
 * the name and memory sizes. glDone frees that name, so it belongs after glInit.
 */
#include "framework/graphics/agl.h"

#include <cstring>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/graphics/dm.h"
#include "framework/platform/platform.h"

namespace {

struct RendererName {
    uint32_t id;
    const char* name;
};

// No entry has id 0, so a failed or unaccelerated query, which leaves id at 0, finds no name.
constexpr RendererName kRenderers[] = {
    {0x20600, "Apple SW"},         {0x21000, "ATI Rage 128"},       {0x21200, "ATI Radeon"},
    {0x21400, "ATI Rage PRO"},     {0x21600, "ATI Radeon 8500"},    {0x21601, "ATI Radeon 9200"},
    {0x21800, "ATI Radeon 9700"},  {0x21802, "ATI Radeon 9550"},    {0x21901, "ATI x1600"},
    {0x22000, "nVidia GeForce 2MX"}, {0x22200, "nVidia GeForce 3"}, {0x22400, "nVidia FX"},
    {0x24000, "Intel GMA 950"},    {0x24200, "Intel GMA X3100"},
};

constexpr int64_t kMegabyte = 1048576;

// Megabytes to bytes, held at the largest 32-bit value.
int32_t megabytes_to_bytes(int32_t megabytes) {
    // 1024 MB gives 1,073,741,824 bytes; 4096 MB gives 4,294,967,296, which is held at INT32_MAX.
    int64_t bytes = static_cast<int64_t>(megabytes) * kMegabyte;
    return bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
}

}  // namespace

int32_t glInit() {
    SYS_ClearError();
    wm_display_t* display = dm_display_state();
    plat_renderer_t info{};
    uint32_t id = 0;
    int32_t texture_memory = 0;
    // A failed query or a software renderer leaves video_memory as it was and texture_memory at 0.
    if (plat_renderer_info(&info) == 0 && info.accelerated) {
        display->video_memory = megabytes_to_bytes(info.video_memory);
        texture_memory = megabytes_to_bytes(info.texture_memory);
        id = info.id;
    }
    const char* name = nullptr;
    for (const RendererName& r : kRenderers)
        if (r.id == id) {
            name = r.name;
            break;
        }
    if (name) {
        // The copy is made before the old name is freed, so a failed copy keeps the previous name.
        char* copy = SYS_StrDup(name);
        if (copy) {
            SYS_MEM_FREE(display->renderer);
            display->renderer = copy;
        }
    } else if (!display->renderer) {
        display->renderer = SYS_StrDup("Unknown");
    }
    SYS_Log(1, "[wm][agl][%s:%d:%s()]  - device name: %s (0x%x)\n", SYS_HERE,
            display->renderer ? display->renderer : "Unknown", id);
    // Converted back to megabytes for the log; a value held at INT32_MAX shows as 2047MB.
    SYS_Log(1, "[wm][agl][%s:%d:%s()]   - total memory: %dMB\n", SYS_HERE,
            static_cast<int32_t>(display->video_memory / kMegabyte));
    SYS_Log(1, "[wm][agl][%s:%d:%s()]   - texture memory: %dMB\n", SYS_HERE,
            static_cast<int32_t>(texture_memory / kMegabyte));
    return 0;
}

int32_t glDone() {
    SYS_MEM_FREE(dm_display_state()->renderer);
    return 0;
}
