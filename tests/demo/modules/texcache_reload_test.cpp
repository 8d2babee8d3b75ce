// The texture cache's reload when a file has been replaced by an image past the size limit: one
// that can be fitted comes back fitted, one that cannot leaves the slot's texture as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "demo/modules/base.h"
#include "demo/modules/texcache.h"
#include "tests/demo/modules/gl_window.h"
#include "tests/graphics/tx_support.h"
#include "tests/platform/check.h"

namespace {

using namespace demo_gl;
using TexCacheReload = vxtest::XvfbTest;

// A DDS of DXT1 blocks, w x h, one solid 5:6:5 colour per stored level.
std::string dds(int32_t w, int32_t h, const std::vector<uint16_t>& level_colours) {
    std::string header(128, '\0');
    auto put = [&](size_t at, uint32_t v) { header.replace(at, 4, txtest::le32(v)); };
    header.replace(0, 4, "DDS ");
    put(4, 124);
    put(8, 0x1007 | (level_colours.size() > 1 ? 0x20000 : 0));
    put(12, static_cast<uint32_t>(h));
    put(16, static_cast<uint32_t>(w));
    put(28, static_cast<uint32_t>(level_colours.size()));
    put(76, 32);
    put(80, 4);
    header.replace(84, 4, "DXT1");
    std::string blocks;
    for (uint16_t c : level_colours) {
        std::string block = txtest::le16(c) + txtest::le16(c) + std::string(4, '\0');
        for (int32_t b = 0; b < (w + 3) / 4 * ((h + 3) / 4); ++b) blocks += block;
        w = w / 2 > 0 ? w / 2 : 1;
        h = h / 2 > 0 ? h / 2 : 1;
    }
    return header + blocks;
}

constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F;

// Level 0 of the bound texture: its size and its first texel as R, G, B, A.
struct Level0 {
    GLint w = 0, h = 0;
    std::vector<uint8_t> texel;
};
Level0 bound_level0() {
    Level0 l;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &l.w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &l.h);
    std::vector<uint8_t> all(static_cast<size_t>(l.w > 0 && l.h > 0 ? l.w * l.h * 4 : 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    l.texel.assign(all.begin(), all.begin() + 4);
    return l;
}

// A texture loaded from an 8 x 8 white image under a limit of 16, its file replaced, then the
// cache reloaded: a new texture fitted to the limit, or the old one kept with the log line.
TEST_F(TexCacheReload, ReplacedByAnImagePastTheLimit) {
    const std::string kept_log = "Error occoured ! Texture Loader Error. (NIL RETURN VALUE)\n";
    struct Case {
        const char* name;
        std::function<bool()> replace;
        bool dxt;  // the renderer's S3TC flag while reloading
        bool replaced;
        GLint w, h;
        std::vector<uint8_t> texel;
    } cases[] = {
        {"plain image, scaled",
         [] { return write_solid("r.img", 64, 8, 0, 255, 0); },
         true,
         true,
         16,
         8,
         {0, 255, 0, 255}},
        {"one DXT level, cannot be fitted",
         [] { return vxtest::write_file("r.img", dds(32, 4, {kRed})), true; },
         true,
         false,
         8,
         8,
         {255, 255, 255, 255}},
        {"DXT levels, leading ones dropped",
         [] {
             return vxtest::write_file("r.img", dds(64, 4, {kRed, kGreen, kBlue})), true;
         },
         true,
         true,
         16,
         1,
         {0, 0, 255, 255}},
        {"decoded levels, leading ones dropped",
         [] {
             return vxtest::write_file("r.img", dds(64, 4, {kRed, kGreen, kBlue})), true;
         },
         false,
         true,
         16,
         1,
         {0, 0, 248, 255}},  // the loader widens 5:6:5 by shifts
    };
    for (const Case& c : cases) {
        auto r = in_window(16, 16, [&] {
            if (c.dxt && !gl_caps.dxt1) return 50;
            gl_caps.max_texture_size = 16;
            CHILD_CHECK(write_solid("r.img", 8, 8, 255, 255, 255));
            int32_t first = tex_load("r.img", 1);
            CHILD_CHECK(c.replace());
            gl_caps.dxt1 = c.dxt;
            unlink("debug.log");
            tex_reload_all();
            int32_t id = tex_table()[0].id;
            CHILD_CHECK((id != first) == c.replaced && glIsTexture(static_cast<GLuint>(id)) == GL_TRUE);
            CHILD_CHECK(tex_table()[0].uploaded && !tex_table()[0].free);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(id));
            Level0 l = bound_level0();
            if (l.w != c.w || l.h != c.h || l.texel != c.texel)
                std::printf("%dx%d %d %d %d %d\n", l.w, l.h, l.texel[0], l.texel[1], l.texel[2], l.texel[3]);
            CHILD_CHECK(l.w == c.w && l.h == c.h && l.texel == c.texel && glGetError() == GL_NO_ERROR);
            std::string log = vxtest::read_file("debug.log"), lines;
            for (size_t at = 0, end; at < log.size(); at = end + 1) {
                end = log.find('\n', at);
                if (log.compare(at, 4, "[TL]") != 0) lines += log.substr(at, end - at + 1);
            }
            CHILD_CHECK(lines == (c.replaced ? "" : kept_log));
            return 0;
        });
        if (r.exit_code == 50) {
            std::printf("%s: skipped, the renderer has no S3TC\n", c.name);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.out;
    }
}

}  // namespace
