#include "demo/program/debugfont.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/demo/program/gl_context.h"
#include "tests/demo/program/gl_recorder.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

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

using DebugFontGL = vxtest::XvfbTest;

// The font texture made as the main body makes it, and one glyph drawn over the whole viewport
// (4 x 6 texels onto 64 x 96 pixels): each texel shows as a block of 16 x 16, the glyph's top row
// at the top.
TEST_F(DebugFontGL, AGlyphShowsItsBitmapUpright) {
    auto r = vxtest::run_child([] {
        CHILD_CHECK(vxtest::open_gl_window(64, 96));
        unsigned char image[64 * 64] = {};
        for (int k = 0; k < FONT_BITMAP_BYTES; ++k)
            for (int j = 0; j < 8; ++j) image[k * 8 + j] = font_bit(k, j);
        GLuint font = 0;
        glGenTextures(1, &font);
        glBindTexture(GL_TEXTURE_2D, font);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, 1, 64, 64, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, image);
        glEnable(GL_TEXTURE_2D);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Grid cell (0, 0) spans x -1..-0.99 and y 1..0.98; this stretches it over the viewport.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(-1, -1, 0);
        glScalef(200, 100, 1);
        glTranslatef(1, -0.98f, 0);
        draw_text("A", false, 0, 0);
        std::string shown;
        for (int row = 0; row < 6; ++row) {
            for (int column = 0; column < 4; ++column)
                shown += vxtest::pixel(16 * column + 8, 96 - 16 * row - 8) == "255 255 255" ? '#' : '.';
            shown += '\n';
        }
        std::printf("%s", shown.c_str());
        return glGetError() == GL_NO_ERROR ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "..#.\n.#.#\n.###\n.#.#\n.#.#\n....\n");
}

}  // namespace
