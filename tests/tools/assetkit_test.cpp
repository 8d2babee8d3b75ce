/*
 * Tests that the asset kit's writers produce files the asset checker accepts, and that the checker
 * rejects damaged copies with a specific message. Most tests build one good file or set of files,
 * copy it once per case, spoil one detail, then look for the case's phrase in the checker's first
 * error. The checker's findings collect in a Report, whose ok() is read before errors.front() is
 * touched. Further tests cover the pack round trip, the music accent rows, byte-for-byte
 * repeatable generation, the whole shipped inventory, and paths where no regular file lies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "framework/core/file-pack-write.h"
#include "tests/support/child.h"
#include "tests/support/not_a_file.h"
#include "tools/assetcheck/check.h"
#include "tools/assetkit/image.h"
#include "tools/assetkit/mesh.h"
#include "tools/assetkit/models.h"
#include "tools/assetkit/music.h"
#include "tools/assetkit/textures.h"

using assetcheck::Bytes;
using assetcheck::Files;
using assetcheck::Report;

namespace {

// The font folder comes from the build's VX_FONT_DIR definition; the generators and the inventory
// read DejaVuSans.ttf from it.
const char* const kFonts = VX_FONT_DIR;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The read report is dropped, so a file that could not be read only shows up later as missing from
// the returned set.
Files read_dir(const std::string& dir) {
    Files files;
    Report report;
    assetcheck::read_directory(dir, files, report);
    return files;
}

// Writes v little-endian, low byte first: 24 becomes 24, 0, 0, 0. There is no bounds check, so at
// + 3 must already lie inside b.
void put_u32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads four bytes little-endian and copies the bits into a float. The top byte is widened to
// uint32_t before the 24-bit shift, so a byte of 128 or more does not shift into the sign of an
// int.
float f32(const Bytes& b, size_t at) {
    uint32_t v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Each call writes into a fresh temporary folder, so every case starts from unspoiled files. The
// last argument's second value, 0.25, is the t that the first test traces into the stored v.
Files box_mesh() {
    assetkit::Mesh m;
    m.box({0, 0, 0}, {1, 2, 3}, {0.0f, 0.25f, 1.0f, 0.5f});
    std::string dir = vxtest::temp_dir();
    EXPECT_TRUE(m.write(dir, "box"));
    return read_dir(dir);
}

}  // namespace

TEST(AssetMesh, WrittenFilesKeepTheInvariantsAndFlipV) {
    Files files = box_mesh();
    Report report;
    EXPECT_EQ(assetcheck::check_mesh(files, "box", report), 12u);
    EXPECT_TRUE(report.ok()) << report.errors.front();
    // 24 vertices of 12 bytes each, matching the checker's multiple-of-12 rule.
    EXPECT_EQ(files["box.vertex"].size(), 24u * 12);
    // The first vertex has t = 0.25 in image terms, so the file stores v = 0.75 and w = 0.
    EXPECT_FLOAT_EQ(f32(files["box.uvw"], 4), 0.75f);
    // Offsets 4 and 8 are the second and third floats of the first 12-byte record, that is v and
    // w.
    EXPECT_FLOAT_EQ(f32(files["box.uvw"], 8), 0.0f);
}

TEST(AssetMesh, CheckerFindsBrokenMeshes) {
    struct Case {
        const char* what;
        void (*spoil)(Files&);
        const char* says;
    };
    // Face indices are 4-byte words, so offset 4 is the second index, and 24 is one past the last
    // vertex, 23. 0xFFFFFFFF is expected to be reported as -1. As a little-endian float,
    // 0x40000000 is 2.0, which gives the first normal a length other than 1.
    const Case cases[] = {
        {"index past the end", [](Files& f) { put_u32(f["box.face"], 4, 24); }, "names vertex 24"},
        {"negative index", [](Files& f) { put_u32(f["box.face"], 0, 0xFFFFFFFF); }, "names vertex -1"},
        {"short normals", [](Files& f) { f["box.vertexnormal"].resize(23 * 12); }, "normal count"},
        {"long uvw", [](Files& f) { f["box.uvw"].resize(25 * 12); }, "uvw count"},
        {"no faces", [](Files& f) { f["box.face"].clear(); }, "has no faces"},
        {"ragged size", [](Files& f) { f["box.vertex"].push_back(0); }, "multiple of 12"},
        {"long normal", [](Files& f) { put_u32(f["box.vertexnormal"], 0, 0x40000000); }, "unit length"},
        {"missing file", [](Files& f) { f.erase("box.uvw"); }, "box.uvw: missing"},
    };
    for (const Case& c : cases) {
        Files files = box_mesh();
        c.spoil(files);
        Report report;
        assetcheck::check_mesh(files, "box", report);
        // ASSERT stops the test before errors.front() would be read from an empty list.
        ASSERT_FALSE(report.ok()) << c.what;
        EXPECT_NE(report.errors.front().find(c.says), std::string::npos)
            << c.what << ": " << report.errors.front();
    }
}

TEST(AssetImage, TgaWriterAndReaderAgree) {
    std::string dir = vxtest::temp_dir();
    // One, three and four channels: the grey path and both colour paths of the TGA writer and
    // reader.
    for (int ch : {1, 3, 4}) {
        assetkit::Image img(4, 2, ch);
        // Values i * 7 + 1 wrap modulo 256 and differ from byte to byte, so a swapped or shifted
        // channel changes the comparison.
        for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 7 + 1);
        std::string path = dir + "/x" + std::to_string(ch) + ".tga";
        ASSERT_TRUE(assetkit::write_tga(path, img));
        Bytes file = bytes_of(vxtest::read_file(path));
        // An 18-byte header followed directly by the raw pixels: no ID field and no footer.
        ASSERT_EQ(file.size(), 18u + img.pixels.size());
        const uint8_t type = ch == 1 ? 3 : 2;
        // Bytes 1 to 7 are the colour map type (0), the image type (3 for grey, 2 for true colour)
        // and a zeroed colour map specification.
        EXPECT_EQ(Bytes(file.begin() + 1, file.begin() + 8), (Bytes{0, type, 0, 0, 0, 0, 0}));
        // Bits per pixel: 8, 24 or 32 for the three channel counts.
        EXPECT_EQ(file[16], ch * 8);
        EXPECT_EQ(file[17] & 0x20, 0x20);  // rows top first
        if (ch >= 3) {
            EXPECT_EQ(file[18], img.pixels[2]);  // stored B, G, R
        }
        assetkit::Image back;
        Report report;
        ASSERT_TRUE(assetcheck::check_tga(path, file, report, &back));
        EXPECT_TRUE(report.ok());
        EXPECT_EQ(back.pixels, img.pixels);
    }
}

TEST(AssetImage, CheckerRefusesWhatTheKitMustNotShip) {
    std::string dir = vxtest::temp_dir();
    // 64 wide, a multiple of 4, so the untouched file passes. Each case spoils a copy of these
    // bytes.
    assetkit::Image img(64, 64, 3);
    ASSERT_TRUE(assetkit::write_tga(dir + "/ok.tga", img));
    const Bytes good = bytes_of(vxtest::read_file(dir + "/ok.tga"));
    struct Case {
        const char* what;
        void (*spoil)(Bytes&);
        const char* says;
    };
    // Byte 2 is the image type, byte 1 the colour map type, byte 16 the bit depth and byte 12 the
    // low byte of the width. 100 bytes is far below 18 + 64 * 64 * 3, and 10 is below the 18-byte
    // header.
    const Case cases[] = {
        {"run-length", [](Bytes& b) { b[2] = 10; }, "uncompressed"},
        {"colour map",
         [](Bytes& b) {
             b[1] = 1;
             b[2] = 1;
         },
         "(type 1)"},
        {"16 bits", [](Bytes& b) { b[16] = 16; }, "16 bits"},
        {"odd width", [](Bytes& b) { b[12] = 63; }, "not a multiple of 4"},
        {"cut short", [](Bytes& b) { b.resize(100); }, "shorter than its pixels"},
        {"no header", [](Bytes& b) { b.resize(10); }, "shorter than a TGA header"},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.spoil(b);
        Report report;
        assetcheck::check_tga("t.tga", b, report);
        ASSERT_FALSE(report.ok()) << c.what;
        EXPECT_NE(report.errors.front().find(c.says), std::string::npos)
            << c.what << ": " << report.errors.front();
    }
    // JPEG is lossy, so only the size and an approximate value are checked. The third channel was
    // filled with 1.0, so it should decode near 255.
    assetkit::Image jpeg_in(64, 32, 3);
    jpeg_in.fill({0.5f, 0.25f, 1.0f, 1.0f});
    ASSERT_TRUE(assetkit::write_jpeg(dir + "/p.jpg", jpeg_in, 90));
    assetkit::Image jpeg_out;
    ASSERT_TRUE(assetcheck::decode_image(bytes_of(vxtest::read_file(dir + "/p.jpg")), jpeg_out));
    EXPECT_EQ(jpeg_out.width, 64);
    EXPECT_EQ(jpeg_out.height, 32);
    EXPECT_NEAR(jpeg_out.at(10, 10)[2], 255, 4);
}

TEST(AssetLayers, ParsesByTheLoaderRules) {
    // Layer count 1, then an unchecked 0, the texture name, two "-" lines, the key count 2, and
    // blend 1. Each key has eleven numbers: the time first, the curve fourth, the angle fifth and
    // alpha last. Lines starting with # and a closing \r\n are both accepted.
    const std::string text =
        "# a flash\n1\n0\nwhite.tga\n-\n-\n2\n1\n0 640 360 0 0 1280 720 0 0 0 0\n"
        "# comments between keys do not count\n1000 640 360 1 45 1280 720 255 255 255 255\r\n";
    assetcheck::IfeSet set;
    Report report;
    ASSERT_TRUE(assetcheck::parse_ife("flash.ife", text, set, report)) << report.errors.front();
    ASSERT_EQ(set.layers.size(), 1u);
    EXPECT_EQ(set.layers[0].blend, 1);
    ASSERT_EQ(set.layers[0].keys.size(), 2u);
    EXPECT_EQ(set.layers[0].keys[1].time, 1000);
    EXPECT_EQ(set.layers[0].keys[1].curve, 1);
    EXPECT_FLOAT_EQ(set.layers[0].keys[1].angle, 45);
    EXPECT_FLOAT_EQ(set.layers[0].keys[1].a, 255);
    // white.tga is not among the textures the set asks to ship.
    EXPECT_TRUE(assetcheck::ife_textures(set).empty());
}

TEST(AssetLayers, ReportsWhatTheLoaderWouldTakeSilently) {
    const std::string head = "1\n0\nplate.tga\n";
    struct Case {
        const char* what;
        std::string text;
        const char* says;
    };
    // head supplies the layer count, the 0 line and the texture name. Each case then breaks one
    // rule: the key count in "cut short" promises two keys but gives one, and "space before #"
    // shows that # starts a comment only at the line's start.
    const Case cases[] = {
        {"empty text line", head + "\n-\n1\n2\n0 1 2 0 0 1 1 1 1 1 1\n", "empty name or text"},
        {"two spaces", head + "-\n-\n1\n2\n0  1 2 0 0 1 1 1 1 1 1\n", "eleven numbers"},
        {"ten fields", head + "-\n-\n1\n2\n0 1 2 0 0 1 1 1 1 1\n", "eleven numbers"},
        {"cut short", head + "-\n-\n2\n2\n0 1 2 0 0 1 1 1 1 1 1\n", "ends before the key line"},
        {"count not an integer", "one\n0\n", "is not a decimal integer"},
        {"blend out of range", head + "-\n-\n1\n7\n0 1 2 0 0 1 1 1 1 1 1\n", "blend mode 7"},
        {"times fall", head + "-\n-\n2\n2\n5 1 2 0 0 1 1 1 1 1 1\n4 1 2 0 0 1 1 1 1 1 1\n", "must rise"},
        {"no keys", head + "-\n-\n0\n2\n", "has no keys"},
        {"left-over text", head + "-\n-\n1\n2\n0 1 2 0 0 1 1 1 1 1 1\nextra\n", "after the last layer"},
        {"space before #", head + "-\n-\n1\n2\n #0 1 2 0 0 1 1 1 1 1 1\n", "eleven numbers"},
    };
    for (const Case& c : cases) {
        assetcheck::IfeSet set;
        Report report;
        EXPECT_FALSE(assetcheck::parse_ife("x.ife", c.text, set, report)) << c.what;
        ASSERT_FALSE(report.ok()) << c.what;
        EXPECT_NE(report.errors.front().find(c.says), std::string::npos)
            << c.what << ": " << report.errors.front();
    }
}

TEST(AssetDialogs, ChecksElementsAttributesAndIds) {
    const std::string good =
        "<?xml version=\"1.0\"?>\n<DIALOG>\n<WINDOW ID=\"1\" WIDTH=\"300\"/>\n"
        "<FONT ID=\"2\" NAME=\"f.ttf\" FONTNAME=\"f.ttf\" ENCODING=\"ISO-8859-1\" SIZE=\"12\"/>\n"
        "<label ID=\"100\" FONTID=\"2\" COLOR=\"FFFFFFFF\" TITLE=\"\"/>\n<BUTTON ID=\"23\" FONTID=\"2\" "
        "TITLE=\"Close\"/>\n</DIALOG>\n";
    // Maps each widget ID the checker must find to the element type it must have. The lowercase
    // label element still satisfies the LABEL entry.
    const std::map<int, std::string> ids = {{100, "LABEL"}, {23, "BUTTON"}};
    Report ok;
    assetcheck::check_dialog("m.xml", good, ids, ok);
    EXPECT_TRUE(ok.ok()) << ok.errors.front();
    EXPECT_EQ(assetcheck::dialog_fonts(good), std::vector<std::string>{"f.ttf"});

    struct Case {
        const char* what;
        std::string from, to;
        const char* says;
    };
    const Case cases[] = {
        {"unknown attribute", "WIDTH=\"300\"", "GCOLOR=\"0\"", "unknown attribute GCOLOR"},
        {"widget before the window", "<WINDOW ID=\"1\" WIDTH=\"300\"/>", "", "before any WINDOW"},
        {"missing id", "ID=\"23\"", "ID=\"24\"", "no widget with ID 23"},
        {"wrong type", "<BUTTON ID=\"23\"", "<LABEL ID=\"23\"", "is a LABEL, not a BUTTON"},
        {"font without encoding", " ENCODING=\"ISO-8859-1\"", "", "known ENCODING"},
        {"unknown font id", "FONTID=\"2\" COLOR", "FONTID=\"9\" COLOR", "names no earlier font"},
        {"comment", "<DIALOG>", "<DIALOG><!-- words -->", "comments"},
        {"short colour", "FFFFFFFF", "FFFFFF", "not RRGGBBAA"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        // Only the first match is replaced, and each from must occur in good; otherwise find
        // returns npos and replace throws.
        text.replace(text.find(c.from), c.from.size(), c.to);
        Report report;
        assetcheck::check_dialog("m.xml", text, ids, report);
        ASSERT_FALSE(report.ok()) << c.what;
        EXPECT_NE(report.errors.front().find(c.says), std::string::npos)
            << c.what << ": " << report.errors.front();
    }
}

TEST(AssetPack, ReaderReturnsTheWrittenBytesAndRefusesDamage) {
    std::string dir = vxtest::temp_dir();
    // The item names include a space, and the two payloads differ greatly in size, 20000 bytes
    // against 16.
    const std::string big(20000, 'a'), small = "xx00_crawler K-7";
    const SYS_PackItem_t items[] = {{"a b.bin", big.data(), static_cast<int32_t>(big.size())},
                                    {"c.txt", small.data(), static_cast<int32_t>(small.size())}};
    ASSERT_EQ(SYS_PackWrite((dir + "/p.dat").c_str(), items, 2), 0);
    Bytes pack = bytes_of(vxtest::read_file(dir + "/p.dat"));
    Files files;
    Report report;
    ASSERT_TRUE(assetcheck::read_pack_bytes(pack, files, report));
    EXPECT_TRUE(report.ok());
    Files expected = {{"a b.bin", bytes_of(big)}, {"c.txt", bytes_of(small)}};
    Report same;
    assetcheck::compare_sets(expected, files, same);
    EXPECT_TRUE(same.ok());
    // Flipping the low bit of the last byte of c.txt and adding an empty d must yield one error
    // for each, in this order.
    expected["c.txt"].back() ^= 1;
    expected["d"] = {};
    Report differ;
    assetcheck::compare_sets(expected, files, differ);
    EXPECT_EQ(differ.errors,
              (std::vector<std::string>{"c.txt: differs in the pack", "d: missing from the pack"}));

    // Bytes 8 to 11 of the pack hold, little-endian, the offset at which the catalog starts.
    uint32_t catalog = pack[8] | (pack[9] << 8) | (pack[10] << 16) | (static_cast<uint32_t>(pack[11]) << 24);
    Bytes damaged = pack;
    damaged[catalog + 13] ^= 0xFF;  // inside the catalog's stream: its checksum no longer holds
    Files none;
    Report broken;
    EXPECT_FALSE(assetcheck::read_pack_bytes(damaged, none, broken));
    Bytes magic = pack;
    magic[0] = 'X';
    // The broken report is reused; only the return values are checked, first for a damaged
    // catalog, then for a wrong first magic byte.
    EXPECT_FALSE(assetcheck::read_pack_bytes(magic, none, broken));
}

TEST(AssetMusic, AccentsFollowTheFlashRows) {
    struct Case {
        int pattern, row;
        bool flash;
    };
    // Pairs on both sides of row boundaries, such as 2/47 and 2/48 or 3/15 and 3/16, pin where
    // each flash run starts and ends.
    const Case cases[] = {{2, 47, false}, {2, 48, true},  {3, 15, true},   {3, 16, false},  {5, 9, true},
                          {6, 3, true},   {6, 4, false},  {10, 31, true},  {10, 33, false}, {10, 35, true},
                          {17, 32, true}, {19, 48, true}, {19, 50, false}, {20, 3, false},  {22, 32, false},
                          {25, 16, true}, {25, 33, true}, {26, 3, true},   {34, 32, true},  {34, 33, false}};
    for (const Case& c : cases)
        EXPECT_EQ(assetkit::flash_row(c.pattern, c.row), c.flash) << c.pattern << "/" << c.row;
}

TEST(AssetMusic, EncodedStreamPassesOnlyWhenLongEnough) {
    // Two seconds of stereo at 44100 Hz: 176400 interleaved samples. i / 2 is integer division, so
    // both channels of a frame get the same value.
    std::vector<float> tone(2 * 44100 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i / 2) * 0.05f);
    std::string path = vxtest::temp_dir() + "/t.ogg";
    ASSERT_TRUE(assetkit::encode_ogg(path, tone, 44100, 0.3f));
    Bytes ogg = bytes_of(vxtest::read_file(path));
    Report fine, short_report, not_ogg;
    // About 2 s of audio passes a 1.9 s minimum and fails a 175 s one; bytes that merely start
    // with "OggS" fail outright.
    assetcheck::check_ogg("t.ogg", ogg, 1.9, fine);
    EXPECT_TRUE(fine.ok()) << fine.errors.front();
    assetcheck::check_ogg("t.ogg", ogg, 175, short_report);
    EXPECT_FALSE(short_report.ok());
    assetcheck::check_ogg("t.ogg", bytes_of("OggS but not really"), 1, not_ogg);
    EXPECT_FALSE(not_ogg.ok());
}

// Two separate folders must come out identical. The count above 100 shows that the generation did
// write files.
TEST(AssetKit, GenerationIsRepeatableByteForByte) {
    std::string a = vxtest::temp_dir(), b = vxtest::temp_dir();
    ASSERT_TRUE(assetkit::make_meshes(a) && assetkit::make_textures(a, kFonts));
    ASSERT_TRUE(assetkit::make_meshes(b) && assetkit::make_textures(b, kFonts));
    Files fa = read_dir(a), fb = read_dir(b);
    EXPECT_GT(fa.size(), 100u);
    Report report;
    assetcheck::compare_sets(fa, fb, report);
    EXPECT_TRUE(report.ok());
}

namespace {

// The whole inventory as the build makes it, with a short stand-in for the music.
Files inventory() {
    std::string dir = vxtest::temp_dir();
    EXPECT_TRUE(assetkit::make_meshes(dir) && assetkit::make_textures(dir, kFonts));
    Files files = read_dir(dir);
    // Data-folder files replace generated files of the same name.
    for (auto& [name, bytes] : read_dir(VX_DATA_DIR)) files[name] = bytes;
    files["DejaVuSans.ttf"] = bytes_of(vxtest::read_file(std::string(kFonts) + "/DejaVuSans.ttf"));
    // 2 * 44100 interleaved samples are one second of silent stereo, so the music-length check
    // reports it.
    std::vector<float> quiet(2 * 44100, 0.0f);
    EXPECT_TRUE(assetkit::encode_ogg(dir + "/demo.ogg", quiet, 44100, 0.3f));
    files["demo.ogg"] = bytes_of(vxtest::read_file(dir + "/demo.ogg"));
    return files;
}

// On a missing text, the ASSERT returns from this helper only. The case then runs on with the file
// unchanged, but the test is already marked failed.
void replace_text(Bytes& file, const std::string& from, const std::string& to) {
    std::string text(file.begin(), file.end());
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    file = bytes_of(text);
}

Bytes tga_bytes(const assetkit::Image& img) {
    std::string path = vxtest::temp_dir() + "/x.tga";
    EXPECT_TRUE(assetkit::write_tga(path, img));
    return bytes_of(vxtest::read_file(path));
}

}  // namespace

TEST(AssetInventory, ChecklistCatchesWhatTheShowReliesOn) {
    const Files base = inventory();
    Report baseline;
    assetcheck::check_all(base, baseline);
    ASSERT_EQ(baseline.errors.size(), 1u);  // only the short stand-in music
    EXPECT_NE(baseline.errors[0].find("demo.ogg: lasts"), std::string::npos) << baseline.errors[0];

    struct Case {
        const char* what;
        std::function<void(Files&)> spoil;
        const char* says;
    };
    // Each spoil edits the first match of a text known to occur in the good inventory. In
    // "-\n3\n1\n" the 3 is the key count and the last number the blend, as in the layer files
    // above.
    const Case cases[] = {
        {"flash ends on a darkening blend",
         [](Files& f) { replace_text(f["flash.ife"], "-\n3\n1\n", "-\n3\n3\n"); },
         "flash.ife: last layer must blend"},
        {"opaque horizontal blur", [](Files& f) { replace_text(f["h_blur.ife"], "-\n1\n1\n", "-\n1\n0\n"); },
         "additive or translucent"},
        {"windowed box unchecked",
         [](Files& f) {
             replace_text(f["cfg.xml"], "TITLE=\"windowed\" VALUE=\"1\"", "TITLE=\"windowed\" VALUE=\"0\"");
         },
         "windowed box"},
        {"coloured credit",
         [](Files& f) { replace_text(f["credits.ife"], "255 255 255 255", "255 200 255 255"); },
         "credit colours must be grey"},
        {"dialog font missing", [](Files& f) { f.erase("DejaVuSans.ttf"); }, "names the font DejaVuSans.ttf"},
        {"reserved name shipped", [](Files& f) { f["white.tga"] = f["rover01.tga"]; }, "reserved layer name"},
        {"mesh file missing", [](Files& f) { f.erase("0000_t1.uvw"); }, "0000_t1.uvw: missing"},
        {"grey scene texture", [](Files& f) { f["rover01.tga"] = tga_bytes(assetkit::Image(64, 64, 1)); },
         "8-bit grey"},
        {"sky not a power of two", [](Files& f) { f["sky.tga"] = tga_bytes(assetkit::Image(96, 64, 4)); },
         "powers of two"},
        {"unknown buffer", [](Files& f) { replace_text(f["v_blur.ife"], "BUF0.JPG", "BUF9.JPG"); },
         "draws nothing"},
        {"layer texture missing", [](Files& f) { f.erase("greet3.tga"); }, "greet3.tga: missing"},
    };
    // All errors are searched, not only the first, because a spoiled file can also trip checks
    // that report earlier.
    for (const Case& c : cases) {
        Files files = base;
        c.spoil(files);
        Report report;
        assetcheck::check_all(files, report);
        bool found = false;
        for (const std::string& e : report.errors) found = found || e.find(c.says) != std::string::npos;
        EXPECT_TRUE(found) << c.what;
    }
}

namespace {

// Every file the asset tools write or read by a name they are given, where a FIFO (held by
// another process or not), a folder, a device or a socket lies: the tool never waits on it,
// reports the file as failed, and leaves what lies there as it is.
TEST(AssetFiles, WhatIsNoRegularFileFailsAtOnceAndStays) {
    struct Route {
        const char* what;
        const char* name;  // the file the route opens, in the folder given
        // Returns true when the tool takes the path as written or read; the child exits with that
        // as 1 or 0.
        bool (*run)(const std::string& dir);
    } routes[] = {
        {"TGA writer", "a.tga",
         [](const std::string& dir) {
             return assetkit::write_tga(dir + "/a.tga", assetkit::Image(2, 2, 3));
         }},
        {"JPEG writer", "a.jpg",
         [](const std::string& dir) {
             return assetkit::write_jpeg(dir + "/a.jpg", assetkit::Image(2, 2, 3), 90);
         }},
        {"PNG writer", "a.png",
         [](const std::string& dir) {
             return assetkit::write_png(dir + "/a.png", assetkit::Image(2, 2, 4));
         }},
        {"mesh writer", "box.face",
         [](const std::string& dir) {
             assetkit::Mesh m;
             m.box({0, 0, 0}, {1, 1, 1}, {0, 0, 1, 1});
             return m.write(dir, "box");
         }},
        {"music encoder", "m.ogg",
         [](const std::string& dir) {
             return assetkit::encode_ogg(dir + "/m.ogg", std::vector<float>(8820, 0.0f), 44100, 0.1f);
         }},
        {"pack reader of the checker", "p.dat",
         [](const std::string& dir) {
             Files files;
             Report report;
             // A false result with an empty report also counts as taken, so only a refusal that
             // records an error passes.
             return assetcheck::read_pack(dir + "/p.dat", files, report) || report.ok();
         }},
    };
    for (const auto& route : routes)
        for (vxtest::NotAFile kind : vxtest::kEveryNotAFile) {
            SCOPED_TRACE(::testing::Message() << route.what << ", " << vxtest::name_of(kind));
            // Lays the named kind of non-regular entry in a folder and runs the route in a child
            // process.
            auto run = vxtest::run_with_not_a_file(
                route.name, kind, [&](const std::string& dir) { return route.run(dir) ? 1 : 0; });
            // Kinds that cannot be made here, such as one needing privileges, are skipped.
            if (!run.made) continue;
            EXPECT_EQ(run.child.exit_code, 0) << "1: taken as written or read; 128 + 9: it waited";
            // The entry must still be there and of the same kind, so the tool neither replaced nor
            // removed it.
            EXPECT_EQ(run.left, vxtest::type_of(kind));
        }
}

}  // namespace
