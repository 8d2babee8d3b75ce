// The tools that read the show's images, packs and sources refuse what the show's readers refuse,
// within the same bounds: each built tool (assetcheck, preview, assetkit, vmpk) runs on a copy of
// the generated data with one file replaced by a bad one (a JPEG cut inside its scan, one missing
// a component's scans, one claiming 65496 x 65496 pixels in a few bytes, one of thousands of
// scans, a pack whose catalog announces 4 GB, a file larger than the memory left), under an
// address-space limit, and fails with a reason naming the file: never exit 0, never an exception
// or a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/graphics/jpeg_many_scans.h"
#include "tests/graphics/libjpeg_file.h"
#include "tests/support/child.h"
#include "tools/assetcheck/check.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_TOOLS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_TOOLS_SANITIZED 1
#endif
#endif

namespace fs = std::filesystem;

namespace {

// Colour pixels with detail in every block.
std::string rgb_pattern(int w, int h) {
    std::string s(static_cast<size_t>(w) * h * 3, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 37 + (i / 7) * 11) & 0xFF);
    return s;
}

#if defined(ASSETCHECK_PATH) && defined(PREVIEW_PATH) && defined(VMPK_PATH) && defined(ASSETKIT_PATH) && \
    defined(VX_ASSET_DIR) && defined(VX_DATA_DIR) && defined(VX_FONT_DIR)

#ifdef VX_TOOLS_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kAddressLimit = rlim_t(3) << 30;

struct ToolRun {
    int code = -1;       // the exit code, 128 + the signal that ended it, -1 when it did not end in time
    std::string output;  // standard output and standard error together
};

// Runs the program with its output collected, under the address-space limit when limit is set,
// for at most 120 s.
ToolRun run_tool(const std::vector<std::string>& argv, bool limit, rlim_t bytes = kAddressLimit) {
    ToolRun r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(out[1], STDERR_FILENO) < 0) _exit(125);
        rlimit as{bytes, bytes};
        if (limit && setrlimit(RLIMIT_AS, &as) != 0) _exit(125);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    bool ended = vxtest::read_for(out[0], r.output, 120);
    close(out[0]);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = !ended ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string u16(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string u32le(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
            static_cast<char>(v >> 24)};
}

// The offset of the first marker of that code, npos when none (segments are walked, not searched).
size_t marker_at(const std::string& jpg, uint8_t code, size_t from = 2) {
    for (size_t i = from; i + 3 < jpg.size();) {
        if (static_cast<uint8_t>(jpg[i]) != 0xFF) return std::string::npos;
        if (static_cast<uint8_t>(jpg[i + 1]) == code) return i;
        if (static_cast<uint8_t>(jpg[i + 1]) == 0xDA) return std::string::npos;  // coded data follows
        i += 2 + (static_cast<uint8_t>(jpg[i + 2]) << 8 | static_cast<uint8_t>(jpg[i + 3]));
    }
    return std::string::npos;
}

// The bad files, each made from the good JPEG it replaces (its width and height kept, so that
// every other check of the file holds).
struct BadFiles {
    std::string cut, no_third_component, huge_claim, many_scans, huge_pack;
};

BadFiles make_bad_files(const std::string& good) {
    BadFiles bad;
    size_t sos = marker_at(good, 0xDA);
    bad.cut = good.substr(0, sos + (good.size() - sos) / 2) + "\xFF\xD9";
    size_t sof = marker_at(good, 0xC0);
    auto at = [&](size_t i) { return static_cast<uint8_t>(good[i]); };
    int height = at(sof + 5) << 8 | at(sof + 6), width = at(sof + 7) << 8 | at(sof + 8);
    // One scan per component; the file ends before the third component's scan.
    txtest::LibjpegSettings apart;
    apart.scans = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    std::string three = txtest::libjpeg_file(txtest::libjpeg_decode(good), width, height, 3, apart);
    size_t third = three.rfind("\xFF\xDA");
    bad.no_third_component = three.substr(0, third) + "\xFF\xD9";
    // A small grey file whose frame header claims 65496 x 65496, cut a few bytes into its scan.
    std::string small = txtest::libjpeg_file(std::string(64, '\x40'), 8, 8, 1, 0);
    size_t frame = marker_at(small, 0xC0);
    small.replace(frame + 5, 4, u16(65496) + u16(65496));
    size_t scan = marker_at(small, 0xDA);
    bad.huge_claim = small.substr(0, scan + 14) + "\xFF\xD9";
    bad.many_scans = txtest::many_scan_jpeg(width, height, 3000);
    // A pack of one entry whose catalog block announces 4 GB unpacked from 11 packed bytes with
    // their right checksum.
    uint8_t packed[64];
    uLongf length = sizeof packed;
    compress(packed, &length, reinterpret_cast<const Bytef*>("abc"), 3);
    std::string stream(reinterpret_cast<char*>(packed), length);
    uint32_t crc = static_cast<uint32_t>(crc32(0, packed, static_cast<uInt>(length)));
    bad.huge_pack = "VMPK" + u32le(1) + u32le(12) + u32le(0xFFFFFFFFu) +
                    u32le(static_cast<uint32_t>(length)) + u32le(crc) + stream;
    return bad;
}

TEST(ToolBadInput, EveryToolRefusesWhatTheShowRefusesWithinItsBounds) {
    const std::string base = vxtest::temp_dir(), assets = base + "/assets", out = base + "/out";
    std::error_code ec;
    fs::copy(VX_ASSET_DIR, assets, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string glow = vxtest::read_file(assets + "/title_glow.jpg");
    ASSERT_FALSE(glow.empty());
    const BadFiles bad = make_bad_files(glow);
    EXPECT_LT(bad.huge_claim.size(), 400u);
    EXPECT_EQ(bad.huge_pack.size(), 35u);
    vxtest::write_file(base + "/bad.dat", bad.huge_pack);
    const std::string pack = base + "/bad.dat", texture = "rover01.tga";
    const std::string shown_texture = assets + "/" + texture;
    // The generator's fonts, in a folder of their own.
    const std::string fonts = base + "/fonts";
    fs::create_directories(fonts, ec);
    for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
        fs::copy_file(std::string(VX_FONT_DIR) + "/" + font, fonts + "/" + font, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string cut =
        "coded data cut short or missing, more than its bytes can hold, or more scans or scan work "
        "than its frame allows (code 1002)";

    struct Row {
        const char* tool;
        std::vector<std::string> argv;
        const char* file;          // the file of the copy replaced, null when none
        const std::string* bytes;  // what it holds instead
        std::string reason;        // the line the run must print
    };
    const std::vector<Row> rows = {
        {"assetcheck",
         {ASSETCHECK_PATH, assets},
         "title_glow.jpg",
         &bad.cut,
         "assetcheck: title_glow.jpg: not a readable JPEG: " + cut},
        {"assetcheck",
         {ASSETCHECK_PATH, assets},
         "title_glow.jpg",
         &bad.no_third_component,
         "assetcheck: title_glow.jpg: not a readable JPEG: " + cut},
        {"assetcheck",
         {ASSETCHECK_PATH, assets},
         "title_glow.jpg",
         &bad.huge_claim,
         "assetcheck: title_glow.jpg: not a readable JPEG: " + cut},
        {"assetcheck",
         {ASSETCHECK_PATH, assets},
         "title_glow.jpg",
         &bad.many_scans,
         "assetcheck: title_glow.jpg: not a readable JPEG: " + cut},
        {"assetcheck",
         {ASSETCHECK_PATH, assets, pack},
         nullptr,
         nullptr,
         "assetcheck: " + pack + ": catalog does not unpack (code 8)"},
        {"preview",
         {PREVIEW_PATH, assets, out},
         texture.c_str(),
         &bad.cut,
         "preview: " + shown_texture + ": not a readable JPEG: " + cut},
        {"preview",
         {PREVIEW_PATH, assets, out},
         texture.c_str(),
         &bad.no_third_component,
         "preview: " + shown_texture + ": not a readable JPEG: " + cut},
        {"preview",
         {PREVIEW_PATH, assets, out},
         texture.c_str(),
         &bad.huge_claim,
         "preview: " + shown_texture + ": not a readable JPEG: " + cut},
        {"preview",
         {PREVIEW_PATH, assets, out},
         texture.c_str(),
         &bad.many_scans,
         "preview: " + shown_texture + ": not a readable JPEG: " + cut},
        {"assetkit",
         {ASSETKIT_PATH, out + "/kit", VX_DATA_DIR, fonts},
         "../fonts/DejaVuSans.ttf",
         &bad.huge_claim,
         "assetkit: cannot read the DejaVu fonts in " + fonts},
        {"vmpk list",
         {VMPK_PATH, "list", pack},
         nullptr,
         nullptr,
         "vmpk: " + pack + ": catalog does not unpack (code 8)"},
        {"vmpk extract",
         {VMPK_PATH, "extract", pack, out + "/x"},
         nullptr,
         nullptr,
         "vmpk: " + pack + ": catalog does not unpack (code 8)"},
    };
    const char* kinds[] = {"cut", "no third component", "huge claim", "many scans"};  // else: the pack
    auto kind_of = [&](const std::string* bytes) {
        const std::string* all[] = {&bad.cut, &bad.no_third_component, &bad.huge_claim, &bad.many_scans};
        for (int i = 0; i < 4; ++i)
            if (bytes == all[i]) return kinds[i];
        return "pack";
    };
    // The sanitized tools reserve their shadow memory at the start, which no address-space limit
    // of a few gigabytes leaves room for: they run without it there.
    const bool limit = !kSanitized;
    if (!limit) std::printf("sanitized build: the tools run without the address-space limit\n");
    for (const Row& r : rows) {
        std::string original;
        if (r.file) {
            original = vxtest::read_file(assets + "/" + r.file);
            vxtest::write_file(assets + "/" + r.file, *r.bytes);
        }
        ToolRun run = run_tool(r.argv, limit);
        std::string what = std::string(r.tool) + " on " + kind_of(r.bytes);
        EXPECT_GE(run.code, 1) << what << ":\n" << run.output;
        EXPECT_LT(run.code, 126) << what << " (not by a signal or an exception):\n" << run.output;
        EXPECT_NE(run.output.find(r.reason + "\n"), std::string::npos) << what << ":\n" << run.output;
        if (r.file) vxtest::write_file(assets + "/" + r.file, original);
    }
    // A file larger than the memory the limit leaves (sparse: it takes no room on the disk) is
    // read until the memory runs out, then refused with its name; a limit of 256 MB keeps the
    // reading short.
    constexpr rlim_t kSmallLimit = rlim_t(256) << 20;
    if (limit) {
        const std::string large = base + "/large.dat";
        const std::string data = base + "/data", large_data = data + "/large.dat";
        fs::create_directories(data, ec);
        int fd = open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSmallLimit)), 0);
        close(fd);
        ASSERT_EQ(link(large.c_str(), large_data.c_str()), 0) << std::strerror(errno);
        const std::vector<std::pair<std::vector<std::string>, std::string>> oversized = {
            {{ASSETCHECK_PATH, assets, large},
             "assetcheck: " + large + ": cannot read the pack: " + std::strerror(ENOMEM)},
            {{VMPK_PATH, "list", large}, "vmpk: " + large + ": cannot read: " + std::strerror(ENOMEM)},
            {{ASSETKIT_PATH, out + "/kit", data, fonts},
             "assetkit: cannot copy " + large_data + " to " + out +
                 "/kit/large.dat: cannot read: " + std::strerror(ENOMEM)},
        };
        for (const auto& [argv, reason] : oversized) {
            ToolRun run = run_tool(argv, true, kSmallLimit);
            EXPECT_GE(run.code, 1) << argv[0] << " on a large file:\n" << run.output;
            EXPECT_LT(run.code, 126) << argv[0] << " on a large file:\n" << run.output;
            EXPECT_NE(run.output.find(reason + "\n"), std::string::npos) << argv[0] << ":\n" << run.output;
        }
    }
    // The good copy passes, under the same limit.
    ToolRun good = run_tool({ASSETCHECK_PATH, assets}, limit);
    EXPECT_EQ(good.code, 0) << good.output;
    std::system(("rm -rf " + base).c_str());
}

#endif

// The checker takes a JPEG exactly when the loader's JPEG filter does: one with a JFIF marker that
// the framework's reader decodes whole.
TEST(ToolBadInput, CheckerTakesTheJpegsTheLoaderTakes) {
    const std::string pixels = rgb_pattern(64, 64);
    const std::string good = txtest::libjpeg_file(pixels, 64, 64, 3, 0);
    const std::string cut =
        "coded data cut short or missing, more than its bytes can hold, or more scans or scan work than its "
        "frame allows (code 1002)";
    // 99 AC scans of a grey frame, all but every 14th a refinement of coefficients 1-63.
    std::vector<txtest::ScanStep> script{{0, 0, 0, 0}};
    for (int i = 0; i < 99; ++i) {
        int level = 13 - i % 14;
        script.push_back(level == 13 ? txtest::ScanStep{1, 63, 0, 13}
                                     : txtest::ScanStep{1, 63, level + 1, level});
    }
    const std::string refinements = txtest::scripted_jpeg(64, 64, script);
    std::string exif = good;
    exif.replace(6, 4, "Exif");
    struct Row {
        const char* what;
        std::string bytes;
        std::string error;  // "" when it passes
    } rows[] = {
        {"whole", good, ""},
        {"no JFIF marker", exif,
         "j.jpg: not a readable JPEG: no JFIF marker (the loader takes no other JPEG)"},
        {"cut", good.substr(0, good.size() * 3 / 4) + "\xFF\xD9", "j.jpg: not a readable JPEG: " + cut},
        {"more scans than its frame allows", txtest::many_scan_jpeg(256, 256, 2000),
         "j.jpg: not a readable JPEG: " + cut},
        {"refinements of every coefficient over and over: more work than its frame allows", refinements,
         "j.jpg: not a readable JPEG: " + cut},
        {"arithmetic coding", txtest::libjpeg_file(pixels, 64, 64, 3, 0, true),
         "j.jpg: not a readable JPEG: a coding the loader does not read (code 1005)"},
    };
    for (const Row& r : rows) {
        assetcheck::Report report;
        assetkit::Image img;
        bool ok =
            assetcheck::check_jpeg("j.jpg", assetcheck::Bytes(r.bytes.begin(), r.bytes.end()), report, &img);
        EXPECT_EQ(ok, r.error.empty()) << r.what;
        EXPECT_EQ(report.errors,
                  r.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.error})
            << r.what;
        if (ok) {
            EXPECT_EQ(std::string(img.pixels.begin(), img.pixels.end()), txtest::libjpeg_decode(good))
                << r.what;
        }
    }
}

}  // namespace
