// PNG through the texture loader.
#include "tests/fuzz/tx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tx_fuzz_load("\x89PNG\r\n\x1a\n", data, size);
}
