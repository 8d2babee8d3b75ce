// The image loads that the benchmarks time both repeated in one process (tx_bench.cpp,
// tx_codec_bench.cpp) and in a fresh process each (tx_fresh_bench.cpp): a file's bytes, what runs
// before the timing, the load through the texture loader and its anchor, each on the bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vxbench {

struct ImageLoad {
    std::string name;
    std::function<const std::string&()> file;              // the file's bytes, made once
    std::function<void(const std::string&)> prepare;       // options and the anchor's source
    std::function<void(const std::string&)> work, anchor;  // one load, one anchor, all freed
    std::function<int64_t(const std::string&)> bytes;      // bytes one load gives, 0 when not counted
};

// TGA, BMP and DDS against a copy into fresh blocks (tx_bench.cpp).
std::vector<ImageLoad> copy_loads();
// PNG and JPEG against libpng and libjpeg (tx_codec_bench.cpp).
std::vector<ImageLoad> codec_loads();

// The whole file's bytes, empty when it cannot be read.
inline std::string read_all(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) s.append(chunk, n);
        std::fclose(f);
    }
    return s;
}

}  // namespace vxbench
