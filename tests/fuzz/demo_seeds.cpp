// Seeds for the demo modules' fuzz targets (make_seeds calls demo_seeds): layer files, the four files of a
// mesh as one input, and dialog descriptions in the toolkit's language.
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

// mkdir's failure on an existing folder is ignored. The result is false when opening, writing all
// bytes or closing fails.
bool put(const std::string& dir, const std::string& name, const std::string& bytes) {
    mkdir(dir.c_str(), 0755);
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Low byte first: 0x01020304 becomes the bytes 04 03 02 01.
std::string le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}
// The float's IEEE bit pattern, little-endian; 1.0f gives 00 00 80 3F.
std::string f32(float v) {
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof v);
    __builtin_memcpy(&bits, &v, 4);
    return le32(bits);
}

// A unit square of two triangles: the lengths of .face, .vertex and .vertexnormal, then the
// four files.
std::string square_mesh() {
    // Two triangles, 0 1 2 and 0 2 3, share the diagonal 0–2; six indices make 24 bytes.
    std::string face = le32(0) + le32(1) + le32(2) + le32(0) + le32(2) + le32(3);
    std::string vertex, normal, uvw;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Each corner adds 12 bytes to each block: its position at z = 0, a +z normal, and a uvw equal
    // to its position.
    for (const auto& c : corners) {
        vertex += f32(c[0]) + f32(c[1]) + f32(0);
        normal += f32(0) + f32(0) + f32(1);
        uvw += f32(c[0]) + f32(c[1]) + f32(0);
    }
    // The header gives the lengths 24, 48 and 48. No length is written for the uvw block, which
    // ends the input.
    return le32(static_cast<uint32_t>(face.size())) + le32(static_cast<uint32_t>(vertex.size())) +
           le32(static_cast<uint32_t>(normal.size())) + face + vertex + normal + uvw;
}

}  // namespace

int demo_seeds(const std::string& dir) {
    const std::string ife = dir + "/fuzz_ife", mesh = dir + "/fuzz_mesh", dialog = dir + "/fuzz_dialog";
    // Two layers in the text format; the last record starts with blanks and holds an exponent
    // number.
    const std::string layers =
        "# two layers\n2\n0\nwhite.tga\n-\n-\n2\n2\n0 640 360 0 0 1280 720 0 0 0 255\n"
        "1000 640 360 1 45 640 360 255 255 255 0\nBUF0.JPG\n-\n-\n1\n1\n  0 1 2 2 0 1.5e2 -3 255 0 0 128\n";
    const std::string dialog_text =
        "<?xml version=\"1.0\"?>\n<DIALOG>\n<WINDOW ID=\"1\" TITLE=\"t\" WIDTH=\"200\" HEIGHT=\"100\" "
        "BGCOLOR=\"1E2633FF\"/>\n<FONT ID=\"2\" NAME=\"DejaVuSans.ttf\" FONTNAME=\"DejaVuSans.ttf\" "
        "SIZE=\"13\" "
        "ENCODING=\"ISO-8859-1\"/>\n<STYLE ID=\"3\" FGCOLOR=\"FFFFFFFF\" TEXT-HALIGN=\"center\"/>\n"
        "<LABEL ID=\"4\" X=\"2\" Y=\"2\" WIDTH=\"100\" HEIGHT=\"20\" FONTID=\"2\" COLOR=\"E4E4E4FF\" "
        "TITLE=\"a\"/>\n"
        "<BUTTON ID=\"5\" X=\"2\" Y=\"30\" WIDTH=\"60\" HEIGHT=\"20\" FONTID=\"2\" TITLE=\"b\"/>\n"
        "<CHECKBOX ID=\"6\" X=\"70\" Y=\"30\" WIDTH=\"60\" HEIGHT=\"20\" FONTID=\"2\" TITLE=\"c\" "
        "VALUE=\"1\"/>\n"
        "<RADIOBUTTON ID=\"7\" GID=\"1\" X=\"2\" Y=\"60\" WIDTH=\"60\" HEIGHT=\"20\" FONTID=\"2\" "
        "TITLE=\"d\" "
        "VALUE=\"1\"/>\n<PROGRESS X=\"70\" Y=\"60\" WIDTH=\"60\" HEIGHT=\"20\" VALUE=\"0.5\"/>\n"
        "<FRAME X=\"1\" Y=\"1\" WIDTH=\"198\" HEIGHT=\"98\"/>\n<LINE X=\"0\" Y=\"0\" X2=\"10\" Y2=\"10\"/>\n"
        "<IMG X=\"0\" Y=\"0\" SRC=\"i.tga\"/>\n<GROUP ID=\"8\" WID=\"4\" WID=\"5\"/>\n</DIALOG>\n";
    // Out-of-range sizes and positions, a zero height and a non-hex colour, with no enclosing
    // DIALOG element.
    const std::string hostile =
        "<WINDOW WIDTH=\"99999999999\" HEIGHT=\"-99999999999\"/><LABEL X=\"99999999999\" "
        "Y=\"-99999999999\" WIDTH=\"99999999999\" HEIGHT=\"0\" COLOR=\"GGGGGGGGGG\"/>";
    // Returns 0 only when all five writes succeed; && stops at the first failure. long.ife is a
    // count of 1 followed by a 300-digit number.
    return put(ife, "layers.ife", layers) && put(ife, "long.ife", "1\n" + std::string(300, '9') + "\n") &&
                   put(mesh, "square", square_mesh()) && put(dialog, "dialog.xml", dialog_text) &&
                   put(dialog, "hostile.xml", hostile)
               ? 0
               : 1;
}
