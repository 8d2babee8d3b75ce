#include "engine/kvx_scene.h"

#include <cstdlib>

#include "demo/modules/base.h"
#include "demo/modules/runtime.h"

namespace {
// The runtime's report for a heap that cannot give a block.
constexpr int32_t kHeapOverflow = 203;
}  // namespace

int32_t kvx_element_size[KVX_ELEMENT_TYPES] = {};

void kvx_element_size_init() {
    static constexpr int32_t sizes[KVX_ELEMENT_TYPES] = {1, 1, 2, 4, 4, 8, 12, 16, 256, 12, 16, 20, 64, 1};
    for (int32_t i = 0; i < KVX_ELEMENT_TYPES; ++i) kvx_element_size[i] = sizes[i];
}

// Cleared although nothing needs it, so that no byte of the engine's arrays is ever undefined.
void* kvx_mem_get(int32_t size, const short_string&) {
    if (size <= 0) return nullptr;
    void* block = std::calloc(static_cast<size_t>(size), 1);
    if (!block) run_error(kHeapOverflow);
    return block;
}

void kvx_mem_release(void*) {}

void kvx_log(const short_string& text) { unit_log(text); }
