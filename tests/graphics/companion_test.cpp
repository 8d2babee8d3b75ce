// A texture's alpha companion (its "_a" name) is used, or fails the load, whenever something other
// than a folder lies at that name; only nothing there, or a folder, leaves the texture opaque. Each
// kind of thing at the name, for every format that takes a companion, from the disk, from a mounted
// folder and from a pack; the loader never opens what it cannot read, so never waits on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    bool image = false;  // a sparse file that begins as a TGA, else with no image's signature
    std::string what() const {
        if (how == kNone) return "none";
        if (how == kGood) return "good";
        if (how == kNotAFile) return vxtest::name_of(kind);
        return "sparse file of " + std::to_string(size) + " bytes" + (image ? " after a TGA header" : "");
    }
};

// The header of a grey TGA of 64 x 64, rows top first.
const std::string kTgaHeader =
    std::string("\0\0\3", 3) + std::string(9, '\0') + std::string("\x40\0\x40\0\x08\x20", 6);

// A sparse file of size bytes, beginning with the header when given.
bool make_sparse(const std::string& path, int64_t size, const std::string& header) {
    if (!vxtest::make_sparse(path, size)) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool written =
        fd >= 0 && pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    if (fd >= 0) close(fd);
    return written;
}

std::vector<Companion> every_companion() {
    std::vector<Companion> list = {{Companion::kNone}, {Companion::kGood}};
    for (vxtest::NotAFile k : vxtest::kEveryNotAFile)
        list.push_back({Companion::kNotAFile, k, 0, k == vxtest::NotAFile::kFolder ? 0 : ERR_NO_FILE});
    for (vxtest::NotAFile k : vxtest::kEveryLink) list.push_back({Companion::kNotAFile, k, 0, ERR_NO_FILE});
    // The largest size a 32-bit size holds is given; the read buffer of twice it is refused. One
    // that no filter takes by its first bytes is refused as such before it is read.
    for (int64_t size : vxtest::kLargeSizes) {
        list.push_back({Companion::kSparse, {}, size, size <= INT32_MAX ? ERR_TX_NO_FILTER : ERR_RANGE});
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's allocator ends the process at a buffer it cannot give, instead of failing it.
        if (size <= INT32_MAX) continue;
#endif
        list.push_back({Companion::kSparse, {}, size, size <= INT32_MAX ? ERR_NO_MEMORY : ERR_RANGE, true});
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
            if (c.how == Companion::kSparse)
                made = made && make_sparse(map, c.size, c.image ? kTgaHeader : "");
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

// A file of nearly 1 GiB that no filter takes by its first bytes costs the loader those bytes
// only, as a picture and as a companion, from the disk and from a mounted folder: under an
// address-space bound far below its size it is refused as no picture (1000). The same size
// behind a TGA header is read whole, which the bound refuses (5). The plain build only: the
// sanitizer's own mappings make the bound meaningless.
TEST(CompanionSignature, ANonPictureIsRefusedBeforeItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space bound means nothing under the sanitizer";
#else
    constexpr int64_t kSize = int64_t{1000} << 20;
    struct Row {
        const char* what;
        const char* header;  // of the large file
        bool companion;      // the large file is c_a.tga beside c.tga, else it is c.tga itself
        int32_t code;
    } rows[] = {
        {"a large text as the picture", "no picture, words", false, ERR_TX_NO_FILTER},
        {"a large text as the companion", "no picture, words", true, ERR_TX_NO_FILTER},
        {"a large TGA as the picture", "tga", false, ERR_NO_MEMORY},
        {"a large TGA as the companion", "tga", true, ERR_NO_MEMORY},
    };
    const std::string dir = vxtest::temp_dir();
    for (const char* folder : {"/disk", "/data", "/data/t"})
        ASSERT_EQ(mkdir((dir + folder).c_str(), 0755), 0);
    for (const Row& row : rows) {
        for (const char* route : {"disk/", "t/"}) {
            SCOPED_TRACE(std::string(row.what) + " from " + route);
            const std::string folder = dir + (route[0] == 'd' ? "/disk/" : "/data/t/");
            const std::string header = std::string(row.header) == "tga" ? kTgaHeader : row.header;
            vxtest::write_file(folder + "c.tga", std::string("\0\0\2", 3) + std::string(9, '\0') +
                                                     std::string("\x40\0\x40\0\x18\x20", 6) +
                                                     std::string(64 * 64 * 3, '\x7F'));
            ASSERT_TRUE(make_sparse(folder + (row.companion ? "c_a.tga" : "c.tga"), kSize, header));
            vxtest::ChildResult r = vxtest::run_child(
                [&] {
                    if (chdir(dir.c_str()) != 0) return 90;
                    txtest::reset_loader();
                    if (route[0] == 't' && SYS_FilePackOpen("data") != 0) return 91;
                    // Room for the process as it is and 256 MB more, a quarter of the file.
                    std::string status = vxtest::read_file("/proc/self/status");
                    size_t at = status.find("VmSize:");
                    if (at == std::string::npos) return 92;
                    rlim_t bound =
                        (std::strtoull(status.c_str() + at + 7, nullptr, 10) << 10) + (rlim_t{256} << 20);
                    rlimit as{bound, bound};
                    if (setrlimit(RLIMIT_AS, &as) != 0) return 93;
                    txBitmap* b = txLoad((std::string(route) + "c.tga").c_str());
                    std::printf("%d %d\n", b ? 1 : 0, SYS_GetError());
                    if (b) txFree(&b);
                    return 0;
                },
                120);
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(r.out, "0 " + std::to_string(row.code) + "\n");
            unlink((folder + "c_a.tga").c_str());
        }
    }
    vxtest::run_command("rm -rf '" + dir + "'");
#endif
}

}  // namespace
