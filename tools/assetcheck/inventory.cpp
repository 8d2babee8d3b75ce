// The show's inventory: every name it opens, and what each file must satisfy beyond its format.
#include <cstdio>
#include <string>

#include "tools/assetcheck/check.h"

namespace assetcheck {

namespace {

// Order matters here: check_all sums faces of indices 0 to 5 as the small vehicle and 8 to 20 as
// the large one, and caps index 7 alone, so inserting or moving a stem shifts which limit applies
// to it.
const char* const kMeshes[22] = {
    "0000_test",     "0001_lanctalp", "0002_kerek_01",    "0003_kerek_02",   "0004_kerek_03", "0005_kerek_04",
    "0000_rover",    "0000_t1",       "xx00_crawler K-7", "xx01_lanctalp",   "xx02_kerek_01", "xx03_kerek_02",
    "xx04_kerek_03", "xx05_kerek_04", "xx06_kerek_05",    "xx07_kerek_06",   "xx08_kerek_07", "xx09_kerek_08",
    "xx10_kerek_09", "xx11_kerek_10", "xx12_kerek_11",    "0000_GeoSphere01"};
const char* const kLayerSets[10] = {"loading.ife",   "v_blur.ife", "h_blur.ife",  "flash.ife",
                                    "blackfade.ife", "vr.ife",     "robotok.ife", "title.ife",
                                    "credits.ife",   "greets.ife"};
// Textures loaded by name from code rather than through a layer set; the sets' own textures are
// collected by ife_textures in check_all.
const char* const kTextures[7] = {"rover01.tga", "rover02.tga", "desert-texture.tga", "t1.tga",
                                  "t1b.tga",     "sky.tga",     "greets.tga"};

// v & (v - 1) clears the lowest set bit, leaving zero only for a single bit: 128 & 127 = 0 passes,
// 96 & 95 = 64 fails, and 32 fails the lower bound of 64.
bool is_pot(int v) { return v >= 64 && (v & (v - 1)) == 0; }

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A texture the show uploads: one the loader takes, with its companion when there is one, in
// colour, sides powers of two of 64 or more, a companion of its size. Fills img when given.
void check_texture(const Files& files, const std::string& name, Report& report,
                   assetkit::Image* img = nullptr) {
    // A name held in not_files is reported with what lies there, so a FIFO or dangling link reads
    // differently from a name that is absent.
    auto it = files.find(name);
    if (it == files.end()) {
        auto other = files.not_files.find(name);
        report.fail(name, other == files.not_files.end() ? "missing" : "cannot be read: " + other->second);
        return;
    }
    assetkit::Image local;
    // Aliasing the caller's image lets check_all inspect the decoded pixels afterwards; without an
    // img the pixels go to a local and are dropped.
    assetkit::Image& pic = img ? *img : local;
    // load_texture reports its own fault, so the size and colour checks run only on pixels the
    // loader accepted.
    if (!load_texture(files, name, pic, report)) return;
    if (pic.channels == 1) report.fail(name, "an 8-bit grey picture has no upload in the texture cache");
    if (!is_pot(pic.width) || !is_pot(pic.height))
        report.fail(name, "sides " + std::to_string(pic.width) + "x" + std::to_string(pic.height) +
                              " are not powers of two of 64 or more");
    check_companion(files, name, pic, report);
}

}  // namespace

void check_all(const Files& files, Report& report) {
    // These are names the layer sets use for render targets and buffers; rfind at position 0 is a
    // prefix test, so "BUFFER.tga" is flagged too.
    for (const auto& [n, bytes] : files)
        if (n == "white.tga" || n == "RT" || n == "GLOW" || n.rfind("BUF", 0) == 0)
            report.fail(n, "a reserved layer name: the show never loads it");

    size_t small = 0, large = 0;
    for (int i = 0; i < 22; ++i) {
        size_t faces = check_mesh(files, kMeshes[i], report);
        if (i < 6) small += faces;
        if (i >= 8 && i < 21) large += faces;
        // Only index 7 gets a per-mesh face cap; its faces count towards neither vehicle total.
        if (i == 7 && faces > 24000)
            report.fail(kMeshes[i], "more faces than can land before the scene ends");
    }
    if (small > 2000) report.fail("small vehicle", std::to_string(small) + " triangles, over 2000");
    if (large > 4000) report.fail("large vehicle", std::to_string(large) + " triangles, over 4000");

    for (const char* t : kTextures) check_texture(files, t, report);

    for (const char* n : kLayerSets) {
        auto it = files.find(n);
        if (it == files.end()) {
            report.fail(n, "missing");
            continue;
        }
        IfeSet set;
        // A set that fails to parse is skipped whole, since its layers are not trustworthy for the
        // checks below.
        if (!parse_ife(n, text_of(it->second), set, report)) continue;
        const std::string name = n;
        // A buffer name must be exactly "BUF", a digit 0 to 7 and ".JPG": "BUF3.JPG" passes,
        // "BUF8.JPG", "BUF3.jpg" and "BUF12.JPG" fail; the size test comes first so indexing [3]
        // stays in range.
        for (const IfeLayer& l : set.layers)
            if (l.texture.rfind("BUF", 0) == 0 && (l.texture.size() != 8 || l.texture[3] < '0' ||
                                                   l.texture[3] > '7' || l.texture.substr(4) != ".JPG"))
                report.fail(name, "buffer name " + l.texture + " draws nothing");
        bool grey = name == "credits.ife";
        for (const std::string& t : ife_textures(set)) {
            assetkit::Image pic;
            check_texture(files, t, report, &pic);
            // Only colour pictures are scanned, since one-channel pictures are already failed by
            // check_texture.
            if (grey && pic.channels >= 3)
                for (int y = 0; y < pic.height; ++y)
                    for (int x = 0; x < pic.width; ++x) {
                        const uint8_t* p = pic.at(x, y);
                        if (p[0] != p[1] || p[1] != p[2]) {
                            report.fail(t, "credit plates must be grey");
                            // Setting y to the height with the break leaves both loops, so each
                            // plate is reported once at most.
                            y = pic.height;
                            break;
                        }
                    }
        }
        if (grey)
            for (const IfeLayer& l : set.layers)
                for (const IfeKey& k : l.keys)
                    if (k.r != k.g || k.g != k.b) report.fail(name, "credit colours must be grey");
        // The scenes draw full-screen quads after these sets with the blend the last layer left.
        if ((name == "flash.ife" || name == "blackfade.ife") && set.layers.back().blend > 2)
            report.fail(name, "last layer must blend with mode 0, 1 or 2");
        // Laid over a sharp picture: it must add or be translucent, never cover.
        if (name == "h_blur.ife")
            for (const IfeLayer& l : set.layers) {
                // A blend-2 layer counts as translucent only while every key's alpha stays under
                // 255: keys at 128 and 255 make it fail unless it blends with mode 1.
                bool translucent = l.blend == 2;
                for (const IfeKey& k : l.keys) translucent = translucent && k.a < 255;
                if (l.blend != 1 && !translucent) report.fail(name, "layers must be additive or translucent");
            }
    }

    // Each ID maps to the element name check_dialog must find carrying it.
    const std::map<int, std::string> settings_ids = {
        {23, "BUTTON"},       {101, "RADIOBUTTON"}, {102, "RADIOBUTTON"}, {103, "RADIOBUTTON"},
        {104, "RADIOBUTTON"}, {105, "RADIOBUTTON"}, {106, "RADIOBUTTON"}, {107, "RADIOBUTTON"},
        {108, "RADIOBUTTON"}, {109, "RADIOBUTTON"}, {110, "RADIOBUTTON"}, {115, "RADIOBUTTON"},
        {116, "RADIOBUTTON"}, {117, "RADIOBUTTON"}, {120, "CHECKBOX"},    {121, "CHECKBOX"},
        {122, "CHECKBOX"},    {1000, "BUTTON"}};
    const std::map<int, std::string> msgbox_ids = {{100, "LABEL"}, {23, "BUTTON"}};
    for (const auto& [n, ids] : {std::pair{std::string("cfg.xml"), settings_ids},
                                 std::pair{std::string("msgbox.xml"), msgbox_ids}}) {
        auto it = files.find(n);
        if (it == files.end()) {
            report.fail(n, "missing");
            continue;
        }
        std::string text = text_of(it->second);
        check_dialog(n, text, ids, report);
        for (const std::string& font : dialog_fonts(text))
            if (!files.count(font)) report.fail(n, "names the font " + font + ", which is missing");
        if (n == "cfg.xml") {
            bool windowed = false;
            // The last element carrying ID 122 decides, and its VALUE must be exactly "1"; a
            // missing VALUE leaves the box unchecked.
            for (const XmlElement& e : scan_xml(text))
                if (const std::string* id = e.find("ID"); id && *id == "122")
                    windowed = e.find("VALUE") && *e.find("VALUE") == "1";
            if (!windowed) report.fail(n, "the windowed box must start checked");
        }
    }

    auto music = files.find("demo.ogg");
    if (music == files.end())
        report.fail("demo.ogg", "missing");
    else
        check_ogg("demo.ogg", music->second, 175.0, report);
}

}  // namespace assetcheck
