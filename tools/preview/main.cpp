// Renders every mesh of the show textured, and the two vehicles assembled, to PNG files so that a
// person can look at them: preview ASSET_DIR OUTPUT_DIR. A small software rasteriser (z-buffer,
// perspective-correct texturing, a headlight like the show's default light) needs no display.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/assetcheck/check.h"
#include "tools/assetkit/image.h"
#include "tools/assetkit/mesh.h"
#include "tools/assetkit/output.h"
#include "tools/common/tool-exit.h"

using assetkit::Image;
using assetkit::Vec3;

namespace {

const char* const kUsage = "usage: preview ASSET_DIR OUTPUT_DIR\n";

constexpr int kWidth = 480, kHeight = 320;

// Per-corner positions, normals and texture coordinates. A null tex draws the triangle in plain
// grey.
struct Tri {
    Vec3 p[3], n[3];
    float s[3], t[3];
    const Image* tex;
};

// Reads four little-endian bytes at 'at' and copies their bits into a float. The top byte is
// widened first so that shifting it by 24 cannot overflow an int. The caller needs at + 4 <= size.
float f32(const assetcheck::Bytes& b, size_t at) {
    uint32_t v = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Adds a mesh's triangles, moved by offset; t is the loaded coordinate (1 - stored v).
bool add_mesh(const assetcheck::Files& files, const std::string& stem, Vec3 offset, const Image* tex,
              std::vector<Tri>& out) {
    auto f = files.find(stem + ".face"), v = files.find(stem + ".vertex"),
         n = files.find(stem + ".vertexnormal"), u = files.find(stem + ".uvw");
    // A mesh needs all four streams. Each vertex entry is 12 bytes (three floats), and only the
    // first two floats of a uvw entry are used.
    if (f == files.end() || v == files.end() || n == files.end() || u == files.end()) return false;
    size_t verts = v->second.size() / 12;
    // The vertex file sets the count. A trailing partial entry is dropped by the integer division.
    if (n->second.size() / 12 != verts || u->second.size() / 12 != verts) return false;
    // Each face is three little-endian uint32 indices, 12 bytes in all. A trailing partial face is
    // skipped.
    for (size_t i = 0; i + 12 <= f->second.size(); i += 12) {
        Tri tri{};
        tri.tex = tex && tex->width ? tex : nullptr;  // a texture that could not be read draws plain
        for (int k = 0; k < 3; ++k) {
            const auto& fb = f->second;
            uint32_t idx = fb[i + k * 4] | (fb[i + k * 4 + 1] << 8) | (fb[i + k * 4 + 2] << 16) |
                           (static_cast<uint32_t>(fb[i + k * 4 + 3]) << 24);
            // An out-of-range index fails the mesh, but the triangles already pushed stay in out.
            if (idx >= verts) return false;
            tri.p[k] =
                Vec3{f32(v->second, idx * 12), f32(v->second, idx * 12 + 4), f32(v->second, idx * 12 + 8)} +
                offset;
            tri.n[k] = {f32(n->second, idx * 12), f32(n->second, idx * 12 + 4), f32(n->second, idx * 12 + 8)};
            tri.s[k] = f32(u->second, idx * 12);
            tri.t[k] = 1.0f - f32(u->second, idx * 12 + 4);
        }
        out.push_back(tri);
    }
    return true;
}

assetkit::Rgba sample(const Image& img, float s, float t) {
    s -= std::floor(s);
    t -= std::floor(t);
    int x = std::min(img.width - 1, static_cast<int>(s * img.width));
    int y = std::min(img.height - 1, static_cast<int>(t * img.height));
    return img.get(x, y);
}

Image render(const std::vector<Tri>& tris) {
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const Tri& t : tris)
        for (const Vec3& p : t.p) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    Vec3 centre = (lo + hi) * 0.5f;
    // Half the diagonal of the bounding box gives a sphere that holds every vertex.
    float radius = std::sqrt(assetkit::dot(hi - lo, hi - lo)) * 0.5f;
    // Three-quarter view from the front right, a little above, z up.
    Vec3 dir = assetkit::normalise({0.55f, 1.0f, 0.55f});
    // The distance at which that sphere fits the 40-degree view, plus 5%. A radius of 100 gives
    // about 307.
    float fov = 40.0f * 3.14159265f / 180.0f, dist = radius / std::sin(fov / 2) * 1.05f;
    Vec3 eye = centre + dir * dist;
    Vec3 f = assetkit::normalise(centre - eye);
    Vec3 r = assetkit::normalise(assetkit::cross(f, {0, 0, 1}));
    Vec3 up = assetkit::cross(r, f);
    // The focal length in pixels for the vertical field of view: 160 / tan(20°), about 440.
    float focal = (kHeight / 2.0f) / std::tan(fov / 2);

    Image img(kWidth, kHeight, 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float g = 0.16f + 0.1f * y / kHeight;
            img.set(x, y, {g, g, g + 0.03f, 1});
        }
    // Keeps the nearest view depth for each pixel. It starts far beyond any mesh.
    std::vector<float> depth(static_cast<size_t>(kWidth) * kHeight, 1e30f);
    for (const Tri& t : tris) {
        float sx[3], sy[3], w[3];
        bool behind = false;
        for (int k = 0; k < 3; ++k) {
            Vec3 d = t.p[k] - eye;
            float cz = assetkit::dot(d, f);
            // No clipping is done: one corner closer than 0.01 along the view drops the whole
            // triangle.
            if (cz < 0.01f) behind = true;
            w[k] = 1.0f / cz;
            sx[k] = kWidth / 2.0f + assetkit::dot(d, r) * focal * w[k];
            // Image rows grow downward, so up is subtracted.
            sy[k] = kHeight / 2.0f - assetkit::dot(d, up) * focal * w[k];
        }
        if (behind) continue;
        // Twice the signed screen area. Dividing the edge functions by it below makes both
        // windings draw, so no faces are culled.
        float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (std::fabs(area) < 1e-6f) continue;
        // The triangle's pixel bounding box, clamped to the image.
        int x0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
        int x1 = std::min(kWidth - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
        int y0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
        int y1 = std::min(kHeight - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                float px = x + 0.5f, py = y + 0.5f;
                float b0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                float b1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                float b2 = 1 - b0 - b1;
                // The weights are non-negative only inside the triangle. The test uses pixel
                // centres.
                if (b0 < 0 || b1 < 0 || b2 < 0) continue;
                // 1/z is linear in screen space, so interpolating w and inverting it gives the
                // true depth at this pixel.
                float iw = b0 * w[0] + b1 * w[1] + b2 * w[2];
                float z = 1.0f / iw;
                size_t di = static_cast<size_t>(y) * kWidth + x;
                if (z >= depth[di]) continue;
                depth[di] = z;
                // Perspective-correct weights that sum to 1, used for the normal and the texture
                // coordinates.
                float k0 = b0 * w[0] * z, k1 = b1 * w[1] * z, k2 = b2 * w[2] * z;
                Vec3 n = assetkit::normalise(t.n[0] * k0 + t.n[1] * k1 + t.n[2] * k2);
                // The light comes from the eye. fabs lights back faces and flipped normals the
                // same as front faces.
                float light = 0.25f + 0.75f * std::fabs(assetkit::dot(n, f));  // headlight, both sides lit
                assetkit::Rgba c{0.85f, 0.85f, 0.85f, 1};
                if (t.tex)
                    c = sample(*t.tex, t.s[0] * k0 + t.s[1] * k1 + t.s[2] * k2,
                               t.t[0] * k0 + t.t[1] * k1 + t.t[2] * k2);
                img.set(x, y, {c.r * light, c.g * light, c.b * light, 1});
            }
    }
    return img;
}

int run(int argc, char** argv) {
    if (argc != 3) return tool_usage_error();
    assetcheck::Report report;
    assetcheck::Files files;
    // A file of the folder that cannot be read fails the run, as the show would miss it.
    assetcheck::read_directory(argv[1], files, report);
    for (const std::string& e : report.unread) fprintf(stderr, "preview: %s\n", e.c_str());
    for (const std::string& e : report.errors) fprintf(stderr, "preview: %s\n", e.c_str());
    if (!report.ok()) return 1;
    std::string out = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        fprintf(stderr, "preview: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }

    // A texture that is there but refused fails the run, as the show's loader would refuse it.
    int failures = 0;
    // Three cases. An entry that cannot be read fails the run. An absent file is only reported,
    // and the meshes draw plain. A texture that is refused fails the run and is drawn plain.
    auto texture = [&](const char* name) {
        Image img;
        auto it = files.find(name);
        auto other = files.not_files.find(name);
        assetcheck::Report refused;
        if (other != files.not_files.end()) {
            fprintf(stderr, "preview: %s/%s: cannot be read: %s\n", argv[1], name, other->second.c_str());
            ++failures;
        } else if (it == files.end()) {
            fprintf(stderr, "preview: no %s\n", name);
        } else if (!assetcheck::load_texture(files, name, img, refused)) {
            // Refused, by itself or its companion, the texture draws plain.
            fprintf(stderr, "preview: %s/%s\n", argv[1], refused.errors.front().c_str());
            img = Image();
            ++failures;
        }
        return img;
    };
    const Image rover01 = texture("rover01.tga"), rover02 = texture("rover02.tga"), t1 = texture("t1.tga"),
                t1b = texture("t1b.tga"), sky = texture("sky.tga");
    struct Item {
        std::string stem;
        const Image* tex;
    };
    // Seven fixed entries. The loops below append the four small wheels at indices 7-10 and the
    // eleven large wheels at 11-21, and the assembly code relies on that order.
    std::vector<Item> items = {{"0000_test", &rover01},   {"0001_lanctalp", &rover02},
                               {"0000_rover", nullptr},   {"0000_t1", nullptr},
                               {"xx00_crawler K-7", &t1}, {"xx01_lanctalp", &t1b},
                               {"0000_GeoSphere01", &sky}};
    for (int k = 1; k <= 4; ++k)
        items.push_back({"000" + std::to_string(k + 1) + "_kerek_0" + std::to_string(k), &rover01});
    for (int k = 1; k <= 11; ++k) {
        char stem[32];
        // Names xx02_kerek_01 through xx12_kerek_11.
        snprintf(stem, sizeof stem, "xx%02d_kerek_%02d", k + 1, k);
        items.push_back({stem, &t1});
    }
    // An empty triangle list counts as a failure, as does a PNG that cannot be written.
    auto emit = [&](const std::string& name, const std::vector<Tri>& tris) {
        std::string why;
        if (tris.empty()) {
            fprintf(stderr, "preview: cannot render %s\n", name.c_str());
            ++failures;
        } else if (!assetkit::write_png(out + "/" + name + ".png", render(tris), &why)) {
            fprintf(stderr, "preview: cannot write %s.png: %s\n", name.c_str(), why.c_str());
            ++failures;
        }
    };
    for (const Item& it : items) {
        std::vector<Tri> tris;
        // A mesh that fails is rendered as nothing, so emit reports it and counts it.
        if (!add_mesh(files, it.stem, {0, 0, 0}, it.tex && it.tex->width ? it.tex : nullptr, tris))
            tris.clear();
        emit(it.stem, tris);
    }

    // The vehicles as the drawers assemble them, wheels at their pivots.
    const Vec3 small_pivots[4] = {
        {26.5324f, 0, 11.2471f}, {13.6946f, 0, 29.2803f}, {2.5201f, 0, 19.2098f}, {-5.9026f, 0, 8.0548f}};
    std::vector<Tri> small;
    // The results are not checked here: a mesh whose files are missing adds nothing, and only an
    // assembly that ends up empty fails.
    add_mesh(files, "0000_test", {}, &rover01, small);
    add_mesh(files, "0001_lanctalp", {}, &rover02, small);
    // Indices 7-10 hold the four small wheels, each moved to its pivot.
    for (int k = 0; k < 4; ++k) add_mesh(files, items[7 + k].stem, small_pivots[k], &rover01, small);
    emit("vehicle_small", small);
    const Vec3 large_pivots[11] = {
        {-109.1346f, 0.1589f, -63.2018f}, {-83.8524f, 0.1590f, -87.9962f}, {-55.4730f, 0.1590f, -87.9961f},
        {-41.7915f, 0.1589f, -61.1807f},  {-27.3656f, 0.1590f, -87.9961f}, {0.7419f, 0.1589f, -87.9961f},
        {26.5502f, 0.1589f, -63.2018f},   {47.8546f, -0.2685f, -90.4557f}, {70.5304f, -0.2685f, -90.4557f},
        {93.2621f, -0.2685f, -90.4557f},  {70.5304f, -0.2686f, -63.4557f}};
    std::vector<Tri> large;
    add_mesh(files, "xx00_crawler K-7", {}, &t1, large);
    add_mesh(files, "xx01_lanctalp", {-10.3014f, 0.1589f, -74.6346f}, &t1b, large);
    // Indices 11-21 hold the eleven large wheels, in the same order as large_pivots.
    for (int k = 0; k < 11; ++k) add_mesh(files, items[11 + k].stem, large_pivots[k], &t1, large);
    emit("vehicle_large", large);
    printf("preview: %zu pictures in %s\n", items.size() + 2 - failures, out.c_str());
    // Any failure, whether a texture or a picture, ends the run with 1.
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { tool_main("preview", kUsage, argc, argv, run); }
