/*
 * Paints the show's textures procedurally and writes them into dir, each as a TGA file except one
 * JPEG. make_textures loads both typefaces first and stops before writing anything if either
 * fails. After that, each picture is built by a helper in the anonymous namespace and handed to a
 * local writer that records a failure and carries on, so one unwritable file does not stop the
 * rest. The vehicle pictures are atlases: vehicle_texture turns each atlas UvRect into a pixel
 * Region and paints one material into it from a shared Palette. The text plates centre their lines
 * vertically and then clear a one-pixel margin.
 */
#include "tools/assetkit/textures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "tools/assetkit/atlas.h"
#include "tools/assetkit/image.h"
#include "tools/assetkit/text.h"

namespace assetkit {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Nine material colours for one vehicle, read by field name in the painters below. make_textures
// fills them by brace initialisation, so the order of these fields is the order of the colours
// there.
struct Palette {
    Rgba paint, paint_line, dark, grille, hazard_a, hazard_b, hub, rubber, glass;
};

// Pixel rectangle of an atlas region in an image of the given size.
struct Region {
    // Half-open pixel bounds: every painter loops x0 <= x < x1 and y0 <= y < y1, so w() and h()
    // are pixel counts.
    int x0, y0, x1, y1;
    int w() const { return x1 - x0; }
    int h() const { return y1 - y0; }
};
// Scales UV fractions by the image size and truncates, so s0 = 0.25 on a 256 image gives x0 = 64.
// Rows follow t directly, with no flip, so t0 = 0 is the top row.
Region region(const UvRect& r, int size) {
    return {static_cast<int>(r.s0 * size), static_cast<int>(r.t0 * size), static_cast<int>(r.s1 * size),
            static_cast<int>(r.t1 * size)};
}

// Per-pixel noise in [0, 1], taken from the low 8 bits of a hash of position and seed, so one
// pixel gives one value for one seed. The int operands turn unsigned and wrap instead of
// overflowing.
float grain(int x, int y, uint32_t seed) {
    return static_cast<float>(hash32(x * 7919u + y * 104729u + seed) & 255) / 255.0f;
}

// Alpha is kept as it is. Factors above 1 brighten, and nothing here clamps the result.
Rgba shade(const Rgba& c, float f) { return {c.r * f, c.g * f, c.b * f, c.a}; }

// Noisy paint cut into a cells by cells grid of plates. On each plate the first row and column are
// seam lines, the second row and column are highlighted, and a dark rivet sits in each corner.
void panel(Image& img, Region r, const Rgba& base, const Rgba& line, int cells, uint32_t seed) {
    // The plate size in pixels: a 128-pixel region with cells = 2 gives 64-pixel plates. Any
    // remainder starts a partial plate at the far edge. The region needs at least cells pixels in
    // each direction, or the modulo below divides by zero.
    int cw = r.w() / cells, ch = r.h() / cells;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            float n = periodic_fbm(x * 0.05f, y * 0.05f, 64, 64, 3, seed);
            // Grain adds at most 0.04 to the brightness factor, on top of the noise term.
            Rgba c = shade(base, 0.88f + 0.2f * n + 0.04f * grain(x, y, seed));
            int lx = (x - r.x0) % cw, ly = (y - r.y0) % ch;
            // Offset 0 on either axis is the seam and offset 1 is lit just inside it, so each
            // plate reads as raised.
            if (lx == 0 || ly == 0)
                c = line;
            else if (lx == 1 || ly == 1)
                c = shade(c, 1.15f);
            // rivets near the panel corners
            int rx = std::min(lx, cw - lx), ry = std::min(ly, ch - ly);
            // rx and ry are distances to the nearest plate edge. A squared distance from (4, 4) of
            // at most 2 covers (4, 4), its four neighbours and its four diagonals (1 + 1 = 2), a 3
            // by 3 block. It is tested last, so rivets overwrite seams.
            if ((rx - 4) * (rx - 4) + (ry - 4) * (ry - 4) <= 2) c = shade(base, 0.55f);
            img.set(x, y, c);
        }
}

// Horizontal slats that repeat every 8 rows: rows 0-2 are dark gaps, row 3 is a bright lip and
// rows 4-7 are the plain grille colour.
void grille(Image& img, Region r, const Palette& p) {
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            int ly = (y - r.y0) % 8;
            Rgba c = ly < 3 ? shade(p.grille, 0.35f) : (ly == 3 ? shade(p.grille, 1.2f) : p.grille);
            img.set(x, y, shade(c, 0.92f + 0.08f * grain(x, y, 5)));
        }
}

// Diagonal stripes. The band index is (dx + dy) scaled so that eight bands span the width: in a
// 64-wide region each band covers 8 steps of dx + dy. Even and odd bands alternate between
// hazard_a and hazard_b.
void hazard(Image& img, Region r, const Palette& p) {
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            int band = ((x - r.x0) + (y - r.y0)) * 8 / r.w();
            img.set(x, y, shade(band % 2 ? p.hazard_b : p.hazard_a, 0.93f + 0.07f * grain(x, y, 9)));
        }
}

// A face-on wheel drawn by d, the distance from the centre in half-widths. Rubber lies beyond
// 0.78, a dark rim runs from 0.7 to 0.78, and the hub is inside. Each test overrides the ones
// before it, so the order of the tests is the drawing order.
void hub(Image& img, Region r, const Palette& p) {
    // rad comes from the width alone, so a region that is not square gets a circle sized to its
    // width.
    float cx = r.x0 + r.w() / 2.0f, cy = r.y0 + r.h() / 2.0f, rad = r.w() / 2.0f;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            float dx = x + 0.5f - cx, dy = y + 0.5f - cy, d = std::hypot(dx, dy) / rad;
            float a = std::atan2(dy, dx);
            Rgba c = p.rubber;
            if (d < 0.78f) c = p.hub;
            if (d < 0.78f && d > 0.7f) c = shade(p.hub, 0.6f);
            // |sin(3a)| is near zero wherever a is a multiple of pi/3, which gives six openings 60
            // degrees apart in the band from 0.3 to 0.62.
            if (d < 0.62f && d > 0.3f && std::fabs(std::sin(a * 3)) < 0.35f)
                c = shade(p.hub, 0.45f);   // openings
            for (int b = 0; b < 6; ++b) {  // bolts
                // Six bolts 60 degrees apart on a circle of radius 0.2 rad, each one 0.05 rad
                // across in radius.
                float ba = b * kPi / 3;
                if (std::hypot(dx - std::cos(ba) * rad * 0.2f, dy - std::sin(ba) * rad * 0.2f) < rad * 0.05f)
                    c = shade(p.hub, 1.3f);
            }
            // The centre cap is tested last, so it covers any bolt or opening under it.
            if (d < 0.1f) c = shade(p.hub, 0.7f);
            img.set(x, y, c);
        }
}

// Vertical grooves: columns 0-1 of every 8 are drawn at 60%.
void rubber(Image& img, Region r, const Palette& p) {
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            int lx = (x - r.x0) % 8;
            img.set(x, y, shade(p.rubber, (lx < 2 ? 0.6f : 1.0f) * (0.9f + 0.1f * grain(x, y, 3))));
        }
}

// A vertical gradient runs from 1.3 times the glass colour on the top row down toward 0.7 at the
// bottom. A 35% white streak is added where (dx - dy) / w is within 0.06 of 0.3. That is a band
// parallel to x = y that starts 0.3 of the width in on the top row.
void glass(Image& img, Region r, const Palette& p) {
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            float f = static_cast<float>(y - r.y0) / r.h();
            float streak =
                std::fabs(static_cast<float>((x - r.x0) - (y - r.y0)) / r.w() - 0.3f) < 0.06f ? 0.35f : 0;
            img.set(x, y, mix(shade(p.glass, 1.3f - 0.6f * f), {1, 1, 1, 1}, streak));
        }
}

// Each material is painted in turn into a 3-channel image, so if two regions overlapped the later
// one would win. The two panel calls get different seeds, so their noise differs.
Image vehicle_texture(int size, const Palette& p, uint32_t seed) {
    Image img(size, size, 3);
    panel(img, region(atlas::kPaint, size), p.paint, p.paint_line, 2, seed);
    panel(img, region(atlas::kDark, size), p.dark, shade(p.dark, 0.5f), 4, seed + 1);
    grille(img, region(atlas::kGrille, size), p);
    hazard(img, region(atlas::kHazard, size), p);
    hub(img, region(atlas::kHub, size), p);
    rubber(img, region(atlas::kRubber, size), p);
    glass(img, region(atlas::kGlass, size), p);
    return img;
}

// Track links along x (32 per width, so the picture tiles along u); chevrons when asked.
Image tread(int w, int h, const Rgba& metal, bool chevron) {
    Image img(w, h, 3);
    // With w = 512 the links are 16 pixels wide. The thresholds below split each link into 2
    // pixels of gap, 2 of shadow, 4 of grouser and 8 of plain surface. w must be at least 32, or
    // the modulo divides by zero.
    int link = w / 32;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float across = (y + 0.5f) / h;  // 0..1 across the track
            int lx = x % link;
            // Shifts each row's phase by its distance from the centre line, so the links bend into
            // a V along x. Near a rim, with 16-pixel links, the shift is about 9 pixels.
            if (chevron) lx = (x + static_cast<int>(std::fabs(across - 0.5f) * link * 1.2f)) % link;
            float f = 0.75f;
            if (lx < link / 8)
                f = 0.25f;  // gap between links
            else if (lx < link / 4)
                f = 0.55f;  // link edge in shadow
            else if (lx < link / 2)
                f = 1.05f;                                                // raised grouser
            // The rims and the groove multiply f, so they darken whichever part of the link lies
            // under them.
            if (across < 0.08f || across > 0.92f) f *= 0.6f;              // guide rims
            if (std::fabs(across - 0.5f) < 0.03f && !chevron) f *= 0.7f;  // centre groove
            img.set(x, y, shade(metal, f * (0.9f + 0.1f * grain(x % w, y, 17))));
        }
    return img;
}

Image desert(int size) {
    Image img(size, size, 3);
    const Rgba light = rgb255(222, 190, 132), deep = rgb255(176, 134, 84);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The ripple phase uses whole multiples of u and v (12 and 5), so it matches at
            // opposite edges. The noise fields are given periods equal to their scale factors.
            float u = static_cast<float>(x) / size, v = static_cast<float>(y) / size;
            float n = periodic_fbm(u * 8, v * 8, 8, 8, 5, 101);
            float warp = periodic_fbm(u * 4, v * 4, 4, 4, 3, 202);
            // ripples with a whole number of crests per tile, bent by the warp
            float ripple = 0.5f + 0.5f * std::sin(2 * kPi * (u * 12 + v * 5 + warp * 1.5f));
            // Squaring the ripple sharpens its crests. With n = 0.5 at a crest, t = 0.15 + 0.275 +
            // 0.3 = 0.725. The clamp keeps mix within deep..light.
            float t = std::clamp(0.15f + 0.55f * n + 0.3f * ripple * ripple, 0.0f, 1.0f);
            Rgba c = mix(deep, light, t);
            img.set(x, y, shade(c, 0.94f + 0.06f * grain(x, y, 33)));
        }
    return img;
}

Image sky(int w, int h) {
    Image img(w, h, 3);
    const Rgba zenith = rgb255(38, 78, 150), horizon = rgb255(206, 214, 222), ground = rgb255(170, 148, 116);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float u = static_cast<float>(x) / w;
            // Rows map linearly to elevation. With h = 256, row 0 gives about +0.996 and row 127
            // about +0.004, while row 128 is the first row below the horizon.
            float elev = 1.0f - 2.0f * (y + 0.5f) / h;  // +1 zenith, -1 nadir
            Rgba c;
            if (elev >= 0) {
                // The 0.45 power moves colour away from the horizon quickly: elev 0.1 already
                // gives e of about 0.36.
                float e = std::pow(elev, 0.45f);
                c = mix(horizon, zenith, e);
                float clouds = periodic_fbm(u * 8, elev * 6, 8, 1 << 20, 5, 404);
                // Noise above 0.5 turns into cloud that is fully opaque by 0.83. The cloud fades
                // in over elev 0 to 1/6 and fades out above 1/3, so the horizon and the zenith
                // stay clear.
                float amount = std::clamp((clouds - 0.5f) * 3.0f, 0.0f, 1.0f) *
                               std::clamp(elev * 6, 0.0f, 1.0f) *
                               std::clamp((1.0f - elev) * 1.5f, 0.0f, 1.0f);
                c = mix(c, rgb255(245, 244, 240), amount * 0.85f);
                // warm glow around one longitude, low in the sky
                float du = std::fabs(u - 0.3f);
                // Distance around the wrap, so the glow crosses the u = 0 seam: u = 0.95 gives du
                // = 0.35, not 0.65.
                du = std::min(du, 1 - du);
                // A Gaussian centred on u = 0.3 and elev = 0.08. It falls to 1/e about 0.063 away
                // in u or 0.1 away in elevation.
                float glow = std::exp(-(du * du) / 0.004f - (elev - 0.08f) * (elev - 0.08f) / 0.01f);
                c = mix(c, rgb255(255, 226, 170), glow * 0.7f);
            } else {
                // Below the horizon, the colour reaches the full ground colour by elev = -0.125.
                c = mix(horizon, ground, std::clamp(-elev * 8, 0.0f, 1.0f));
                c = shade(c, 0.95f + 0.05f * periodic_fbm(u * 16, -elev * 8, 16, 1 << 20, 2, 505));
            }
            img.set(x, y, c);
        }
    return img;
}

// A transparent plate with lines of text, white (or the colour) on alpha; 1-pixel clear margin.
struct Line {
    std::string text;
    int size;
    // Used only while plate draws, so the typeface it points to must outlive that call.
    const Typeface* face;
};
Image plate(int w, int h, const std::vector<Line>& lines, const Rgba& colour) {
    Image img(w, h, 4);
    // Transparent pixels carry the text colour, so blending toward them does not darken glyph
    // edges.
    img.fill({colour.r, colour.g, colour.b, 0});
    int total = 0;
    // Each line takes a slot of 1.25 times its size. For the title, 150 and 26 give 187 + 32 =
    // 219, so on a 256-high plate the block starts at (256 - 219) / 2 = 18.
    for (const Line& l : lines) total += l.size * 5 / 4;
    int y = (h - total) / 2;
    for (const Line& l : lines) {
        // y is moved to the bottom of the slot before drawing, and the text is drawn a quarter
        // size above it. The title's first line gets slot bottom 205 and baseline 168.
        y += l.size * 5 / 4;
        l.face->draw_centred(img, l.text, w / 2, y - l.size / 4, l.size, colour);
    }
    // Done after drawing, so a glyph that reaches an edge is still cut back to leave a clear
    // border.
    img.clear_margin();
    return img;
}

}  // namespace

bool make_textures(const std::string& dir, const std::string& font_dir) {
    Typeface sans(font_dir + "/DejaVuSans.ttf");
    Typeface bold(font_dir + "/DejaVuSans-Bold.ttf");
    if (!sans.ok() || !bold.ok()) {
        fprintf(stderr, "assetkit: cannot read the DejaVu fonts in %s\n", font_dir.c_str());
        return false;
    }
    bool ok = true;
    // Records a failure and carries on, so every picture is attempted and the function returns
    // false if any write failed.
    auto tga = [&](const std::string& name, const Image& img) {
        std::string why;
        if (!write_tga(dir + "/" + name, img, &why)) {
            fprintf(stderr, "assetkit: cannot write %s: %s\n", name.c_str(), why.c_str());
            ok = false;
        }
    };

    // Small vehicle: colours close to the opening scene's 16-colour palette.
    const Palette rover{rgb255(209, 127, 48),  rgb255(120, 70, 30),  rgb255(145, 95, 51),
                        rgb255(142, 142, 142), rgb255(247, 238, 89), rgb255(20, 20, 20),
                        rgb255(202, 202, 202), rgb255(52, 52, 56),   rgb255(65, 55, 205)};
    tga("rover01.tga", vehicle_texture(256, rover, 11));
    tga("rover02.tga", tread(512, 64, rgb255(150, 146, 140), false));
    tga("desert-texture.tga", desert(512));

    const Palette crawler{rgb255(112, 132, 128), rgb255(58, 70, 70),   rgb255(70, 80, 84),
                          rgb255(120, 120, 116), rgb255(236, 190, 40), rgb255(28, 28, 28),
                          rgb255(170, 172, 168), rgb255(44, 44, 46),   rgb255(60, 150, 170)};
    // The label is drawn over the painted atlas, so it comes after vehicle_texture and before the
    // file is written.
    Image t1 = vehicle_texture(512, crawler, 23);
    bold.draw_centred(t1, "K-7", 128, 150, 96, rgb255(236, 232, 220, 230));
    tga("t1.tga", t1);
    tga("t1b.tga", tread(512, 128, rgb255(124, 118, 108), true));
    tga("sky.tga", sky(512, 256));

    const Rgba white{1, 1, 1, 1};
    Image greets = plate(512, 128, {{"hello to all who make shows", 30, &sans}}, white);
    tga("greets.tga", greets);

    // Interface-layer plates (filter 1, clamped): transparent margins all round.
    tga("blank.tga", Image(64, 64, 4));
    tga("loading.tga", plate(512, 128, {{"VESSIX", 56, &bold}, {"loading", 22, &sans}}, white));

    Image corner(64, 64, 4);
    // Two half-open bars 6 pixels thick, running from (4, 4) across and down to 60, make an L.
    corner.fill_rect(4, 4, 60, 10, white);
    corner.fill_rect(4, 4, 10, 60, white);
    corner.clear_margin();
    tga("hud_corner.tga", corner);
    Image scan(64, 64, 4);
    for (int y = 0; y < 64; ++y)
        if (y % 4 < 2) scan.fill_rect(0, y, 64, y + 1, {0, 0, 0, 0.3f});
    tga("scanlines.tga", scan);
    Image dot(64, 64, 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            float d = std::hypot(x + 0.5f - 32, y + 0.5f - 32);
            // Alpha is 1 up to a distance of 25 and falls linearly to 0 at 26, a disc with a
            // one-pixel soft edge.
            dot.set(x, y, {1, 1, 1, std::clamp(26 - d, 0.0f, 1.0f)});
        }
    tga("dot.tga", dot);

    Image reticle(256, 256, 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            float dx = x + 0.5f - 128, dy = y + 0.5f - 128, d = std::hypot(dx, dy);
            // Each ring is solid within 1 (or 0.5) pixel of its radius and fades to nothing 1
            // pixel further out. The two rings sit at 100 and 60.
            float ring = std::clamp(2.0f - std::fabs(d - 100), 0.0f, 1.0f) +
                         std::clamp(1.5f - std::fabs(d - 60), 0.0f, 1.0f);
            // Cross lines about 3 pixels wide, drawn only between radius 70 and 124. Their alpha
            // is added to the rings' alpha and clamped.
            bool tick = (std::fabs(dx) < 1.5f || std::fabs(dy) < 1.5f) && d > 70 && d < 124;
            reticle.set(x, y, {1, 1, 1, std::clamp(ring + (tick ? 1.0f : 0.0f), 0.0f, 1.0f)});
        }
    reticle.clear_margin();
    tga("reticle.tga", reticle);
    tga("field_label.tga", plate(512, 64, {{"FIELD SURVEY  07", 30, &sans}}, white));
    tga("field_count.tga", plate(512, 64, {{"49 UNITS  HOLDING", 30, &sans}}, white));

    tga("title.tga",
        plate(1024, 256,
              {{"VESSIX", 150, &bold}, {"a show in one hundred and seventy-five seconds", 26, &sans}},
              white));
    Image glow(512, 256, 3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) {
            float dx = (x + 0.5f - 256) / 256, dy = (y + 0.5f - 128) / 128;
            // Wider along x than along y (coefficients 3 and 6) in normalised coordinates.
            float g = std::exp(-(dx * dx * 3 + dy * dy * 6));
            glow.set(x, y, {g * 0.55f, g * 0.38f, g * 0.2f, 1});
        }
    for (int x = 0; x < 512; ++x) glow.set(x, 0, {0, 0, 0, 1}), glow.set(x, 255, {0, 0, 0, 1});
    std::string why;
    // This JPEG is written here rather than through tga, and a failure is recorded in the same
    // way.
    if (!write_jpeg(dir + "/title_glow.jpg", glow, 90, &why)) {
        fprintf(stderr, "assetkit: cannot write title_glow.jpg: %s\n", why.c_str());
        ok = false;
    }

    const char* credits[][2] = {{"code", "written for this show, from the ground up"},
                                {"pictures and shapes", "generated when the show is built"},
                                {"music", "a small synthesiser, in time with the pictures"},
                                {"type", "DejaVu Sans"}};
    for (int i = 0; i < 4; ++i) {
        char name[32];
        // Names credit1.tga through credit4.tga, one plate per pair of heading and line.
        snprintf(name, sizeof name, "credit%d.tga", i + 1);
        tga(name, plate(1024, 128, {{credits[i][0], 40, &bold}, {credits[i][1], 26, &sans}}, white));
    }
    const char* greetings[] = {"hello to all who make shows", "to everyone who writes their own tools",
                               "to all who keep old machines running",
                               "to everyone who shares what they know", "thank you for watching"};
    for (int i = 0; i < 5; ++i) {
        char name[32];
        // Names greet1.tga through greet5.tga.
        snprintf(name, sizeof name, "greet%d.tga", i + 1);
        tga(name, plate(1024, 128, {{greetings[i], 44, &sans}}, white));
    }
    return ok;
}

}  // namespace assetkit
