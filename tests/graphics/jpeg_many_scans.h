// Progressive grey JPEGs written byte by byte, of any scan script: every AC scan codes every block
// of the frame as end-of-band runs, so a decoder visits every block once per scan while each scan
// takes a few bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// One scan of a progressive frame: its band of coefficients and its bit positions.
struct ScanStep {
    int Ss, Se, Ah, Al;
};

// width x height grey pixels (mid grey) in the given scans, then the end marker. A DC scan codes
// one bit per block (a difference of 0, or a correction bit of 0); an AC scan, first or
// refinement, codes every block as end-of-band runs of 32,767 blocks, all coefficients zero.
inline std::string scripted_jpeg(int width, int height, const std::vector<ScanStep>& scans) {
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
    JpegBits dc;
    for (int64_t i = 0; i < blocks; ++i) dc.put(0, 1);
    const std::string dc_data = dc.finish();
    JpegBits ac;
    for (int64_t left = blocks; left > 0; left -= 32767) {
        ac.put(0, 1);
        ac.put(32767 - 16384, 14);
    }
    const std::string ac_data = ac.finish();
    for (const ScanStep& s : scans) {
        f += std::string("\xFF\xDA\x00\x08\x01\x01\x00", 7);
        f += static_cast<char>(s.Ss);
        f += static_cast<char>(s.Se);
        f += static_cast<char>(s.Ah << 4 | s.Al);
        f += s.Ss == 0 ? dc_data : ac_data;
    }
    f += std::string("\xFF\xD9", 2);
    return f;
}

// One DC scan, then ac_scans first AC scans of coefficients 1 to 63 (a first scan of bits 0 may
// follow another).
inline std::string many_scan_jpeg(int width, int height, int ac_scans) {
    std::vector<ScanStep> scans{{0, 0, 0, 0}};
    scans.resize(static_cast<size_t>(ac_scans) + 1, ScanStep{1, 63, 0, 0});
    return scripted_jpeg(width, height, scans);
}

}  // namespace txtest
