// DDS through the texture loader, kept or decoded.
#include "tests/fuzz/tx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return tx_fuzz_dxt("DDS ", data, size); }
