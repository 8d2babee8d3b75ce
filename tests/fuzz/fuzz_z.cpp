// Unpacks one compressed block from the input.
#include <cstddef>
#include <cstdint>

#include "framework/core/mem.h"
#include "framework/core/z.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A larger size would not fit the int32_t length.
    if (size > INT32_MAX) return 0;
    void* out = nullptr;
    int32_t length = 0;
    // The output is freed only when unpacking returns 0.
    if (SYS_ZUncompress(data, static_cast<int32_t>(size), &out, &length) == 0) SYS_MEM_FREE(out);
    return 0;
}
