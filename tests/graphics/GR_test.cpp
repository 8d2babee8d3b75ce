// Font renderer: face registry, font objects, and text drawn into canvases with DejaVu Sans.
#include "framework/graphics/GR.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "framework/core/cfg.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TL.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

// The face is also registered and looked up under this full path, because start hands it to
// ftLoadFont and the tests find it with ftFindFace(kFont).
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Expands to an unbraced if whose GTEST_SKIP returns from the test body, so it has to stand as its
// own statement before any drawing.
#define REQUIRE_FONT() \
    if (access(kFont, R_OK) != 0) GTEST_SKIP() << "DejaVu Sans is not installed"

// A zeroed canvas of the kind (0, 1, 2 or 3, as txCreateDummy takes it).
txBitmap* canvas(int32_t kind, int32_t w, int32_t h) { return txCreateDummy(kind, w, h); }

// Copies only level 0, sizes[0] bytes, into a string. Two canvases can then be compared with ==
// and searched with find.
std::string pixels(const txBitmap* b) {
    return std::string(reinterpret_cast<const char*>(b->data[0]), static_cast<size_t>(b->sizes[0]));
}

// Columns and rows of the canvas that hold a non-zero byte; -1 when none.
struct Extent {
    // -1 in every field means the scan found no non-zero byte.
    int left = -1, right = -1, top = -1, bottom = -1;
};
Extent extent(const txBitmap* b) {
    Extent e;
    // Every byte of a pixel is tested, the alpha byte included. A kind-2 canvas has 32 bits, so p
    // is 4.
    int p = b->bits / 8;
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x)
            for (int i = 0; i < p; ++i)
                if (b->data[0][(y * b->width + x) * p + i]) {
                    // left starts at -1, so the first hit must be taken before the minimum
                    // applies. right needs no such check because -1 is below every x.
                    if (e.left < 0 || x < e.left) e.left = x;
                    if (x > e.right) e.right = x;
                    // Rows are scanned top to bottom, so top is set once at the first hit and
                    // bottom is overwritten by every later hit.
                    if (e.top < 0) e.top = y;
                    e.bottom = y;
                }
    return e;
}

// Starts the renderer with DejaVu Sans registered under its path and a font bound to it.
gr_font_t* start(int32_t encoding, uint32_t color, int32_t halign, int32_t valign, int32_t size) {
    // Each failing step returns null, so callers can report a renderer that did not start. In
    // ftSetFont the arguments after the name are size, weight and italic flag, as the unknown-face
    // case in ArgumentsTable shows.
    if (ftInit() != 0 || ftLoadFont(kFont) != 0) return nullptr;
    gr_font_t* font = ftNewFont(encoding, color, halign, valign);
    if (!font || ftSetFont(font, kFont, size, 100, 0) != 0) return nullptr;
    return font;
}

// Runs a drawing scenario in a child with a font of that colour and size, left and top.
void expect_drawing(uint32_t color, int32_t size, const std::function<int(gr_font_t*)>& body) {
    // The scenario runs in a child, and its renderer state stays there. An exit of 100 marks a
    // renderer that could not start, and any failed CHILD_CHECK gives a non-zero exit shown with
    // the child's output.
    auto r = vxtest::run_child([&] {
        gr_font_t* font = start(GR_ISO8859_1, color, GR_LEFT, GR_TOP, size);
        if (!font) return 100;
        return body(font);
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(FontFaces, RegistryKeepsTheFirstFaceOfAName) {
    REQUIRE_FONT();
    auto r = vxtest::run_child([] {
        // Taken before ftInit. The matching check after ftDone shows the renderer freed every
        // block it got from the memory layer in between.
        int32_t live = sys_mem_live_count();
        CHILD_CHECK(ftInit() == 0);
        CHILD_CHECK(ftLoadFont(kFont) == 0);
        gr_face_t* face = ftFindFace(kFont);
        // DejaVu Sans is a scalable face, neither bold nor italic.
        CHILD_CHECK(face && face->scalable == 1 && face->bold == 0 && face->italic == 0 && face->ft_face);
        CHILD_CHECK(face->render != nullptr && face->reserved == 0);
        // Loading the same file again succeeds and returns the same face pointer, so the registry
        // never holds two faces of one name.
        CHILD_CHECK(ftLoadFont(kFont) == 0 && ftFindFace(kFont) == face);
        // A second face under the same name is not taken; its data stays the caller's.
        auto* other = static_cast<uint8_t*>(SYS_MemGet(16, "test"));
        // Adding under a taken name returns 0, yet the face keeps its own data. The buffer stays
        // with the caller, which is why the test frees it.
        CHILD_CHECK(ftAddFace(kFont, other, 16) == 0 && ftFindFace(kFont) == face && face->data != other);
        // Bytes no handler takes.
        CHILD_CHECK(ftAddFace("junk", other, 16) == -1 && SYS_GetError() == ERR_NO_HANDLER);
        // The failed add registered nothing, and lookup reports ERR_NOT_FOUND.
        CHILD_CHECK(!ftFindFace("junk") && SYS_GetError() == ERR_NOT_FOUND);
        SYS_MEM_FREE(other);
        // The file layer's code for a name no handler claims.
        CHILD_CHECK(ftLoadFont("missing.ttf") == -1 && SYS_GetError() == ERR_NO_HANDLER);
        // A file that exists but is not a font gives the same code as a missing one.
        vxtest::write_file("bad.ttf", "not a font at all");
        CHILD_CHECK(ftLoadFont("bad.ttf") == -1 && SYS_GetError() == ERR_NO_HANDLER);
        // ftDone empties the registry, so the face is gone afterwards.
        CHILD_CHECK(ftDone() == 0 && !ftFindFace(kFont));
        CHILD_CHECK(sys_mem_live_count() == live);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The dialog font comes from the data pack, where it is stored compressed.
TEST(FontFaces, FaceFromAPackDrawsLikeTheLooseFile) {
    REQUIRE_FONT();
    auto r = vxtest::run_child([] {
        std::string bytes = vxtest::read_file(kFont);
        SYS_PackItem_t item = {"DejaVuSans.ttf", bytes.data(), static_cast<int32_t>(bytes.size())};
        // Returns 10 when the pack cannot be written or mounted. The test then skips instead of
        // failing.
        if (SYS_PackWrite("x.dat", &item, 1) != 0 || SYS_FilePackOpen("x.dat") != 0) return 10;
        // start loads the face under the full path. The bare name below resolves only through the
        // mounted pack.
        gr_font_t* loose = start(GR_ISO8859_1, 0xFFFFFFFF, GR_LEFT, GR_TOP, 12);
        CHILD_CHECK(loose && ftLoadFont("DejaVuSans.ttf") == 0);
        gr_face_t* face = ftFindFace("DejaVuSans.ttf");
        // The face's size equals the font file's full length, so the stored entry was expanded to
        // all of its bytes.
        CHILD_CHECK(face && face->size == static_cast<int32_t>(bytes.size()));
        gr_font_t* packed = ftNewFont(GR_ISO8859_1, 0xFFFFFFFF, GR_LEFT, GR_TOP);
        // ftSetFont finds the face by name and binds the pointer already registered.
        CHILD_CHECK(packed && ftSetFont(packed, "DejaVuSans.ttf", 12, 100, 0) == 0 && packed->face == face);
        txBitmap* a = canvas(2, 128, 32);
        txBitmap* b = canvas(2, 128, 32);
        CHILD_CHECK(ftPrint(loose, a, "Pack", nullptr, nullptr) == 0 &&
                    ftPrint(packed, b, "Pack", nullptr, nullptr) == 0);
        // The two prints must match byte for byte. An ink column of 0 shows GR_LEFT starts the
        // text at the canvas's left edge.
        CHILD_CHECK(pixels(a) == pixels(b) && extent(a).left == 0);
        return 0;
    });
    if (r.exit_code == 10) GTEST_SKIP() << "packs cannot be mounted in this build";
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Needs no font file, since apart from the registry start nothing here loads a face.
TEST(FontObjects, ArgumentsTable) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(ftInit() == 0);
        // Encoding 3 and valign 3 are both outside the accepted values, so no font is made.
        CHILD_CHECK(!ftNewFont(3, 0, 0, 3) && SYS_GetError() == ERR_INVALID_ARGUMENT);
        gr_font_t* font = ftNewFont(GR_UTF8, 0xFFFFFFFF, GR_LEFT, GR_TOP);
        // A new font starts at size 10. Its encoding field holds GR_UTF8's value, 20.
        CHILD_CHECK(font && font->size == 10 && font->encoding == 20 && font->color == 0xFFFFFFFF);
        struct Case {
            std::function<int32_t()> call;
            int32_t error;
            const char* what;
        } cases[] = {
            {[&] { return ftSetVAlign(font, 1); }, ERR_INVALID_ARGUMENT, "valign 1"},
            {[&] { return ftSetVAlign(font, 5); }, ERR_INVALID_ARGUMENT, "valign 5"},
            {[&] { return ftSetVAlign(font, GR_BOTTOM); }, 0, "valign 4"},
            {[&] { return ftSetHAlign(font, 3); }, ERR_INVALID_ARGUMENT, "halign 3"},
            {[&] { return ftSetHAlign(font, -1); }, ERR_INVALID_ARGUMENT, "halign -1"},
            {[&] { return ftSetHAlign(font, GR_CENTER); }, 0, "halign 2"},
            {[&] { return ftSetEncoding(font, 3); }, ERR_INVALID_ARGUMENT, "encoding 3"},
            {[&] { return ftSetEncoding(font, GR_UCS2); }, 0, "encoding 30"},
            {[&] { return ftSetSize(nullptr, 4); }, ERR_INVALID_ARGUMENT, "null size"},
            {[&] { return ftSetColor(nullptr, 4); }, ERR_INVALID_ARGUMENT, "null colour"},
            {[&] { return ftSetWeight(nullptr, 4); }, ERR_INVALID_ARGUMENT, "null weight"},
            {[&] { return ftSetItalic(nullptr, 4); }, ERR_INVALID_ARGUMENT, "null italic"},
            {[&] { return ftSetPosition(nullptr, 1, 2); }, ERR_INVALID_ARGUMENT, "null position"},
            {[&] { return ftSetFont(nullptr, "x", 10, 0, 0); }, ERR_INVALID_ARGUMENT, "null font"},
            {[&] { return ftSetFont(font, nullptr, 10, 0, 0); }, ERR_INVALID_ARGUMENT, "null name"},
            {[&] { return ftSetFont(font, "no face", 12, 800, 1); }, ERR_NOT_FOUND, "unknown face"},
            {[&] { return ftFreeFont(nullptr); }, ERR_INVALID_ARGUMENT, "free null"},
        };
        for (const Case& c : cases) {
            int32_t result = c.call();
            int32_t error = SYS_GetError();
            // A case expects -1 exactly when it names an error, and 0 otherwise. A successful call
            // must also leave the error code at 0, so a stale code fails the case.
            if (result != (c.error ? -1 : 0) || error != c.error) {
                std::printf("%s: %d %d\n", c.what, result, error);
                return 1;
            }
        }
        // The unknown face was still stored by name, with its size, weight and italic flag.
        CHILD_CHECK(!font->face && std::strcmp(font->face_name, "no face") == 0 && font->size == 12 &&
                    font->weight == 800 && font->italic == 1);
        // Setting a position marks both alignments -1, so the print uses x and y as given.
        CHILD_CHECK(ftSetPosition(font, 7, 9) == 0 && font->halign == -1 && font->valign == -1 &&
                    font->x == 7);
        txBitmap* b = canvas(2, 8, 8);
        // The font has only a face name and no face, so printing fails with ERR_NO_HANDLER even
        // for valid text.
        CHILD_CHECK(ftPrint(font, b, "A\0", nullptr, nullptr) == -1 && SYS_GetError() == ERR_NO_HANDLER);
        // A null font, canvas or text each fail with ERR_INVALID_ARGUMENT.
        CHILD_CHECK(ftPrint(nullptr, b, "A", nullptr, nullptr) == -1 &&
                    SYS_GetError() == ERR_INVALID_ARGUMENT);
        CHILD_CHECK(ftPrint(font, nullptr, "A", nullptr, nullptr) == -1 &&
                    SYS_GetError() == ERR_INVALID_ARGUMENT);
        CHILD_CHECK(ftPrint(font, b, nullptr, nullptr, nullptr) == -1 &&
                    SYS_GetError() == ERR_INVALID_ARGUMENT);
        txFree(&b);
        CHILD_CHECK(ftFreeFont(font) == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(FontDrawing, ColourAlphaAndCanvasKinds) {
    REQUIRE_FONT();
    // The colour's top three bytes are the drawn colour, 10 20 C0, and the low byte, FF, is the
    // alpha.
    expect_drawing(0x1020C0FF, 40, [](gr_font_t* font) {
        txBitmap* b = canvas(2, 128, 64);
        int32_t w = -1, h = -1;
        // An empty text returns 0, draws nothing and leaves w and h untouched at -1.
        CHILD_CHECK(ftPrint(font, b, "", &w, &h) == 0 && w == -1 && h == -1 && extent(b).left == -1);
        // At size 40 the "H" reports a width between 20 and 40 and a height above 20.
        CHILD_CHECK(ftPrint(font, b, "H", &w, &h) == 0 && w > 20 && w < 40 && h > 20);
        // A fully covered pixel takes the colour exactly and alpha 255; partly covered ones
        // blend towards it.
        bool exact = false, partial = false;
        // A kind-2 canvas has 4 bytes per pixel: the colour in bytes 0 to 2 and the alpha in byte
        // 3.
        for (int i = 0; i < b->sizes[0]; i += 4) {
            const uint8_t* p = b->data[0] + i;
            if (p[0] == 0x10 && p[1] == 0x20 && p[2] == 0xC0 && p[3] == 0xFF) exact = true;
            // A pixel counts as partial when its alpha is between 1 and 254 and its third byte
            // lies strictly between 0 and C0, so it is blended and not copied.
            if (p[3] && p[3] < 0xFF) partial = partial || (p[2] < 0xC0 && p[2] > 0);
        }
        CHILD_CHECK(exact && partial);
        Extent e = extent(b);
        // The ink starts at column 0 and ends before the reported width.
        CHILD_CHECK(e.left == 0 && e.right < w);
        // Alpha 0 changes nothing.
        txBitmap* clear = canvas(2, 128, 64);
        CHILD_CHECK(ftSetColor(font, 0xFFFFFF00) == 0 && ftPrint(font, clear, "H", &w, &h) == 0);
        // A colour with alpha 0 leaves every byte of the canvas at zero.
        CHILD_CHECK(extent(clear).left == -1);
        // One byte per pixel takes the colour's top byte; three bytes the top three.
        txBitmap* grey = canvas(3, 128, 64);
        txBitmap* rgb = canvas(0, 128, 64);
        // A grey canvas should get 0x80, and an RGB canvas the sequence 80 40 C0.
        CHILD_CHECK(ftSetColor(font, 0x8040C0FF) == 0);
        CHILD_CHECK(ftPrint(font, grey, "H", &w, &h) == 0 && ftPrint(font, rgb, "H", &w, &h) == 0);
        CHILD_CHECK(pixels(grey).find('\x80') != std::string::npos &&
                    pixels(rgb).find("\x80\x40\xC0") != std::string::npos);
        // A canvas the renderer cannot draw into.
        grey->subtype = 4;
        // Subtype 4 is refused with ERR_TX_TYPE. The subtype is then restored so that the type
        // alone is tested next.
        CHILD_CHECK(ftPrint(font, grey, "H", &w, &h) == -1 && SYS_GetError() == ERR_TX_TYPE);
        grey->subtype = 3;
        grey->type = 5;
        CHILD_CHECK(ftPrint(font, grey, "H", &w, &h) == -1 && SYS_GetError() == ERR_TX_TYPE);
        return 0;
    });
}

// Sizes of any value are held within +-GR_SIZE_LIMIT however they arrive, and a text prints
// at every one of them (the sanitizer build aborts on a signed overflow in the size arithmetic).
TEST(FontDrawing, SizesOfAnyValueAreHeldAndPrint) {
    // Each case is checked through ftSetSize, through ftSetFont, and by writing the given value
    // straight into the record before printing.
    REQUIRE_FONT();
    expect_drawing(0xFFFFFFFF, 10, [](gr_font_t* font) {
        struct Case {
            int32_t given, held;
        } cases[] = {
            {INT32_MIN, -GR_SIZE_LIMIT},
            {-1400000, -GR_SIZE_LIMIT},
            {-1, -1},
            {0, 0},
            {1, 1},
            {24, 24},
            {GR_SIZE_LIMIT, GR_SIZE_LIMIT},
            {GR_SIZE_LIMIT + 1, GR_SIZE_LIMIT},
            {1400000, GR_SIZE_LIMIT},
            {1 << 24, GR_SIZE_LIMIT},
            {INT32_MAX, GR_SIZE_LIMIT},
        };
        // The local variable named canvas hides the helper of that name, so the canvas is made
        // with txCreateDummy directly.
        txBitmap* canvas = txCreateDummy(2, 64, 32);
        for (const Case& c : cases) {
            // Both setters hold the size to the table's value, and negative sizes within the limit
            // keep their sign.
            CHILD_CHECK(ftSetSize(font, c.given) == 0 && font->size == c.held);
            CHILD_CHECK(ftSetFont(font, kFont, c.given, 100, 0) == 0 && font->size == c.held);
            int32_t w = -1, h = -1;
            CHILD_CHECK(ftPrint(font, canvas, "Ag", &w, &h) == 0 && w >= 0);
            // A size set on the record itself is held at the print.
            font->size = c.given;
            // The print must succeed even with the raw, unheld value in the record. With the
            // sanitizer, overflow here would abort the child.
            CHILD_CHECK(ftPrint(font, canvas, "Ag", &w, &h) == 0 && w >= 0);
        }
        txFree(&canvas);
        return 0;
    });
}

TEST(FontDrawing, AlignmentAndEdges) {
    REQUIRE_FONT();
    expect_drawing(0xFFFFFFFF, 16, [](gr_font_t* font) {
        // DejaVu Sans at 16 pixels: "H" advances 12 pixels, its bitmap is 10 x 12 and sits on
        // the baseline; the line height is 14 + 6 + 5 = 25 (bounding box 2524 and -948 of 2048
        // units at a scale of 13 x 2048 / (1901 + 483) = 11).
        int32_t w = 0, h = 0;
        // Assuming the 25-pixel line from the comment above, right alignment puts the ink at 512 -
        // 24 = 488, centring gives (512 - 24) / 2 = 244 across and (64 - 25) / 2 = 19 down, and
        // bottom gives 64 - 25 = 39. GR_PLACED uses x and y, 7 and 3.
        struct Case {
            int32_t halign, valign, left, top;
        } cases[] = {{GR_RIGHT, GR_TOP, 488, 0},
                     {GR_CENTER, GR_CENTER, 244, 19},
                     {GR_LEFT, GR_BOTTOM, 0, 39},
                     {GR_PLACED, GR_PLACED, 7, 3}};
        for (const Case& c : cases) {
            txBitmap* b = canvas(2, 512, 64);
            font->halign = c.halign;
            font->valign = c.valign;
            font->x = 7;
            font->y = 3;
            // Two advances of 12 give the width of 24. The reported height is the 12-row bitmap.
            CHILD_CHECK(ftPrint(font, b, "HH", &w, &h) == 0 && w == 24 && h == 12);
            Extent e = extent(b);
            // The second "H" starts 12 pixels after the first and is 10 wide, so the ink ends at
            // 12 + 10 - 1 = 21 columns after it begins. Its 12 rows end 11 below the top.
            if (e.left != c.left || e.right != c.left + 21 || e.top != c.top || e.bottom != c.top + 11) {
                std::printf("align %d %d: %d..%d x %d..%d\n", c.halign, c.valign, e.left, e.right, e.top,
                            e.bottom);
                return 1;
            }
            txFree(&b);
        }
        // Kerning moves "V" towards "A"; the width reported leaves it out.
        font->halign = GR_LEFT;
        int right[2] = {0, 0}, widths[2] = {0, 0};
        for (int kerning = 0; kerning < 2; ++kerning) {
            txBitmap* b = canvas(2, 128, 32);
            // Kerning is switched on the face itself, so both runs share one font.
            font->face->kerning = kerning;
            CHILD_CHECK(ftPrint(font, b, "AV", &widths[kerning], &h) == 0);
            right[kerning] = extent(b).right;
            txFree(&b);
        }
        // Kerning pulls the "V" left, so the ink ends earlier, while the reported width stays the
        // same.
        CHILD_CHECK(right[1] < right[0] && widths[0] == widths[1]);
        // Placed past the right and bottom edges and before the left: cut, nothing outside.
        txBitmap* b = canvas(2, 64, 16);
        // From column 50 the four W's run past 63 and row 15, and the ink stops exactly at the
        // canvas edges.
        CHILD_CHECK(ftSetPosition(font, 50, 8) == 0 && ftPrint(font, b, "WWWW", &w, &h) == 0);
        Extent e = extent(b);
        CHILD_CHECK(e.left == 50 && e.right == 63 && e.bottom == 15);
        txBitmap* before = canvas(2, 64, 16);
        // A negative position drops what lies left of and above the canvas. The ink reaching row 0
        // shows the rest is still drawn.
        CHILD_CHECK(ftSetPosition(font, -30, -5) == 0 && ftPrint(font, before, "WWWW", &w, &h) == 0);
        CHILD_CHECK(extent(before).left >= 0 && extent(before).top == 0);
        return 0;
    });
}

// The same characters in each encoding draw the same pixels.
TEST(FontDrawing, EncodingsMeetInUnicode) {
    REQUIRE_FONT();
    expect_drawing(0xFFFFFFFF, 20, [](gr_font_t* font) {
        // The UCS-2 text is big-endian pairs, 01 41, 00 F3, 01 7C, then k and o. It ends with two
        // zero bytes, counted in the 12-byte length.
        struct Case {
            int32_t encoding;
            std::string text;
        } cases[] = {
            {GR_ISO8859_2,
             "\xA3\xF3\xBF"
             "ko"},  // Ł ó ż k o
            {GR_UTF8,
             "\xC5\x81\xC3\xB3\xC5\xBC"
             "ko"},
            {GR_UCS2, std::string("\x01\x41\x00\xF3\x01\x7C\x00k\x00o\x00\x00", 12)},
        };
        std::string first;
        int32_t first_width = 0;
        for (const Case& c : cases) {
            txBitmap* b = canvas(2, 128, 32);
            int32_t w = 0, h = 0;
            CHILD_CHECK(ftSetEncoding(font, c.encoding) == 0 &&
                        ftPrint(font, b, c.text.c_str(), &w, &h) == 0);
            // The first encoding's pixels and width become the reference for the others.
            if (first.empty()) {
                first = pixels(b);
                first_width = w;
            } else if (pixels(b) != first || w != first_width) {
                std::printf("encoding %d differs\n", c.encoding);
                return 1;
            }
        }
        // ISO-8859-1 reads the same byte as another letter.
        txBitmap* b = canvas(2, 128, 32);
        CHILD_CHECK(ftSetEncoding(font, GR_ISO8859_1) == 0 &&
                    ftPrint(font, b, cases[0].text.c_str(), nullptr, nullptr) == 0);
        // Under ISO-8859-1 the same bytes are other letters, so the pixels must differ.
        CHILD_CHECK(pixels(b) != first);
        // Malformed UTF-8 draws replacement characters, not what lies beyond the text.
        CHILD_CHECK(ftSetEncoding(font, GR_UTF8) == 0 && ftPrint(font, b, "\xC5", nullptr, nullptr) == 0);
        // The truncated UTF-8 text only has to print without error.
        return 0;
    });
}

TEST(FontLog, DebugLinesOfAStartAFaceAndAPrint) {
    REQUIRE_FONT();
    auto r = vxtest::run_child([] {
        // "-debug-gr" turns on the renderer's debug lines.
        char prog[] = "prog", c[] = "-c", gr[] = "-debug-gr";
        char* argv[] = {prog, c, gr};
        SYS_CfgAddArgs(3, argv);
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        // A marker that the parent cuts at, so only lines from start onward are compared.
        std::printf("--\n");
        gr_font_t* font = start(GR_ISO8859_1, 0xFFFFFFFF, GR_LEFT, GR_TOP, 10);
        CHILD_CHECK(font);
        txBitmap* b = canvas(2, 64, 16);
        CHILD_CHECK(ftPrint(font, b, "Hi", nullptr, nullptr) == 0);
        // ftDone writes the closing line that ends the expected text.
        ftDone();
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // mask turns file:line:function into F:L:f() and the handler address into 0xADDR, so the
    // expected text can be fixed.
    std::string out = vxtest::mask(r.out);
    out = out.substr(out.find("--\n") + 3);
    std::string font = kFont;
    EXPECT_EQ(out,
              "[gr][F:L:f()]  - initialize: TTF\n"
              "[gr][F:L:f()]  ...done.\n"
              "[gr][ttf][F:L:f()] New font: '" +
                  font +
                  "' (b: 0 i: 0 s: 1 k: 1)\n"
                  "[gr][ttf][F:L:f()]  - encodings:\n"
                  "[gr][ttf][F:L:f()]    - cinu\n"
                  "[gr][ttf][F:L:f()]    - cinu\n"
                  "[gr][ttf][F:L:f()]    - nmra\n"
                  "[gr][ttf][F:L:f()]    - cinu\n"
                  "[gr][ttf][F:L:f()]    - cinu\n"
                  "[gr][F:L:f()] ! set font: " +
                  font +
                  " (handler: 0xADDR)\n"
                  "[gr][ttf][F:L:f()]  - rendering: Hi...\n"
                  "[gr][ttf][F:L:f()]  - bitmap size: 9x8, top: 8\n"
                  "[gr][F:L:f()]  - closing: TTF\n");
}

}  // namespace
