#include "demo/modules/texcache.h"

#include <gtest/gtest.h>

#include <string>

#include "demo/modules/base.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/graphics/tx_support.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using namespace demo_gl;
using TexCache = vxtest::XvfbTest;

int32_t refs_of(int32_t id) {
    for (int32_t i = 0; i < TEX_SLOTS; ++i)
        if (tex_table()[i].id == id && !tex_table()[i].free) return tex_table()[i].refs;
    return -1;
}

// The log without the texture loader's own lines.
std::string without_loader_lines(const std::string& log) {
    std::string out;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, 4, "[TL]") != 0) out += log.substr(at, end - at + 1);
    }
    return out;
}

bool is_texture(int32_t id) { return glIsTexture(static_cast<GLuint>(id)) == GL_TRUE; }

// The bound texture drawn over a viewport of its own size at the bottom left, texture row 0 at
// the bottom, so that each pixel samples one texel at its centre.
void draw_bound_texture(int32_t width, int32_t height) {
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
}

// Sharing by whole name and filter type, references, release, reset and filter types outside
// 0..3, in one window.
TEST_F(TexCache, SharesByNameAndFilterAndCountsReferences) {
    auto r = in_window(64, 64, [] {
        CHILD_CHECK(write_solid("a.tga", 2, 2, 255, 0, 0) && write_solid("A.tga", 2, 2, 0, 255, 0));

        int32_t a1 = tex_load("a.tga", 1);
        CHILD_CHECK(a1 != 0 && refs_of(a1) == 1);
        CHILD_CHECK(tex_load("a.tga", 1) == a1 && refs_of(a1) == 2);
        int32_t a0 = tex_load("a.tga", 0);
        int32_t upper = tex_load("A.tga", 1);
        CHILD_CHECK(a0 != a1 && upper != a1 && upper != a0);
        CHILD_CHECK(tex_get_bpp(a1) == 24);

        // Deleted at its second release only; the next load reads the file into the freed slot.
        tex_release(a1);
        CHILD_CHECK(is_texture(a1) && refs_of(a1) == 1);
        tex_release(a1);
        CHILD_CHECK(!is_texture(a1) && tex_table()[0].free && !tex_table()[0].uploaded);
        int32_t again = tex_load("a.tga", 1);
        CHILD_CHECK(tex_table()[0].id == again && !tex_table()[0].free);

        // Ids the cache does not hold change nothing.
        GLuint own = 0;
        glGenTextures(1, &own);
        tex_release(0);
        tex_release(static_cast<int32_t>(own));
        CHILD_CHECK(refs_of(again) == 1 && refs_of(a0) == 1);

        // After a reset the same name makes a second texture; the first stays valid.
        tex_reset();
        CHILD_CHECK(tex_table()[0].name == "empty" && tex_table()[0].filter == 3 && tex_table()[0].free);
        int32_t fresh = tex_load("a.tga", 1);
        CHILD_CHECK(fresh != again && is_texture(again) && is_texture(fresh));

        // Filter type 5: a texture with no filter set and no image, shared the second time.
        int32_t five = tex_load("a.tga", 5);
        GLint width = -1, min_filter = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
        CHILD_CHECK(five != fresh && width == 0 && min_filter == GL_NEAREST_MIPMAP_LINEAR);
        CHILD_CHECK(tex_load("a.tga", 5) == five && refs_of(five) == 2);

        tex_free_all();
        CHILD_CHECK(!is_texture(fresh) && !is_texture(five) && tex_table()[1].free);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Pixels reach GL in their own channel order, rows packed (three pixels of three bytes a row),
// with the filter types' parameters; mipmaps are built for types 2 and 3.
TEST_F(TexCache, UploadsPixelsInTheirOrderWithTheFilterParameters) {
    auto r = in_window(60, 40, [] {
        // Bottom row: red, green, blue; top row: white, black, yellow.
        CHILD_CHECK(write_image("six.tga", 3, 2, 24,
                                {255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                                 255, 255, 255, 0, 0, 0, 255, 255, 0}));
        struct Case {
            int32_t order, filter;
            GLint mag, min;
            bool mipmaps;
        } cases[] = {
            {0, 0, GL_NEAREST, GL_NEAREST, false},
            {1, 1, GL_LINEAR, GL_LINEAR, false},
            {1, 2, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, true},
            {0, 3, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, true},
        };
        for (const Case& c : cases) {
            txOptions(TX_ORDER, c.order);
            tex_load("six.tga", c.filter);
            GLint mag = 0, min = 0, level1 = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
            CHILD_CHECK(mag == c.mag && min == c.min && (level1 > 0) == c.mipmaps);
            if (c.filter >= 2) continue;
            draw_bound_texture(3, 2);
            const std::array<int, 4> want[] = {{255, 0, 0, 255},     {0, 255, 0, 255}, {0, 0, 255, 255},
                                               {255, 255, 255, 255}, {0, 0, 0, 255},   {255, 255, 0, 255}};
            for (int i = 0; i < 6; ++i) {
                std::array<int, 4> p = pixel_at(i % 3, i / 3);
                if (p != want[i]) std::printf("%d %d: %d %d %d\n", c.order, i, p[0], p[1], p[2]);
                CHILD_CHECK(p == want[i]);
            }
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Sides above the size limit are cut to it each on its own, with two log lines; a side equal to
// the limit is kept.
TEST_F(TexCache, ScalesDownToTheSizeLimit) {
    auto r = in_window(32, 32, [] {
        gl_caps.max_texture_size = 16;
        struct Case {
            const char* name;
            int32_t w, h, want_w, want_h;
            const char* log;
        } cases[] = {
            {"wide.tga", 64, 8, 16, 8, " - scaling down wide.tga\n   - 64x8 -> 16x8\n"},
            {"tall.tga", 32, 64, 16, 16, " - scaling down tall.tga\n   - 32x64 -> 16x16\n"},
            {"edge.tga", 16, 16, 16, 16, ""},
        };
        for (const Case& c : cases) {
            CHILD_CHECK(write_solid(c.name, c.w, c.h, 9, 9, 9));
            unlink("debug.log");
            tex_load(c.name, 1);
            GLint w = 0, h = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            CHILD_CHECK(w == c.want_w && h == c.want_h);
            std::string log = without_loader_lines(vxtest::read_file("debug.log"));
            if (log != c.log) std::printf("%s", log.c_str());
            CHILD_CHECK(log == c.log);
        }
        // Before the extension check has read the limit it is 0: no limit, nothing logged.
        gl_caps.max_texture_size = 0;
        unlink("debug.log");
        tex_load("wide.tga", 0);
        GLint w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        CHILD_CHECK(w == 64 && without_loader_lines(vxtest::read_file("debug.log")).empty());
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Paletted images of every index depth, grey with alpha and 16-bit samples read back from GL as
// ImageMagick decodes the file (16-bit samples to the nearest 8-bit value); a depth with no
// upload ends the program like a file that does not load.
TEST_F(TexCache, EveryImageKindReadsBackAsItsSource) {
    REQUIRE_CONVERT();
    auto r = in_window(16, 16, [] {
        std::string rgb;
        for (int i = 0; i < 13 * 7; ++i) {
            int c = (i % 13 * 3 + i / 13 * 5) % 16;
            rgb += {static_cast<char>(c * 37 + 20), static_cast<char>(255 - c * 11),
                    static_cast<char>(c * 70 + 5)};
        }
        vxtest::write_file("c16.ppm", txtest::ppm(13, 7, rgb));
        struct Kind {
            const char *file, *make;
            bool grey, wide;
        } kinds[] = {
            {"p4.png", "c16.ppm -define png:bit-depth=4 PNG8:p4.png", false, false},
            {"p1.png", "c16.ppm -colors 2 -define png:bit-depth=1 PNG8:p1.png", false, false},
            {"ga.png",
             "c16.ppm -alpha set -channel A -fx i/w +channel -colorspace gray -define png:color-type=4 "
             "-depth 8 "
             "PNG:ga.png",
             true, false},
            {"c64.png",
             "c16.ppm -evaluate multiply 0.97 -alpha set -channel A -fx j/h +channel -depth 16 PNG64:c64.png",
             false, true},
        };
        for (const Kind& k : kinds) {
            CHILD_CHECK(txtest::convert(k.make));
            const char* file = k.file;
            std::string want = txtest::texels_of(file, k.wide, k.grey);
            for (int32_t order : {0, 1}) {
                txOptions(TX_ORDER, order);
                int32_t id = tex_load(short_string(file), order);
                std::string got(want.size(), '\0');
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_2D, 0, k.grey ? GL_LUMINANCE_ALPHA : GL_RGBA, GL_UNSIGNED_BYTE,
                              got.data());
                if (got != want) std::printf("%s order %d differs\n", file, order);
                CHILD_CHECK(id != 0 && got == want);
            }
        }
        CHILD_CHECK(
            txtest::convert("c16.ppm -colorspace gray -depth 2 -define png:bit-depth=2 -define "
                            "png:color-type=0 PNG:g2.png"));
        tex_load("g2.png", 1);
        return 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "Error occoured ! Texture Loader Error. ( g2.png )\n");
}

// A compressed image keeps its blocks: one DXT1 block of pure red.
TEST_F(TexCache, UploadsCompressedLevelsAsTheyAre) {
    auto r = in_window(16, 16, [] {
        txBitmap* image = txCreateDummy(0, 4, 4);
        CHILD_CHECK(image && gl_caps.dxt1);
        SYS_MEM_FREE(image->data[0]);
        image->data[0] = static_cast<uint8_t*>(SYS_MemGet(8, "block"));
        const uint8_t block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};  // both ends 565 red, all index 0
        std::copy(block, block + 8, image->data[0]);
        image->type = 5;
        image->subtype = TX_DXT1;
        image->sizes[0] = 8;
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        tex_upload(image, true);
        txFree(&image);
        GLint compressed = 0, max_level = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &max_level);
        CHILD_CHECK(compressed == GL_TRUE && max_level == 0);
        draw_bound_texture(4, 4);
        CHILD_CHECK(pixel_at(1, 1) == (std::array<int, 4>{255, 0, 0, 255}));
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A file that cannot be loaded, and a table with no free slot, end the program through
// fatal_error (exit code 0).
TEST_F(TexCache, UnloadableFileOrFullTableEndsTheProgram) {
    struct Case {
        bool fill;
        const char* out;
    } cases[] = {
        {false, "Error occoured ! Texture Loader Error. ( missing.tga )\n"},
        {true, "Error occoured ! Texture cache full. ( x.tga )\n"},
    };
    for (const Case& c : cases) {
        auto r = in_window(16, 16, [&] {
            CHILD_CHECK(write_solid("x.tga", 1, 1, 1, 2, 3));
            if (!c.fill) tex_load("missing.tga", 1);
            // Every slot in use: one file under as many filter types.
            for (int32_t i = 0; i < TEX_SLOTS; ++i) tex_load("x.tga", i);
            tex_load("x.tga", TEX_SLOTS);
            return 1;
        });
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
}

// The dump lists the slots in use; an emptied table gives the two header lines.
TEST_F(TexCache, DumpListsTheSlotsInUse) {
    auto r = in_window(16, 16, [] {
        tex_dump("empty.txt");
        CHILD_CHECK(write_solid("d.tga", 1, 1, 1, 2, 3));
        int32_t id = tex_load("d.tga", 2);
        tex_load("d.tga", 2);
        tex_dump("used.txt");
        std::printf("%d\n", id);
        tex_dump("no/such/dir/x.txt");
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string header = "Velmorit texture management system\n \n";
    EXPECT_EQ(r.file("empty.txt"), header);
    std::string id = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(r.file("used.txt"), header + "d.tga OpenGL ref.:" + id + " uploaded:TRUE type:2 reqs.:2\n");
}

// Reloading reads every live texture again into a new name; one whose file is gone keeps its
// old texture, with a log line.
TEST_F(TexCache, ReloadMakesNewNamesAndKeepsWhatCannotBeRead) {
    auto r = in_window(16, 16, [] {
        CHILD_CHECK(write_solid("k.tga", 1, 1, 1, 2, 3) && write_solid("gone.tga", 1, 1, 1, 2, 3));
        int32_t kept = tex_load("k.tga", 3);
        int32_t gone = tex_load("gone.tga", 1);
        unlink("gone.tga");
        unlink("debug.log");
        tex_reload_all();
        CHILD_CHECK(tex_table()[0].id != kept && is_texture(tex_table()[0].id) && !is_texture(kept));
        CHILD_CHECK(tex_table()[1].id == gone && is_texture(gone) && tex_table()[1].uploaded);
        CHILD_CHECK(vxtest::read_file("debug.log") ==
                    "Error occoured ! Texture Loader Error. (NIL RETURN VALUE)\n");
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
