// Texture manager under Xvfb: uploads read back from OpenGL, names, reloads and the log.
#include "framework/graphics/TM.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/graphics/TL.h"
#include "framework/graphics/WM.h"
#include "framework/graphics/converters.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/glu.h"
#include "tests/graphics/tx_support.h"
#include "tests/graphics/vtz_edit.h"
#include "tests/platform/check.h"
#include "tests/support/child.h"

namespace {

using TextureManager = vxtest::XvfbTest;

// In a child: a window with a current context, both GL tables, the loader and the manager.
bool start_gl() {
    if (wmInit() != 0 || glu_stub() != 0) return false;
    wm_window_t* w = wmCreateWindow(0, 0, 64, 64);
    if (!w || wmShowWindow(w) != 0 || wmMakeCurrent(w) != 1) return false;
    txInit(nullptr);
    return tmInit() == 0;
}

// Runs a scenario with GL started; its log goes to standard output when with_log is set.
vxtest::ChildResult run_gl(const std::function<int()>& body, const char* switches = "") {
    return vxtest::run_child([&] {
        char prog[] = "prog", c[] = "-c";
        std::string more = switches;
        char* argv[] = {prog, c, more.data()};
        SYS_CfgAddArgs(more.empty() ? 2 : 3, argv);
        SYS_LogSetFile(vxtest::here("debug.log").c_str());
        SYS_LogInit();
        if (!start_gl()) return 100;
        std::printf("--\n");
        return body();
    });
}

// A one-level image of the given subtype and bits, bytes 1, 2, 3, ...
txBitmap* image(int32_t subtype, int32_t w, int32_t h, int32_t bits) {
    txBitmap* b = tx_new_image("test", "test level", w, h, bits);
    if (!b) return nullptr;
    b->type = subtype == 1 ? 0 : 1;
    b->subtype = subtype;
    for (int32_t i = 0; i < b->sizes[0]; ++i) b->data[0][i] = static_cast<uint8_t>(i + 1);
    return b;
}

int32_t tex_param(GLenum name) {
    GLint v = -1;
    gl.glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

int32_t level_param(int32_t level, GLenum name) {
    GLint v = -1;
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &v);
    return v;
}

int32_t bound() {
    GLint v = -1;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
    return v;
}

// Level 0 of the bound texture as RGBA bytes, or as grey bytes.
std::string read_back(int32_t w, int32_t h, bool grey = false) {
    std::string out(static_cast<size_t>(w) * h * (grey ? 1 : 4), '\0');
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, grey ? GL_LUMINANCE : GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

std::string log_after_start(const vxtest::ChildResult& r) {
    std::string out = vxtest::mask(r.out);
    size_t at = out.find("--\n");
    return at == std::string::npos ? out : out.substr(at + 3);
}

TEST_F(TextureManager, LoadByNameReadsOnceAndBindsAgain) {
    auto r = run_gl([] {
        vxtest::write_file("wall.ppm", std::string("P6\n2 2\n255\n") + std::string(12, '\x40'));
        int32_t id = tmLoad("wall.ppm", TM_LINEAR);
        CHILD_CHECK(id > 0 && bound() == id && SYS_GetError() == 0);
        CHILD_CHECK(unlink("wall.ppm") == 0);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        CHILD_CHECK(tmLoad("wall.ppm", TM_LINEAR_MIPMAP) == id && bound() == id);
        tm_node_t* node = tmFind("wall.ppm");
        CHILD_CHECK(node && node->references == 2 && node->filter == TM_LINEAR && node->uploaded == 1);
        CHILD_CHECK(tmGetId("wall.ppm") == id && tmGetBitmap("wall.ppm") == node->image);
        CHILD_CHECK(node->image->width == 2 && level_param(0, GL_TEXTURE_WIDTH) == 2);
        // A missing file: the loader's code is logged, 1005 returned, and nothing is kept.
        CHILD_CHECK(tmLoad("gone.ppm", TM_LINEAR) == -1 && SYS_GetError() == ERR_TX_TYPE);
        CHILD_CHECK(!tmFind("gone.ppm") && SYS_GetError() == ERR_NOT_FOUND);
        vxtest::write_file("gone.ppm", std::string("P6\n1 1\n255\n") + std::string(3, '\x40'));
        CHILD_CHECK(tmLoad("gone.ppm", TM_LINEAR) > 0);
        CHILD_CHECK(tmDone() == 0 && !tmFind("wall.ppm"));
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(log_after_start(r), "[TM][F:L:f()]  ! texture loading error: 1\n");
}

// The four filter kinds and one that sets none; pixels of every subtype read back from GL,
// widths whose rows are not a multiple of four included.
TEST_F(TextureManager, UploadFiltersAndPixelFormats) {
    auto r = run_gl([] {
        struct Filter {
            int32_t kind, min, mag, mipmapped;
        } filters[] = {
            {TM_NEAREST, GL_NEAREST, GL_NEAREST, 0},
            {TM_LINEAR, GL_LINEAR, GL_LINEAR, 0},
            {TM_NEAREST_MIPMAP, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, 1},
            {TM_LINEAR_MIPMAP, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1},
            {7, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, 1},  // GL's defaults stay
        };
        for (const Filter& f : filters) {
            txBitmap* b = image(0, 4, 4, 24);
            std::string name = "f" + std::to_string(f.kind);
            CHILD_CHECK(tmLoadFromBitmap(name.c_str(), b, f.kind) > 0);
            bool ok = tex_param(GL_TEXTURE_MIN_FILTER) == f.min &&
                      tex_param(GL_TEXTURE_MAG_FILTER) == f.mag && tex_param(GL_TEXTURE_WRAP_S) == GL_CLAMP &&
                      tex_param(GL_TEXTURE_WRAP_T) == GL_CLAMP &&
                      (level_param(1, GL_TEXTURE_WIDTH) == 2) == (f.mipmapped == 1);
            if (!ok) {
                std::printf("filter %d: min %x mag %x level 1 width %d\n", f.kind,
                            tex_param(GL_TEXTURE_MIN_FILTER), tex_param(GL_TEXTURE_MAG_FILTER),
                            level_param(1, GL_TEXTURE_WIDTH));
                return 1;
            }
        }
        struct Format {
            int32_t subtype, bits;
            std::vector<int> order;  // source byte of each byte read back (-1: 255)
        } formats[] = {
            {0, 24, {0, 1, 2, -1}},
            {1, 24, {2, 1, 0, -1}},
            {2, 32, {0, 1, 2, 3}},
            {3, 8, {0}},
        };
        for (const Format& f : formats) {
            txBitmap* b = image(f.subtype, 3, 2, f.bits);
            std::string name = "p" + std::to_string(f.subtype);
            CHILD_CHECK(tmLoadFromBitmap(name.c_str(), b, TM_NEAREST) > 0);
            std::string got = read_back(3, 2, f.subtype == 3), want;
            int32_t p = f.bits / 8;
            for (int32_t i = 0; i < 6; ++i)
                for (int c : f.order) want += static_cast<char>(c < 0 ? 255 : b->data[0][i * p + c]);
            if (got != want) {
                std::printf("subtype %d read back differs\n", f.subtype);
                return 1;
            }
        }
        // A canvas from txCreateDummy (type 2, its kind) holds R,G,B,A.
        txBitmap* canvas = txCreateDummy(2, 3, 2);
        for (int32_t i = 0; i < 24; ++i) canvas->data[0][i] = static_cast<uint8_t>(10 * i);
        CHILD_CHECK(tmLoadFromBitmap("canvas", canvas, TM_NEAREST) > 0 &&
                    read_back(3, 2) == std::string(reinterpret_cast<char*>(canvas->data[0]), 24));
        // A paletted image goes up through its palette (entries in the image's channel order);
        // one that lost its palette has no upload: no texture, 1004 and the loading error line.
        txBitmap* paletted = image(4, 3, 2, 8);
        paletted->palette = static_cast<uint8_t*>(SYS_MemGet(1024, "palette"));
        for (int32_t i = 0; i < 1024; ++i) paletted->palette[i] = static_cast<uint8_t>(255 - i / 4 - i % 4);
        CHILD_CHECK(tmLoadFromBitmap("paletted", paletted, TM_NEAREST) > 0);
        std::string want;
        for (int32_t i = 0; i < 6; ++i)
            want += std::string(reinterpret_cast<char*>(paletted->palette + 4 * (i + 1)), 3) + '\xff';
        CHILD_CHECK(read_back(3, 2) == want);
        txBitmap* lost = image(4, 4, 4, 8);
        CHILD_CHECK(tmLoadFromBitmap("lost", lost, TM_LINEAR) == -1 && SYS_GetError() == ERR_TX_BPP);
        CHILD_CHECK(!tmFind("lost"));
        txFree(&lost);
        // Stored levels go up as they are, with the highest level set.
        txBitmap* levels = image(2, 4, 2, 32);
        levels->levels = 3;
        levels->data[1] = static_cast<uint8_t*>(SYS_MemGet(8, "level 1"));
        levels->sizes[1] = 8;
        levels->data[2] = static_cast<uint8_t*>(SYS_MemGet(4, "level 2"));
        levels->sizes[2] = 4;
        CHILD_CHECK(tmLoadFromBitmap("levels", levels, TM_LINEAR_MIPMAP) > 0);
        CHILD_CHECK(tex_param(GL_TEXTURE_MAX_LEVEL) == 2 && level_param(1, GL_TEXTURE_WIDTH) == 2 &&
                    level_param(2, GL_TEXTURE_WIDTH) == 1 && level_param(2, GL_TEXTURE_HEIGHT) == 1);
        CHILD_CHECK(tmDone() == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Every kind of image a common tool writes, loaded by name in both channel orders, reads back
// from GL equal to ImageMagick's decode of the file; a depth with no upload fails with 1004.
TEST_F(TextureManager, EveryImageKindReadsBackAsItsSource) {
    REQUIRE_CONVERT();
    auto r = run_gl([] {
        // 13 x 7 pixels (rows that are no whole number of bytes or words) of 40 and 16 and 2
        // colours, none of them grey.
        auto source = [](const char* file, int colours) {
            std::string rgb;
            for (int i = 0; i < 13 * 7; ++i) {
                int c = (i % 13 * 3 + i / 13 * 5) % colours;
                rgb += {static_cast<char>(c * 37 + 20), static_cast<char>(255 - c * 11),
                        static_cast<char>(c * 70 + 5)};
            }
            vxtest::write_file(file, txtest::ppm(13, 7, rgb));
        };
        source("c40.ppm", 40);
        source("c16.ppm", 16);
        source("c2.ppm", 2);
        struct Kind {
            const char* file;
            const char* make;  // convert's arguments
            int32_t bits;
            bool grey = false;  // read back as luminance and alpha
        } kinds[] = {
            {"p8.png", "c40.ppm -define png:bit-depth=8 PNG8:p8.png", 8},
            {"p4.png", "c16.ppm -define png:bit-depth=4 PNG8:p4.png", 4},
            {"p1.png", "c2.ppm -define png:bit-depth=1 PNG8:p1.png", 1},
            {"p8.bmp", "c40.ppm -type Palette -compress none BMP3:p8.bmp", 8},
            {"g8.png", "c40.ppm -colorspace gray -define png:color-type=0 -depth 8 PNG:g8.png", 8, true},
            {"ga.png",
             "c40.ppm -alpha set -channel A -fx i/w +channel -colorspace gray -define png:color-type=4 "
             "-depth 8 "
             "PNG:ga.png",
             16, true},
            {"c24.png", "c40.ppm PNG24:c24.png", 24},
            {"c32.png", "c40.ppm -alpha set -channel A -fx j/h +channel PNG32:c32.png", 32},
            {"c48.png", "c40.ppm -evaluate multiply 0.97 -depth 16 PNG48:c48.png", 48},
            {"c64.png",
             "c40.ppm -evaluate multiply 0.97 -alpha set -channel A -fx j/h +channel -depth 16 PNG64:c64.png",
             64},
            {"c24.bmp", "c40.ppm BMP3:c24.bmp", 24},
            {"g16.png", "c40.ppm -colorspace gray -define png:color-type=0 -depth 16 PNG:g16.png", 16, true},
            {"ga16.png",
             "c40.ppm -alpha set -channel A -fx i/w +channel -colorspace gray -define png:color-type=4 "
             "-depth 16 PNG:ga16.png",
             32, true},
            // Palette transparency (tRNS) and a grey colour key.
            {"p8t.png", "c16.ppm -transparent '#14ff05' PNG8:p8t.png", 8},
            {"g8t.png", "g.pgm -transparent '#0a0a0a' -define png:color-type=0 -depth 8 PNG:g8t.png", 16,
             true},
            {"c24t.png", "c16.ppm -transparent '#14ff05' PNG24:c24t.png", 32},  // a colour key
            {"pa.tga", "", 32},
        };
        {
            std::string grey;
            for (int i = 0; i < 13 * 7; ++i) grey += static_cast<char>((i * 7) % 50 * 5);
            vxtest::write_file("g.pgm", txtest::pgm(13, 7, grey));
        }
        // A colour-mapped TGA whose 256 map entries carry alpha (B, G, R, A), stored bottom up.
        {
            std::string tga = std::string("\0\1\1\0\0\0\1\x20\0\0\0\0", 12) + txtest::le16(13) +
                              txtest::le16(7) + std::string("\x08\x00", 2);
            for (int i = 0; i < 256; ++i)
                tga += {static_cast<char>(i * 5), static_cast<char>(255 - i), static_cast<char>(i * 3),
                        static_cast<char>(i * 40 % 256)};
            for (int i = 0; i < 13 * 7; ++i) tga += static_cast<char>((i * 7) % 20);
            vxtest::write_file("pa.tga", tga);
        }
        for (const Kind& k : kinds) {
            CHILD_CHECK(!*k.make || txtest::convert(k.make));
            bool wide = std::string(k.file).find("16") != std::string::npos || k.bits > 32;
            std::string want = txtest::texels_of(k.file, wide, k.grey);
            // Flipped: the rows (13 texels each) in reverse order.
            size_t row = want.size() / 7;
            std::string flipped;
            for (size_t y = 7; y-- > 0;) flipped += want.substr(y * row, row);
            for (int32_t flip : {0, 1})
                for (int32_t order : {0, 1}) {
                    txOptions(TX_ORDER, order);
                    txOptions(TX_FLIP, flip);
                    int32_t id = tmLoad(k.file, TM_NEAREST);
                    std::string got(want.size(), '\0');
                    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
                    gl.glGetTexImage(GL_TEXTURE_2D, 0, k.grey ? GL_LUMINANCE_ALPHA : GL_RGBA,
                                     GL_UNSIGNED_BYTE, got.data());
                    if (id <= 0 || tmGetBitmap(k.file)->bits != k.bits || got != (flip ? flipped : want)) {
                        std::printf("%s order %d flip %d: id %d error %d bits %d\n", k.file, order, flip, id,
                                    SYS_GetError(), id > 0 ? tmGetBitmap(k.file)->bits : 0);
                        return 1;
                    }
                    tm_node_t* node = tmFind(k.file);
                    txFree(&node->image);
                    tmUnload(k.file);
                }
            txOptions(TX_FLIP, 0);
        }
        // A 2-bit grey image has no upload: the loading error line, 1004, nothing kept.
        CHILD_CHECK(
            txtest::convert("c2.ppm -colorspace gray -depth 2 -define png:bit-depth=2 -define "
                            "png:color-type=0 PNG:g2.png"));
        CHILD_CHECK(tmLoad("g2.png", TM_LINEAR) == -1 && SYS_GetError() == ERR_TX_BPP && !tmFind("g2.png"));
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(log_after_start(r), "[TM][F:L:f()]  ! texture loading error: 1004\n");
}

// Shrinking a paletted image averages its colours, never its indices: halved by the texture
// quality and by txScale, each paletted image equals its colour twin halved the same way.
TEST_F(TextureManager, ShrinkingAPalettedImageAveragesColours) {
    REQUIRE_CONVERT();
    auto r = run_gl([] {
        for (int colours : {40, 16, 2}) {
            std::string rgb;
            for (int i = 0; i < 13 * 7; ++i) {
                int c = (i % 13 * 3 + i / 13 * 5) % colours;
                rgb += {static_cast<char>(c * 37 + 20), static_cast<char>(255 - c * 11),
                        static_cast<char>(c * 70 + 5)};
            }
            vxtest::write_file("c" + std::to_string(colours) + ".ppm", txtest::ppm(13, 7, rgb));
        }
        struct Pair {
            const char *paletted, *make, *twin, *make_twin;
        } pairs[] = {
            {"p8.png", "c40.ppm -define png:bit-depth=8 PNG8:p8.png", "t8.png", "c40.ppm PNG24:t8.png"},
            {"p4.png", "c16.ppm -define png:bit-depth=4 PNG8:p4.png", "t4.png", "c16.ppm PNG24:t4.png"},
            {"p1.png", "c2.ppm -define png:bit-depth=1 PNG8:p1.png", "t1.png", "c2.ppm PNG24:t1.png"},
            {"p8.bmp", "c40.ppm -type Palette -compress none BMP3:p8.bmp", "t8.bmp", "c40.ppm BMP3:t8.bmp"},
            {"p8t.png", "c16.ppm -transparent '#14ff05' PNG8:p8t.png", "t8t.png",
             "c16.ppm -transparent '#14ff05' PNG32:t8t.png"},
        };
        for (const Pair& p : pairs) {
            CHILD_CHECK(txtest::convert(p.make) && txtest::convert(p.make_twin));
            // The texture quality, through the texture manager.
            txOptions(TX_QUALITY, 1);
            std::string texels[2];
            const char* files[2] = {p.paletted, p.twin};
            for (int i = 0; i < 2; ++i) {
                CHILD_CHECK(tmLoad(files[i], TM_NEAREST) > 0 && level_param(0, GL_TEXTURE_WIDTH) == 6 &&
                            level_param(0, GL_TEXTURE_HEIGHT) == 3);
                texels[i] = read_back(6, 3);
            }
            txOptions(TX_QUALITY, 0);
            // txScale on the loaded bitmaps.
            txtest::Owned a(txLoad(p.paletted)), b(txLoad(p.twin));
            CHILD_CHECK(a && b && txScale(a.b, 6, 3) == 0 && txScale(b.b, 6, 3) == 0);
            // A paletted image keeps the order its palette has; the twin's was made TX_ORDER's.
            if (a->type != b->type) CHILD_CHECK(txSwapRB(a.b) == 0);
            if (texels[0] != texels[1] || txtest::level0(a.b) != txtest::level0(b.b) || a->bits != b->bits ||
                a->width != 6 || a->palette) {
                std::printf("%s differs from its twin\n", p.paletted);
                return 1;
            }
        }
        CHILD_CHECK(tmDone() == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// A bitmap the manager refuses leaves nothing behind: no node, the bitmap still the caller's,
// and a node of that name keeps its image and texture; a later tmLoad of the name reads the file.
TEST_F(TextureManager, RefusedBitmapLeavesNothingBehind) {
    auto r = run_gl([] {
        int32_t live = sys_mem_live_count();
        auto refused = [](int32_t kind) {
            txBitmap* b = image(3, 4, 4, 8);
            if (kind == 0) b->subtype = 4;  // indices without their palette
            if (kind == 1) b->bits = 2;     // packed grey
            if (kind == 2) b->bits = 12;    // no reader gives it
            return b;
        };
        for (int32_t kind = 0; kind < 3; ++kind) {
            txBitmap* b = refused(kind);
            CHILD_CHECK(tmLoadFromBitmap("r", b, TM_LINEAR) == -1 && SYS_GetError() == ERR_TX_BPP);
            CHILD_CHECK(!tmFind("r"));
            txFree(&b);
            CHILD_CHECK(tmLoad("r", TM_LINEAR) == -1 && SYS_GetError() == ERR_TX_TYPE && !tmFind("r"));
            vxtest::write_file("r", std::string("P6\n1 1\n255\n") + std::string(3, '\x40'));
            CHILD_CHECK(tmLoad("r", TM_LINEAR) > 0 && tmGetBitmap("r")->width == 1);
            txBitmap* loaded = tmGetBitmap("r");
            CHILD_CHECK(tmUnload("r") == 0 && unlink("r") == 0 && txFree(&loaded) == 0);
            // A node that exists keeps what it had.
            txBitmap* good = image(0, 2, 2, 24);
            int32_t id = tmLoadFromBitmap("kept", good, TM_NEAREST);
            b = refused(kind);
            CHILD_CHECK(id > 0 && tmLoadFromBitmap("kept", b, TM_LINEAR) == -1 &&
                        SYS_GetError() == ERR_TX_BPP);
            CHILD_CHECK(tmReloadFromBitmap("kept", b) == -1 && SYS_GetError() == ERR_TX_BPP);
            tm_node_t* node = tmFind("kept");
            CHILD_CHECK(node && node->image == good && node->texture == static_cast<uint32_t>(id) &&
                        node->uploaded == 1 && gl.glIsTexture(node->texture) && node->references == 1);
            txFree(&b);
            CHILD_CHECK(tmDone() == 0 && sys_mem_live_count() == live);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(TextureManager, CompressedLevelsAndTheirUploadErrors) {
    auto r = run_gl([] {
        const char* extensions = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
        if (!extensions || !std::strstr(extensions, "GL_EXT_texture_compression_s3tc")) return 50;
        txBitmap* b = tx_new_bitmap("dxt");
        b->type = 5;
        b->subtype = TX_DXT1;
        b->width = b->height = 4;
        b->levels = 3;
        for (int32_t i = 0; i < 3; ++i) {
            b->sizes[i] = 8;
            b->data[i] = static_cast<uint8_t*>(SYS_MemGet(8, "dxt level"));
        }
        CHILD_CHECK(tmLoadFromBitmap("dxt", b, TM_LINEAR_MIPMAP) > 0);
        CHILD_CHECK(tex_param(GL_TEXTURE_MAX_LEVEL) == 2 && level_param(0, GL_TEXTURE_COMPRESSED) == 1 &&
                    level_param(0, GL_TEXTURE_INTERNAL_FORMAT) == TX_DXT1 &&
                    level_param(2, GL_TEXTURE_WIDTH) == 1);
        // A level with the wrong byte count is refused by GL: the upload fails and the node
        // is left without a texture, every refused level logged.
        b->sizes[1] = 4;
        CHILD_CHECK(tmReload("dxt") == -1 && SYS_GetError() == ERR_TX_TYPE);
        CHILD_CHECK(tmFind("dxt")->uploaded == 0 && tmFind("dxt")->texture == 0);
        std::fflush(stdout);
        return 0;
    });
    if (r.exit_code == 50) GTEST_SKIP() << "the renderer has no S3TC";
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(log_after_start(r),
              "[TM][F:L:f()] Texture upload error: 1281 (0x0501)\n"
              "[TM][F:L:f()]  - node's name: dxt\n");
}

// GLU's mipmap builder refusing, as it does when it has no memory.
GLint refusing_mipmaps(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) { return 100902; }

bool has_s3tc() {
    const char* extensions = reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS));
    return extensions && std::strstr(extensions, "GL_EXT_texture_compression_s3tc");
}

// An upload GL refuses, or with a level that cannot be handed to it, fails on every road into
// the manager (a bitmap, a reload from the held image or another bitmap, a load of a held name
// or of a file) with 1005, leaving no texture: never a texture with an undefined level.
TEST_F(TextureManager, RefusedUploadsFailOnEveryRoad) {
    auto r = run_gl([] {
        GLint max = 0;
        gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
        CHILD_CHECK(max > 0);
        auto dxt = [](int32_t broken) {
            txBitmap* b = tx_new_bitmap("dxt");
            b->type = 5, b->subtype = TX_DXT1, b->width = b->height = 4, b->levels = 3, b->bits = 24;
            for (int32_t i = 0; i < 3; ++i) {
                b->sizes[i] = 8;
                b->data[i] = static_cast<uint8_t*>(SYS_MemGet(8, "dxt level"));
            }
            if (broken == 1) b->sizes[1] = 4;
            if (broken == 2) SYS_MEM_FREE(b->data[2]);
            return b;
        };
        auto wide = [max](int32_t levels) {
            txBitmap* b = image(3, max + 1, 1, 8);
            if (levels == 2) {
                b->levels = 2;
                b->sizes[1] = (max + 1) / 2;
                b->data[1] = static_cast<uint8_t*>(SYS_MemGet(b->sizes[1], "level 1"));
            }
            return b;
        };
        auto missing_level = [] {
            txBitmap* b = image(0, 4, 2, 24);
            b->levels = 3;
            b->sizes[1] = 6;
            b->data[1] = static_cast<uint8_t*>(SYS_MemGet(6, "level 1"));
            return b;
        };
        struct Case {
            const char* what;
            std::function<txBitmap*()> make;
            int32_t filter;
            bool s3tc, glu_refuses;
        } cases[] = {
            {"dxt level of the wrong size", [&] { return dxt(1); }, TM_LINEAR_MIPMAP, true, false},
            {"dxt level without blocks", [&] { return dxt(2); }, TM_LINEAR_MIPMAP, true, false},
            {"one level wider than GL takes", [&] { return wide(1); }, TM_LINEAR, false, false},
            {"stored levels wider than GL takes", [&] { return wide(2); }, TM_LINEAR, false, false},
            {"stored levels, one missing", missing_level, TM_LINEAR_MIPMAP, false, false},
            {"mipmaps GLU refuses", [] { return image(0, 2, 2, 24); }, TM_LINEAR_MIPMAP, false, true},
        };
        auto builder = glu.gluBuild2DMipmaps;
        int32_t live = sys_mem_live_count();
        for (const Case& c : cases) {
            if (c.s3tc && !has_s3tc()) continue;
            std::printf("case: %s\n", c.what);
            std::fflush(stdout);
            glu.gluBuild2DMipmaps = c.glu_refuses ? refusing_mipmaps : builder;
            // A bitmap: the node holds it without a texture; a load of its name tries again.
            txBitmap* b = c.make();
            CHILD_CHECK(tmLoadFromBitmap("a", b, c.filter) == -1 && SYS_GetError() == ERR_TX_TYPE);
            tm_node_t* node = tmFind("a");
            CHILD_CHECK(node && node->image == b && node->uploaded == 0 && node->texture == 0);
            CHILD_CHECK(tmLoad("a", c.filter) == -1 && SYS_GetError() == ERR_TX_TYPE && node->uploaded == 0);
            CHILD_CHECK(tmUnload("a") == 0 && txFree(&b) == 0);
            // Another bitmap for a node with a texture, and a reload from a held image.
            for (int32_t reload = 0; reload < 2; ++reload) {
                glu.gluBuild2DMipmaps = builder;
                int32_t id = tmLoadFromBitmap("b", image(0, 2, 2, 24), c.filter);
                CHILD_CHECK(id > 0 && gl.glIsTexture(static_cast<GLuint>(id)));
                glu.gluBuild2DMipmaps = c.glu_refuses ? refusing_mipmaps : builder;
                node = tmFind("b");
                if (reload) {
                    txFree(&node->image);
                    node->image = c.make();
                    CHILD_CHECK(tmReload("b") == -1 && SYS_GetError() == ERR_TX_TYPE);
                } else {
                    CHILD_CHECK(tmReloadFromBitmap("b", c.make()) == -1 && SYS_GetError() == ERR_TX_TYPE);
                }
                CHILD_CHECK(node->uploaded == 0 && node->texture == 0 && !gl.glIsTexture(static_cast<GLuint>(id)));
                CHILD_CHECK(tmDone() == 0 && sys_mem_live_count() == live);
            }
        }
        glu.gluBuild2DMipmaps = builder;
        // A file whose upload GL refuses is a failed load: no node is left, the next load tries
        // again; the same file of a size GL takes loads.
        std::printf("case: files\n");
        std::fflush(stdout);
        std::string grey(static_cast<size_t>(max) + 1, '\x40');
        vxtest::write_file("wide.pgm", "P5\n" + std::to_string(max + 1) + " 1\n255\n" + grey);
        for (int32_t attempt = 0; attempt < 2; ++attempt) {
            CHILD_CHECK(tmLoad("wide.pgm", TM_LINEAR) == -1 && SYS_GetError() == ERR_TX_TYPE);
            CHILD_CHECK(!tmFind("wide.pgm") && sys_mem_live_count() == live);
        }
        vxtest::write_file("small.pgm", "P5\n4 1\n255\n" + grey.substr(0, 4));
        glu.gluBuild2DMipmaps = refusing_mipmaps;
        CHILD_CHECK(tmLoad("small.pgm", TM_LINEAR_MIPMAP) == -1 && SYS_GetError() == ERR_TX_TYPE);
        CHILD_CHECK(!tmFind("small.pgm") && sys_mem_live_count() == live);
        glu.gluBuild2DMipmaps = builder;
        // An error left by an earlier GL call is not the upload's.
        gl.glEnable(0x7fff);
        CHILD_CHECK(tmLoad("small.pgm", TM_LINEAR_MIPMAP) > 0 && tmFind("small.pgm")->uploaded == 1);
        CHILD_CHECK(tmDone() == 0 && sys_mem_live_count() == live);
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string log = log_after_start(r);
    // GL's refusals are logged with the node's name; a level not handed to GL and GLU's refusal
    // have no GL error to log.
    EXPECT_NE(log.find("case: one level wider than GL takes\n"
                       "[TM][F:L:f()] Texture upload error: 1281 (0x0501)\n"
                       "[TM][F:L:f()]  - node's name: a\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("case: stored levels, one missing\ncase:"), std::string::npos) << log;
}

// A VTZ file from the loader's own writer with a level lengthened (a compressed level, a raw
// one) uploads every level whole, each of its blocks' size, with no error from GL.
TEST_F(TextureManager, VtzWithALongerLevelUploadsWhole) {
    auto r = run_gl([] {
        if (!has_s3tc()) return 50;
        // 16 x 8 DXT1, 5 levels: level 0 of one repeated block (stored compressed), the rest raw.
        std::string dds = "DDS " + txtest::le32(124) + txtest::le32(0x21007) + txtest::le32(8) +
                          txtest::le32(16) + txtest::le32(0) + txtest::le32(0) + txtest::le32(5);
        dds.resize(76, '\0');
        dds += txtest::le32(32) + txtest::le32(4) + "DXT1";
        dds.resize(128, '\0');
        for (int32_t i = 0; i < 8; ++i) dds += std::string("\x00\xf8\x1f\x00\x1b\x1b\x1b\x1b", 8);
        const int32_t sizes[] = {64, 16, 8, 8, 8};
        for (int32_t i = 1; i < 5; ++i) dds += vxtest::noise(static_cast<size_t>(sizes[i]), 40 + i);
        vxtest::write_file("k.dds", dds);
        txOptions(TX_DXT1, 1);
        txBitmap* source = txLoad("k.dds");
        CHILD_CHECK(source && source->type == 5 && txSave(TX_FORMAT_VTZ, "k.vtz", source) == 0);
        txFree(&source);
        std::string vtz = vxtest::read_file("k.vtz");
        CHILD_CHECK(txtest::vtz_level_packed(vtz, 0) && !txtest::vtz_level_packed(vtz, 1));
        const char* names[] = {"level0.vtz", "level1.vtz", "level4.vtz"};
        const int32_t levels[] = {0, 1, 4};
        for (int32_t k = 0; k < 3; ++k) {
            vxtest::write_file(names[k], txtest::vtz_lengthen_level(vtz, levels[k], std::string(8, '\x11')));
            CHILD_CHECK(tmLoad(names[k], TM_LINEAR_MIPMAP) > 0 && tmFind(names[k])->uploaded == 1);
            CHILD_CHECK(tex_param(GL_TEXTURE_MAX_LEVEL) == 4);
            for (int32_t i = 0; i < 5; ++i)
                CHILD_CHECK(level_param(i, GL_TEXTURE_COMPRESSED_IMAGE_SIZE) == sizes[i] &&
                            level_param(i, GL_TEXTURE_WIDTH) == std::max(1, 16 >> i));
        }
        CHILD_CHECK(tmDone() == 0);
        std::fflush(stdout);
        return 0;
    });
    if (r.exit_code == 50) GTEST_SKIP() << "the renderer has no S3TC";
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(log_after_start(r), "");
}

TEST_F(TextureManager, BitmapsReloadsAndUnknownNames) {
    auto r = run_gl([] {
        int32_t live = sys_mem_live_count();
        txBitmap* first = image(0, 2, 2, 24);
        int32_t id = tmLoadFromBitmap("label", first, TM_LINEAR);
        CHILD_CHECK(id > 0 && bound() == id);
        // The same name and bitmap again: a fresh upload of the same node.
        CHILD_CHECK(tmLoadFromBitmap("label", first, TM_NEAREST) > 0 && tmFind("label")->references == 2);
        CHILD_CHECK(tex_param(GL_TEXTURE_MIN_FILTER) == GL_NEAREST && tmGetBitmap("label") == first);
        // A new bitmap replaces the old one, which is freed.
        txBitmap* second = image(0, 2, 2, 24);
        second->data[0][0] = 0xEE;
        int32_t before = sys_mem_live_count();
        CHILD_CHECK(tmReloadFromBitmap("label", second) == 0 && tmGetBitmap("label") == second);
        CHILD_CHECK(sys_mem_live_count() == before - 2 && read_back(2, 2)[0] == '\xEE');
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        CHILD_CHECK(tmBind("label") == 0 && bound() == tmGetId("label"));
        CHILD_CHECK(tmReload("label") == 0 && bound() == tmGetId("label") &&
                    gl.glIsTexture(tmGetId("label")));
        // Unloading forgets the name and deletes the texture; the bitmap stays its owner's.
        GLuint texture = static_cast<GLuint>(tmGetId("label"));
        CHILD_CHECK(tmUnload("label") == 0 && !gl.glIsTexture(texture) && second->width == 2);
        txFree(&second);
        CHILD_CHECK(sys_mem_live_count() == live);
        struct Case {
            std::function<bool()> call;
            const char* what;
        } unknown[] = {
            {[] { return tmUnload("label") == -1; }, "unload"},
            {[] { return tmReload("label") == -1; }, "reload"},
            {[] { return tmReloadFromBitmap("label", nullptr) == -1; }, "reload from bitmap"},
            {[] { return tmBind("label") == -1; }, "bind"},
            {[] { return tmGetId("label") == -1; }, "id"},
            {[] { return tmGetBitmap("label") == nullptr; }, "bitmap"},
            {[] { return tmFind(nullptr) == nullptr; }, "find null"},
        };
        for (const Case& c : unknown)
            if (!c.call() || SYS_GetError() != ERR_NOT_FOUND) {
                std::printf("%s\n", c.what);
                return 1;
            }
        CHILD_CHECK(tmLoadFromBitmap("x", nullptr, 1) == -1 && SYS_GetError() == ERR_INVALID_ARGUMENT);
        // tmDone frees the images it holds.
        CHILD_CHECK(tmLoadFromBitmap("a", image(2, 2, 2, 32), 1) > 0 &&
                    tmLoadFromBitmap("b", image(3, 2, 2, 8), 3) > 0);
        CHILD_CHECK(tmDone() == 0 && sys_mem_live_count() == live);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(TextureManager, DebugLines) {
    auto r = run_gl(
        [] {
            tmLoadFromBitmap("c", image(0, 2, 2, 24), TM_LINEAR);
            tmLoad("c", TM_LINEAR);
            tmReload("c");
            tmReloadFromBitmap("c", image(0, 2, 2, 24));
            vxtest::write_file("d.ppm", std::string("P6\n1 1\n255\n") + std::string(3, '\x40'));
            tmLoad("d.ppm", TM_NEAREST);
            tmUnload("c");
            tmDone();
            std::fflush(stdout);
            return 0;
        },
        "-debug-tm");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(log_after_start(r),
              "[TM][F:L:f()] New node from bitmap: c\n"
              "[TM][F:L:f()] Upload texture: c\n"
              "[TM][F:L:f()] Load texture from cache: c\n"
              "[TM][F:L:f()] Reload texture: c\n"
              "[TM][F:L:f()] Upload texture: c\n"
              "[TM][F:L:f()] Reload texture from bitmap: c\n"
              "[TM][F:L:f()] Upload texture: c\n"
              "[TM][F:L:f()]  ! New node: d.ppm\n"
              "[TM][F:L:f()] Upload texture: d.ppm\n"
              "[TM][F:L:f()] Remove texture: 'c'\n"
              "[TM][F:L:f()] Delete all loaded textures:\n"
              "[TM][F:L:f()]  - 'd.ppm'\n");
}

}  // namespace
