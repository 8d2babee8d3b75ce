// DICOM through the texture loader.
#include "tests/fuzz/tx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tx_fuzz_load(std::string(128, '\0') + "DICM", data, size);
}
