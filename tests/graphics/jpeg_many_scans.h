// A progressive grey JPEG written byte by byte: one DC scan, then any number of AC scans that each
// code every block of the frame as one end-of-band run. Every scan is valid on its own (a first AC
// scan of bits 0 may follow another), so a decoder visits every block once per scan while each
// scan takes a few bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace txtest {

// Bits written most significant first, a 0xFF byte followed by a stuffed zero byte.
class JpegBits {
public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>(byte_ << 1 | (value >> i & 1));
            if (++used_ == 8) flush_byte();
        }
    }
    // Pads the last byte with ones and hands the coded bytes over.
    std::string finish() {
        while (used_ != 0) put(1, 1);
        std::string out;
        out.swap(out_);
        return out;
    }

private:
    void flush_byte() {
        out_ += static_cast<char>(byte_);
        if (byte_ == 0xFF) out_ += '\0';
        byte_ = 0;
        used_ = 0;
    }
    std::string out_;
    uint8_t byte_ = 0;
    int used_ = 0;
};

// width x height grey pixels (mid grey), ac_scans AC scans after the DC scan, then the end marker.
inline std::string many_scan_jpeg(int width, int height, int ac_scans) {
    auto u16 = [](int v) {
        return std::string{static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
    };
    std::string f("\xFF\xD8", 2);
    f += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    f += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');  // quantisation: all ones
    f += std::string("\xFF\xC2\x00\x0B\x08", 5) + u16(height) + u16(width) +
         std::string("\x01\x01\x11\x00", 4);
    // Two Huffman tables of one code each, "0" of one bit: DC difference category 0, and for AC
    // the end-of-band run of 2^14 + 14 following bits (16384 to 32767 blocks).
    std::string counts("\x01", 1);
    counts += std::string(15, '\0');
    f += std::string("\xFF\xC4\x00\x14\x00", 5) + counts + std::string("\x00", 1);
    f += std::string("\xFF\xC4\x00\x14\x10", 5) + counts + std::string("\xE0", 1);
    const int64_t blocks = static_cast<int64_t>((width + 7) / 8) * ((height + 7) / 8);
    // The DC scan: one bit per block, every block the same grey.
    f += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    JpegBits dc;
    for (int64_t i = 0; i < blocks; ++i) dc.put(0, 1);
    f += dc.finish();
    // Each AC scan: coefficients 1 to 63, no successive approximation; runs of 32767 blocks
    // until every block is covered.
    JpegBits ac;
    for (int64_t left = blocks; left > 0; left -= 32767) {
        ac.put(0, 1);
        ac.put(32767 - 16384, 14);
    }
    const std::string ac_data = ac.finish();
    const std::string ac_header("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
    f.reserve(f.size() + static_cast<size_t>(ac_scans) * (ac_header.size() + ac_data.size()) + 2);
    for (int s = 0; s < ac_scans; ++s) f += ac_header + ac_data;
    f += std::string("\xFF\xD9", 2);
    return f;
}

}  // namespace txtest
