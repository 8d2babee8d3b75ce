// A texture's alpha companion (its "_a" name) is used, or fails the load, whenever something other
// than a folder lies at that name; only nothing there, or a folder, leaves the texture opaque. Each
// kind of thing at the name, for every format that takes a companion, from the disk, from a mounted
// folder and from a pack; the loader never opens what it cannot read, so never waits on a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/file-pack-write.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "tests/graphics/tx_support.h"
#include "tests/support/child.h"
#include "tests/support/not_a_file.h"

namespace {

struct Format {
    const char *ext, *prefix;
    int tolerance;  // of the alpha against ImageMagick's decode of the map
};
const Format kFormats[] = {
    {"tga", "-compress none TGA:", 0},
    {"bmp", "-type TrueColor BMP3:", 0},
    {"png", "PNG24:", 0},
    {"jpg", "-quality 95 JPG:", 6},
    {"ppm", "PPM:", 0},
};

enum class Route { kDisk, kMounted, kPack };
const char* route_name(Route r) {
    return r == Route::kDisk ? "disk" : r == Route::kMounted ? "mounted folder" : "pack";
}

// What lies at the companion's name, and the code the texture's load ends with (0: it loads).
struct Companion {
    enum How { kNone, kGood, kNotAFile, kSparse } how;
    vxtest::NotAFile kind = vxtest::NotAFile::kFolder;
    int64_t size = 0;
    int32_t code = 0;
    std::string what() const {
        if (how == kNone) return "none";
        if (how == kGood) return "good";
        if (how == kNotAFile) return vxtest::name_of(kind);
        return "sparse file of " + std::to_string(size) + " bytes";
    }
};

std::vector<Companion> every_companion() {
    std::vector<Companion> list = {{Companion::kNone}, {Companion::kGood}};
    for (vxtest::NotAFile k : vxtest::kEveryNotAFile)
        list.push_back({Companion::kNotAFile, k, 0, k == vxtest::NotAFile::kFolder ? 0 : ERR_NO_FILE});
    for (vxtest::NotAFile k : vxtest::kEveryLink) list.push_back({Companion::kNotAFile, k, 0, ERR_NO_FILE});
    // The largest size a 32-bit size holds is given; the read buffer of twice it is refused.
    for (int64_t size : vxtest::kLargeSizes) {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's allocator ends the process at a buffer it cannot give, instead of failing it.
        if (size <= INT32_MAX) continue;
#endif
        list.push_back({Companion::kSparse, {}, size, size <= INT32_MAX ? ERR_NO_MEMORY : ERR_RANGE});
    }
    return list;
}

class Companions : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_CONVERT();
        fixtures = vxtest::temp_dir();
        std::string src = fixtures + "/src.ppm", alpha = fixtures + "/alpha.pgm";
        vxtest::write_file(src, txtest::ppm(6, 4, txtest::pattern(6, 4, 3)));
        vxtest::write_file(alpha, txtest::pgm(6, 4, txtest::pattern(6, 4, 1, 7)));
        for (const Format& f : kFormats) {
            std::string ext = f.ext;
            ASSERT_TRUE(txtest::convert(src + " " + f.prefix + fixtures + "/c." + ext)) << ext;
            ASSERT_TRUE(txtest::convert(alpha + " " + f.prefix + fixtures + "/good_a." + ext)) << ext;
            alphas.push_back(txtest::oracle(fixtures + "/good_a." + ext, "gray", fixtures));
        }
    }
    void TearDown() override {
        if (!fixtures.empty()) std::system(("rm -rf " + fixtures).c_str());
    }

    // Lays out every format's texture and companion for the route in a fresh folder, loads each
    // texture in a child and checks the outcome; what lies at the companion's name stays.
    void check(Route route, const Companion& c) {
        SCOPED_TRACE(std::string(route_name(route)) + ", companion: " + c.what());
        const std::string dir = vxtest::temp_dir();
        const std::string folder = dir + (route == Route::kDisk ? "/disk" : "/data/t");
        vxtest::run_command("mkdir -p '" + folder + "'");
        std::vector<pid_t> holders;
        bool made = true;
        for (const Format& f : kFormats) {
            std::string ext = f.ext, map = folder + "/c_a." + ext;
            std::string image = vxtest::read_file(fixtures + "/c." + ext);
            std::string good = vxtest::read_file(fixtures + "/good_a." + ext);
            vxtest::write_file(folder + "/c." + ext, image);
            pid_t holder = -1;
            if (c.how == Companion::kGood) vxtest::write_file(map, good);
            if (c.how == Companion::kNotAFile) made = made && vxtest::make_not_a_file(map, c.kind, holder);
            if (c.how == Companion::kSparse) made = made && vxtest::make_sparse(map, c.size);
            if (holder > 0) holders.push_back(holder);
            if (route == Route::kPack) {
                packed.push_back(image);
                packed.push_back(good);
            }
        }
        vxtest::ChildResult r;
        if (made) r = vxtest::run_child([&] { return load_all(route, c, dir); }, 60);
        for (pid_t& h : holders) vxtest::release_holder(h);
        packed.clear();
        if (!made) {
            std::printf("%s: cannot be made here\n", c.what().c_str());
        } else {
            EXPECT_EQ(r.exit_code, 0) << "128 + 9 means it waited\n" << r.out;
            std::istringstream lines(r.out);
            for (size_t i = 0; i < std::size(kFormats); ++i) {
                std::string ext;
                int loaded = -1, code = -1, bits = -1, difference = -1;
                lines >> ext >> loaded >> code >> bits >> difference;
                SCOPED_TRACE(kFormats[i].ext);
                EXPECT_EQ(ext, kFormats[i].ext);
                EXPECT_EQ(code, c.code);
                EXPECT_EQ(loaded, c.code == 0 ? 1 : 0);
                if (loaded != 1) continue;
                EXPECT_EQ(bits, c.how == Companion::kGood ? 32 : 24) << "opaque only without a companion";
                if (c.how == Companion::kGood) {
                    EXPECT_LE(difference, kFormats[i].tolerance);
                }
            }
            for (const Format& f : kFormats) {
                if (c.how == Companion::kNotAFile) {
                    EXPECT_EQ(vxtest::type_at(folder + "/c_a." + f.ext), vxtest::type_of(c.kind)) << f.ext;
                }
            }
        }
        vxtest::run_command("rm -rf '" + dir + "'");
    }

    // In the child: mounts what the route needs and loads each format's texture; one line a
    // format: extension, loaded, code, bits, largest alpha difference from the map's decode.
    int load_all(Route route, const Companion& c, const std::string& dir) {
        if (chdir(dir.c_str()) != 0) return 90;
        txtest::reset_loader();
        std::string prefix = route == Route::kDisk ? "disk/" : route == Route::kMounted ? "t/" : "p/";
        if (route == Route::kMounted && SYS_FilePackOpen("data") != 0) return 91;
        if (route == Route::kPack) {
            std::vector<std::string> names;
            for (const Format& f : kFormats) {
                names.push_back(std::string("p/c.") + f.ext);
                names.push_back(std::string("p/c_a.") + f.ext);
            }
            std::vector<SYS_PackItem_t> items;
            for (size_t i = 0; i < packed.size(); ++i)
                if (i % 2 == 0 || c.how == Companion::kGood)
                    items.push_back(
                        {names[i].c_str(), packed[i].data(), static_cast<int32_t>(packed[i].size())});
            if (SYS_PackWrite("x.dat", items.data(), static_cast<int32_t>(items.size())) != 0) return 92;
            if (SYS_FilePackOpen("x.dat") != 0) return 93;
        }
        for (size_t i = 0; i < std::size(kFormats); ++i) {
            txBitmap* b = txLoad((prefix + "c." + kFormats[i].ext).c_str());
            int32_t code = SYS_GetError();
            std::string alpha;
            for (int p = 0; b && b->bits == 32 && p < 24; ++p)
                alpha += static_cast<char>(b->data[0][4 * p + 3]);
            std::printf("%s %d %d %d %d\n", kFormats[i].ext, b ? 1 : 0, code, b ? b->bits : 0,
                        alpha.empty() ? -1 : txtest::max_difference(alpha, alphas[i]));
            if (b) txFree(&b);
        }
        return 0;
    }

    std::string fixtures;
    std::vector<std::string> alphas;  // ImageMagick's decode of each format's good map
    std::vector<std::string> packed;  // each format's texture and map, for the pack route
};

TEST_F(Companions, FromTheDisk) {
    for (const Companion& c : every_companion()) check(Route::kDisk, c);
}

// Also what the mount did not list: a FIFO, a device, a link leading nowhere or out of the folder.
TEST_F(Companions, FromAMountedFolder) {
    for (const Companion& c : every_companion()) check(Route::kMounted, c);
}

// A pack holds data only: an entry at the name or none.
TEST_F(Companions, FromAPack) {
    for (const Companion& c : {Companion{Companion::kNone}, Companion{Companion::kGood}})
        check(Route::kPack, c);
}

}  // namespace
