// JPEG through the texture loader: a JFIF start, then the input.
#include "tests/fuzz/tx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tx_fuzz_load(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), data, size);
}
