// Seeds for the texture loader's fuzz targets: small valid files of every format, from the
// filters' own writers where they have one, each without the prefix its target puts back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "framework/graphics/TL.h"

namespace {

std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }

std::string read_all(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) s.append(chunk, n);
        std::fclose(f);
    }
    return s;
}

bool put(const std::string& dir, const std::string& name, const std::string& bytes) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A file written by a filter's writer from a small bitmap of the given kind, read back whole.
std::string written(int32_t format, int32_t kind, const std::string& scratch) {
    txBitmap* b = txCreateDummy(kind, 8, 6);
    if (!b) return {};
    for (int32_t i = 0; i < b->sizes[0]; ++i) b->data[0][i] = static_cast<uint8_t>(i * 29 + i / 5);
    b->type = 0;
    std::string bytes = txSave(format, scratch.c_str(), b) == 0 ? read_all(scratch) : std::string();
    std::remove(scratch.c_str());
    txFree(&b);
    return bytes;
}

std::string dds(const char* fourcc, uint32_t side, uint32_t levels, uint32_t block) {
    std::string s = "DDS " + le32(124) + le32(0x21007) + le32(side) + le32(side) + le32(0) + le32(0) + le32(levels);
    s.resize(76, '\0');
    s += le32(32) + le32(4) + fourcc;
    s.resize(128, '\0');
    for (uint32_t i = 0, w = side; i < levels; ++i, w = w > 1 ? w / 2 : 1)
        for (uint32_t k = 0; k < ((w + 3) / 4) * ((w + 3) / 4) * block; ++k) s += static_cast<char>(k * 53 + i);
    return s;
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A PNG cut inside a chunk that claims 2^31 - 1 bytes, put after the header (before the image
// data) or in place of the end chunk (after it): only the first few bytes of it are there.
std::string png_claiming(const std::string& png, const char* type, bool after_data) {
    std::string claim = be32(0x7FFFFFFF) + type + std::string("Comment\0\0\0\0\0hello", 17);
    return after_data ? png.substr(0, png.size() - 12) + claim : png.substr(0, 33) + claim + png.substr(33);
}

// The first input byte of the targets that pick a variant with it.
std::string selector(int value) { return std::string(1, static_cast<char>(value)); }

}  // namespace

// Returns 0 when every seed was written.
int tx_seeds(const std::string& dir) {
    std::string scratch = dir + "/tx_scratch_" + std::to_string(getpid());
    std::string tga24 = written(TX_FORMAT_TGA, 0, scratch), grey = written(TX_FORMAT_TGA, 3, scratch);
    std::string ppm = written(TX_FORMAT_PNM, 0, scratch), pgm = written(TX_FORMAT_PNM, 3, scratch);
    std::string png = written(TX_FORMAT_PNG, 2, scratch), jpeg = written(TX_FORMAT_JPEG, 0, scratch);
    std::string bmp = "BM" + le32(54 + 24 * 2) + le32(0) + le32(54) + le32(40) + le32(8) + le32(2) + le16(1) +
                      le16(24) + le32(0) + le32(48) + std::string(16, '\0') + std::string(48, '\x40');
    std::string dicom = std::string(128, '\0') + "DICM" + le16(2) + le16(1) + "OB" + std::string(2, '\0') + le32(2) +
                        std::string(2, '\1') + le16(0x28) + le16(2) + "US" + le16(2) + le16(1) + le16(0x28) + le16(0x10) +
                        "US" + le16(2) + le16(2) + le16(0x28) + le16(0x11) + "US" + le16(2) + le16(2) + le16(0x7FE0) +
                        le16(0x10) + "OB" + std::string(2, '\0') + le32(4) + "\x10\x20\x30\x40";
    std::string vtz = "VTZ " + le16(8) + le16(8) + "DXT5" + le16(2) + le32(static_cast<uint32_t>(-64)) +
                      std::string(64, '\x21') + le32(static_cast<uint32_t>(-16)) + std::string(16, '\x12');
    if (tga24.size() < 8 || grey.size() < 8 || ppm.size() < 3 || png.size() < 8 || jpeg.size() < 11) return 1;
    struct Seed {
        const char* target;
        std::string bytes;
    } seeds[] = {
        {"fuzz_tx_bmp", bmp.substr(2)},
        {"fuzz_tx_tga", selector(0) + tga24.substr(8)},
        {"fuzz_tx_tga", selector(2) + grey.substr(8)},
        {"fuzz_tx_pnm", selector(0) + ppm.substr(3)},
        {"fuzz_tx_pnm", selector(1) + pgm.substr(3)},
        {"fuzz_tx_pnm", selector(0) + "4 3 #x\r65535\n255\n" + ppm.substr(ppm.size() - 68)},
        {"fuzz_tx_pnm", selector(1) + "#c\r7 5 255\n7 5\n255\n" + ppm.substr(ppm.size() - 35)},
        {"fuzz_tx_dicom", dicom.substr(132)},
        {"fuzz_tx_png", png.substr(8)},
        {"fuzz_tx_png", png_claiming(png, "tEXt", false).substr(8)},
        {"fuzz_tx_png", png_claiming(png, "zTXt", true).substr(8)},
        {"fuzz_tx_png", png_claiming(png, "iTXt", true).substr(8)},
        {"fuzz_tx_jpeg", jpeg.substr(11)},
        {"fuzz_tx_dds", selector(0) + dds("DXT1", 8, 4, 8).substr(4)},
        {"fuzz_tx_dds", selector(3) + dds("DXT3", 8, 2, 16).substr(4)},
        {"fuzz_tx_dds", selector(0) + dds("DXT5", 4, 1, 16).substr(4)},
        {"fuzz_tx_vtz", selector(0) + vtz.substr(4)},
        {"fuzz_tx_vtz", selector(1) + vtz.substr(4)},
    };
    int n = 0;
    for (const Seed& s : seeds) {
        std::string folder = dir + "/" + s.target;
        mkdir(folder.c_str(), 0755);
        if (!put(folder, std::to_string(n++), s.bytes)) return 1;
    }
    return 0;
}
