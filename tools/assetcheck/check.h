// The validator of the show's data: every file the show loads must be present under its exact
// name and shaped as the loaders expect (meshes, images, layer sets, dialogs, music, pack).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/assetkit/image.h"

namespace assetcheck {

using Bytes = std::vector<uint8_t>;
// Name -> contents. not_files holds the names at which something lies that is no regular file (a
// FIFO, a device, a socket, a link to one or to nothing), with what it is: never opened, and, as
// the show's loader counts such a name as there, a texture's companion at one fails the texture.
// heads holds the names of files kept as their first bytes only, with their whole size: a file at
// a companion's name that no image filter takes by those bytes.
struct Files : std::map<std::string, Bytes> {
    using std::map<std::string, Bytes>::map;
    std::map<std::string, std::string> not_files;
    std::map<std::string, int64_t> heads;
};

// What the checks find in the data (the report) and, apart, what kept the tool from reading it
// (a folder or file the system would not give).
struct Report {
    std::vector<std::string> errors;
    std::vector<std::string> unread;
    void fail(const std::string& where, const std::string& what) { errors.push_back(where + ": " + what); }
    void cannot(const std::string& where, const std::string& what) { unread.push_back(where + ": " + what); }
    bool ok() const { return errors.empty() && unread.empty(); }
};

// Every regular file of a directory, by name; what is there but no regular file (a folder aside)
// in not_files.
bool read_directory(const std::string& dir, Files& out, Report& report);
// Every entry of a VMPK pack file, unpacked, by name.
bool read_pack(const std::string& path, Files& out, Report& report);
// Every entry of a VMPK pack, unpacked, by name. A fault of the pack itself is reported under label.
bool read_pack_bytes(const Bytes& pack, Files& out, Report& report, const std::string& label = "pack");

// One mesh: four files of 12-byte records, equal counts, indices in range, unit normals.
// Returns the face count (0 when the mesh is unusable).
size_t check_mesh(const Files& files, const std::string& stem, Report& report);

// The TGA shape the asset kit writes: uncompressed type 2 (24/32 bit) or type 3 (8-bit), rows a
// multiple of 4 bytes; decoded by the show's loader. Fills img (RGB(A) or grey, rows top first).
bool check_tga(const std::string& name, const Bytes& data, Report& report, assetkit::Image* img = nullptr);
// JPEG through the framework's own reader: passes exactly what the show's loader takes.
bool check_jpeg(const std::string& name, const Bytes& data, Report& report, assetkit::Image* img = nullptr);
// Loads a texture of files through the show's loader, as the show loads it from a folder of
// these files, its "_a" companion with it (nothing, or a folder, at that name leaves it opaque;
// anything else there must be a map the loader takes). img gets the pixels the texture cache
// uploads: grey, R,G,B or R,G,B,A rows (grey and alpha as R,G,B,A), top first. False, with the
// fault reported under the name of the file at fault (the picture or its companion), when the
// loader refuses the texture.
bool load_texture(const Files& files, const std::string& name, assetkit::Image& img, Report& report);
// Beyond what the loader asks: a texture's companion, when there is a file at its name, is of
// the picture's size (the loader takes the map's pixels in order, whatever its size).
bool check_companion(const Files& files, const std::string& texture, const assetkit::Image& picture,
                     Report& report);
// Decodes one file alone through the show's loader, as load_texture's pixels; false when the
// loader refuses it, with the reason in why when given.
bool decode_image(const Bytes& data, assetkit::Image& img, std::string* why = nullptr);

struct IfeKey {
    int time;
    float x, y, angle, width, height, r, g, b, a;
    int curve;
};
struct IfeLayer {
    std::string texture, text2, text3;
    int blend = 0;
    std::vector<IfeKey> keys;
};
struct IfeSet {
    int spare = 0;
    std::vector<IfeLayer> layers;
};
// Parses a layer set by the loader's line rules, reporting everything it would take silently.
bool parse_ife(const std::string& name, const std::string& text, IfeSet& set, Report& report);
// A layer set's texture names that load a file (not the reserved names).
std::vector<std::string> ife_textures(const IfeSet& set);

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    const std::string* find(const std::string& attr) const;  // case-insensitive
};
// Scans a dialog description tag by tag, as the framework's flat scanner does.
std::vector<XmlElement> scan_xml(const std::string& text);
// Checks a dialog in the widget language: known elements and attributes, a WINDOW first,
// fonts with an encoding, FONTID and STYLE references to earlier widgets, and the required IDs
// with their widget types (id -> element name).
void check_dialog(const std::string& name, const std::string& text,
                  const std::map<int, std::string>& required, Report& report);
// Font files a dialog names (FONTNAME, FONT-PATH).
std::vector<std::string> dialog_fonts(const std::string& text);

// Ogg Vorbis: one or two channels at 44100 Hz, at least min_seconds long.
void check_ogg(const std::string& name, const Bytes& data, double min_seconds, Report& report);

// The whole inventory of the show.
void check_all(const Files& files, Report& report);
// The pack holds exactly the directory's files with the same bytes.
void compare_sets(const Files& dir, const Files& pack, Report& report);

}  // namespace assetcheck
