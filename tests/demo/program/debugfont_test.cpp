#include "demo/program/debugfont.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/demo/program/gl_recorder.h"

namespace {

// The glyph of code c as 6 rows of 4 characters, '#' for a lit pixel.
std::string glyph(int c) {
    int i = c - 32, column = 4 * (i % 16), top = 6 * (i / 16);
    std::string s;
    for (int row = top; row < top + 6; ++row) {
        for (int x = column; x < column + 4; ++x) s += font_bit(row * 8 + x / 8, x % 8) ? '#' : '.';
        s += '\n';
    }
    return s;
}

TEST(DebugFont, BitmapHoldsTheGlyphs) {
    EXPECT_EQ(glyph(' '), "....\n....\n....\n....\n....\n....\n");
    EXPECT_EQ(glyph(127), "####\n####\n####\n####\n####\n####\n");
    // Glyphs stand in the three right columns of their cell.
    EXPECT_EQ(glyph('1'), "..#.\n.##.\n..#.\n..#.\n.###\n....\n");
    EXPECT_EQ(glyph('A'), "..#.\n.#.#\n.###\n.#.#\n.#.#\n....\n");
    EXPECT_EQ(font_bit(0, 6), 255);  // the stem of '!'
    EXPECT_EQ(font_bit(0, 0), 0);
    EXPECT_EQ(font_bit(288, 0), 0);
    EXPECT_EQ(font_bit(-1, 0), 0);
    EXPECT_EQ(font_bit(0, 8), 0);
}

TEST(DebugFont, IntegersAsDecimalText) {
    struct {
        int32_t v;
        const char* text;
    } cases[] = {
        {-1234, "-1234"}, {0, "0"}, {7, "7"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        short_string out = "old";
        int_to_str(c.v, out);
        EXPECT_EQ(std::string(out.view()), c.text);
    }
}

TEST(DebugFont, GlyphQuadsInGridAndDeviceCoordinates) {
    struct {
        char c;
        bool ndc;
        float x, y;
        const char* quad;
    } cases[] = {
        // 'A' is index 33: cell column 1, row 2.
        {'A', false, 0, 0,
         "Begin 7\nTexCoord 0.0625 0.1875\nVertex -1 1\nTexCoord 0.125 0.1875\nVertex -0.99 1\n"
         "TexCoord 0.125 0.28125\nVertex -0.99 0.98\nTexCoord 0.0625 0.28125\nVertex -1 0.98\nEnd\n"},
        // The last grid cell ends at the right and bottom edges.
        {'~', false, 199, 99,
         "Begin 7\nTexCoord 0.875 0.46875\nVertex 0.99 -0.98\nTexCoord 0.9375 0.46875\nVertex 1 -0.98\n"
         "TexCoord 0.9375 0.5625\nVertex 1 -1\nTexCoord 0.875 0.5625\nVertex 0.99 -1\nEnd\n"},
        {'\n', true, 0.5f, -0.5f,
         "Begin 7\nTexCoord 0 0\nVertex 0.5 -0.5\nTexCoord 0.0625 0\nVertex 0.51 -0.5\n"
         "TexCoord 0.0625 0.09375\nVertex 0.51 -0.52\nTexCoord 0 0.09375\nVertex 0.5 -0.52\nEnd\n"},
        {static_cast<char>(200), true, 0, 0,
         "Begin 7\nTexCoord 0 0\nVertex 0 0\nTexCoord 0.0625 0\nVertex 0.01 0\n"
         "TexCoord 0.0625 0.09375\nVertex 0.01 -0.02\nTexCoord 0 0.09375\nVertex 0 -0.02\nEnd\n"},
    };
    for (const auto& c : cases) {
        vxtest::GLRecorder gl;
        draw_glyph(c.c, c.ndc, c.x, c.y);
        EXPECT_EQ(gl.text(), c.quad) << int(c.c);
    }
}

// The corner of each character's first vertex, in order.
std::string corners() {
    std::string s;
    for (size_t i = 0; i < vxtest::GLRecorder::lines().size(); ++i)
        if (vxtest::GLRecorder::lines()[i] == "Begin 7") s += vxtest::GLRecorder::lines()[i + 2] + "\n";
    return s;
}

TEST(DebugFont, TextRunsToTheRight) {
    vxtest::GLRecorder gl;
    draw_text("", false, 3, 4);
    EXPECT_EQ(gl.text(), "");
    draw_text("ab c", false, 1, 1);
    EXPECT_EQ(corners(), "Vertex -0.99 0.98\nVertex -0.98 0.98\nVertex -0.97 0.98\nVertex -0.96 0.98\n");
    gl.lines().clear();
    draw_text("xyz", true, -0.5f, 0.25f);
    EXPECT_EQ(corners(), "Vertex -0.5 0.25\nVertex -0.49 0.25\nVertex -0.48 0.25\n");
}

}  // namespace
