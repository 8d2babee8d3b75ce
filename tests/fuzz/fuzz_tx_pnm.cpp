// PNM through the texture loader: the first byte picks P5 or P6.
#include "tests/fuzz/tx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    return tx_fuzz_load(data[0] & 1 ? "P5\n" : "P6\n", data + 1, size - 1);
}
