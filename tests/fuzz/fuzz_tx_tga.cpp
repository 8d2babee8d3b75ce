// TGA through the texture loader: the first byte picks true colour, colour-mapped or grey.
#include "tests/fuzz/tx_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kinds[3] = {"\0\0\2\0\0\0\0\0", "\0\1\1\0\0\0\1", "\0\0\3\0\0\0\0\0"};
    static const size_t lengths[3] = {8, 7, 8};
    int k = data[0] % 3;
    return tx_fuzz_load(std::string(kinds[k], lengths[k]), data + 1, size - 1);
}
