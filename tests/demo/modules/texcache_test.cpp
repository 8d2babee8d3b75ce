#include "demo/modules/texcache.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "demo/modules/base.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/graphics/tx_support.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"
#include "tests/support/not_a_file.h"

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

// A PNG written with libpng as given: rows of packed samples, a palette of R, G, B entries and
// its transparency (ImageMagick refuses sides past 16K pixels).
void write_png(const std::string& path, int32_t w, int32_t h, int colour, int depth, const std::string& rows,
               const std::string& palette = "", const std::string& alpha = "") {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(palette.data()),
                     static_cast<int>(palette.size() / 3));
    if (!alpha.empty())
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(alpha.data()), static_cast<int>(alpha.size()),
                     nullptr);
    png_write_info(png, info);
    size_t stride = rows.size() / h;
    for (int32_t y = 0; y < h; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(rows.data() + y * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Every kind of image past the size limit (16400 x 2, GL's limit 16384 here) is fitted: read
// back, it equals its 8-bit R,G,B,A twin fitted the same way (16-bit samples within one step).
TEST_F(TexCache, FitsEveryKindOfImageToTheSizeLimit) {
    auto r = in_window(16, 16, [] {
        CHILD_CHECK(gl_caps.max_texture_size == 16384);
        const int32_t w = 16400, h = 2;
        std::string palette, alpha;
        for (int c = 0; c < 16; ++c) {
            palette += {static_cast<char>(c * 37 + 20), static_cast<char>(255 - c * 11),
                        static_cast<char>(c * 70 + 5)};
            alpha += static_cast<char>(c * 16);
        }
        auto index = [](int x, int y) { return (x * 3 + y * 5) % 16; };
        // A 16-bit sample near an 8-bit value, and that value taken to the nearest 8-bit one.
        auto wide = [](int v, int x) { return v * 256 + (x * 37) % 256; };
        auto narrow = [](int v16) { return static_cast<char>((v16 * 255 + 32767) / 65535); };
        struct Kind {
            const char* file;
            int colour, depth;
            bool paletted, transparent;
            int tolerance;
        } kinds[] = {
            {"p8.png", PNG_COLOR_TYPE_PALETTE, 8, true, false, 0},
            {"p4.png", PNG_COLOR_TYPE_PALETTE, 4, true, false, 0},
            {"p1.png", PNG_COLOR_TYPE_PALETTE, 1, true, false, 0},
            {"p8t.png", PNG_COLOR_TYPE_PALETTE, 8, true, true, 0},
            {"g8.png", PNG_COLOR_TYPE_GRAY, 8, false, false, 0},
            {"ga8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 0},
            {"g16.png", PNG_COLOR_TYPE_GRAY, 16, false, false, 1},
            {"ga16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 1},
            {"c24.png", PNG_COLOR_TYPE_RGB, 8, false, false, 0},
            {"c32.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 0},
            {"c48.png", PNG_COLOR_TYPE_RGB, 16, false, false, 1},
            {"c64.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 1},
            {"p8.bmp", 0, 8, true, false, 0},
        };
        for (const Kind& k : kinds) {
            std::string rows, twin;
            int channels = k.colour == PNG_COLOR_TYPE_GRAY ? 1 : k.colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 :
                           k.colour == PNG_COLOR_TYPE_RGB  ? 3 : 4;
            for (int y = 0; y < h; ++y) {
                int bits = 0, acc = 0;
                for (int x = 0; x < w; ++x) {
                    int c = index(x, y) % (k.depth == 1 ? 2 : 16);
                    int rgba[4] = {static_cast<uint8_t>(palette[3 * c]), static_cast<uint8_t>(palette[3 * c + 1]),
                                   static_cast<uint8_t>(palette[3 * c + 2]),
                                   k.transparent ? c * 16 : (x * 7 + y) % 256};
                    if (k.paletted) {
                        acc = acc << k.depth | c;
                        if ((bits += k.depth) == 8) rows += static_cast<char>(acc), acc = bits = 0;
                        if (!k.transparent) rgba[3] = 255;
                        for (int v : rgba) twin += static_cast<char>(v);
                        continue;
                    }
                    if (channels <= 2) rgba[0] = rgba[1] = rgba[2] = rgba[1];
                    if (channels == 1 || channels == 3) rgba[3] = 255;
                    int take[4][4] = {{1}, {1, 3}, {0, 1, 2}, {0, 1, 2, 3}};
                    for (int i = 0; i < channels; ++i) {
                        int v = rgba[take[channels - 1][i]];
                        if (k.depth == 16) {
                            int v16 = wide(v, x + i);
                            rows += {static_cast<char>(v16 >> 8), static_cast<char>(v16)};
                            v = static_cast<uint8_t>(narrow(v16));
                            if (channels <= 2 && i == 0) rgba[0] = rgba[1] = rgba[2] = v;
                            else rgba[take[channels - 1][i]] = v;
                        }
                    }
                    if (k.depth == 8) {
                        for (int i = 0; i < channels; ++i) rows += static_cast<char>(rgba[take[channels - 1][i]]);
                    }
                    for (int v : rgba) twin += static_cast<char>(v);
                }
            }
            if (std::string(k.file) == "p8.bmp") {
                // Bottom row first, B, G, R, 0 entries.
                std::string bmp = "BM" + txtest::le32(54 + 1024 + w * h) + txtest::le32(0) + txtest::le32(54 + 1024) +
                                  txtest::le32(40) + txtest::le32(w) + txtest::le32(h) + txtest::le16(1) +
                                  txtest::le16(8) + txtest::le32(0) + txtest::le32(w * h) + txtest::le32(2835) +
                                  txtest::le32(2835) + txtest::le32(256) + txtest::le32(0);
                for (int c = 0; c < 256; ++c)
                    bmp += c < 16 ? std::string{palette[3 * c + 2], palette[3 * c + 1], palette[3 * c], '\0'}
                                  : std::string(4, '\0');
                for (int y = h; y-- > 0;) bmp += rows.substr(static_cast<size_t>(y) * w, w);
                vxtest::write_file(k.file, bmp);
            } else {
                size_t entries = k.depth == 1 ? 2 : 16;  // a 1-bit palette holds two
                write_png(k.file, w, h, k.colour, k.depth, rows, k.paletted ? palette.substr(0, 3 * entries) : "",
                          k.transparent ? alpha.substr(0, entries) : "");
            }
            std::string twin_file = std::string("twin_") + k.file + ".png";
            write_png(twin_file, w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, twin);
            std::string texels[2];
            for (int i = 0; i < 2; ++i) {
                int32_t id = tex_load(short_string(i == 0 ? k.file : twin_file.c_str()), 1);
                GLint tw = 0, th = 0;
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
                // GL reads a grey texture back as grey and alpha; the twin's R and A stand for them.
                bool grey = channels <= 2 && !k.paletted;
                texels[i].assign(16384 * 2 * (grey && i == 0 ? 2 : 4), '\0');
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_2D, 0, grey && i == 0 ? GL_LUMINANCE_ALPHA : GL_RGBA, GL_UNSIGNED_BYTE,
                              texels[i].data());
                if (grey && i == 1) {
                    std::string la;
                    for (size_t t = 0; t < texels[1].size(); t += 4) la += {texels[1][t], texels[1][t + 3]};
                    texels[1] = la;
                }
                if (id == 0 || tw != 16384 || th != 2 || glGetError() != GL_NO_ERROR) {
                    std::printf("%s: %dx%d\n", k.file, tw, th);
                    return 1;
                }
            }
            int most = txtest::max_difference(texels[0], texels[1]);
            if (most > k.tolerance) {
                size_t at = 0;
                while (at < texels[0].size() && std::abs(texels[0][at] - texels[1][at]) <= k.tolerance) ++at;
                std::printf("%s differs from its twin by %d at byte %zu: %d %d\n", k.file, most, at,
                            static_cast<uint8_t>(texels[0][at]), static_cast<uint8_t>(texels[1][at]));
            }
            CHILD_CHECK(most <= k.tolerance);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// DXT blocks kept compressed are fitted by dropping their leading levels; a single level past
// the limit cannot be fitted and ends the program like a file that does not load.
TEST_F(TexCache, CompressedImagesPastTheLimitDropLevelsOrEndTheProgram) {
    // A DDS of DXT1 blocks, 16400 x 4, with the levels given (all blocks red).
    auto dds = [](int32_t levels) {
        std::string header(128, '\0');
        auto put = [&](size_t at, uint32_t v) { header.replace(at, 4, txtest::le32(v)); };
        header.replace(0, 4, "DDS ");
        put(4, 124);
        put(12, 4);
        put(16, 16400);
        put(28, static_cast<uint32_t>(levels));
        put(76, 32);
        put(80, 4);
        header.replace(84, 4, "DXT1");
        std::string blocks;
        for (int32_t l = 0, w = 16400, h = 4; l<levels; ++l, w /= 2, h = h / 2> 0 ? h / 2 : 1)
            for (int32_t b = 0; b < (w + 3) / 4 * ((h + 3) / 4); ++b)
                blocks += std::string("\x00\xF8\x00\xF8\0\0\0\0", 8);
        return header + blocks;
    };
    auto r = in_window(16, 16, [&] {
        if (!gl_caps.dxt1) return 50;
        vxtest::write_file("two.dds", dds(2));
        vxtest::write_file("one.dds", dds(1));
        tex_load("two.dds", 1);
        GLint w = 0, compressed = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
        CHILD_CHECK(w == 8200 && compressed == GL_TRUE && glGetError() == GL_NO_ERROR);
        tex_load("one.dds", 1);
        return 1;
    });
    if (r.exit_code == 50) GTEST_SKIP() << "the renderer has no S3TC";
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "Error occoured ! Texture Loader Error. ( one.dds )\n");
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

namespace {

// The dump's name holds a FIFO (held by another process or not), a folder, a device or a
// socket: nothing is written, the call returns at once and what lies there stays.
TEST(TexCacheDump, WhatIsNoRegularFileGetsNothing) {
    for (vxtest::NotAFile kind : vxtest::kEveryNotAFile) {
        SCOPED_TRACE(vxtest::name_of(kind));
        auto run = vxtest::run_with_not_a_file("dump.txt", kind, [&](const std::string& dir) {
            tex_dump((dir + "/dump.txt").c_str());
            return 0;
        });
        if (!run.made) continue;
        EXPECT_EQ(run.child.exit_code, 0) << "128 + 9 means it waited: " << run.child.out;
        EXPECT_EQ(run.left, vxtest::type_of(kind));
    }
}

// A dump that cannot be written whole (no room past 10 bytes, SIGXFSZ ignored) stops the
// program with the write error and leaves the old file and no temporary file.
TEST(TexCacheDump, AFailedWriteKeepsTheOldFile) {
    auto r = vxtest::run_child([] {
        vxtest::write_file("dump.txt", "old");
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10, 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
        tex_dump("dump.txt");
        return 0;
    });
    EXPECT_EQ(r.exit_code, 101) << r.out;
    EXPECT_EQ(r.file("dump.txt"), "old");
    EXPECT_EQ(vxtest::run_command("ls -A '" + r.dir + "' | grep -v -x .stdout").out, "dump.txt\n");
}

}  // namespace
