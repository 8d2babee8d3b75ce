/*
 * Reads and writes a line-based key=value text holding a scene's camera lens values and the
 * settings of its materials, objects and lights. kvx_config_read applies each line that is not a
 * comment, in order. The key before "=", "(" or "." picks either a camera field or an item kind.
 * For an item, the name between the parentheses picks the last item of that name, and the property
 * after the dot picks the field. Values pass through lenient parsers that give 0 for malformed
 * text, except the whole numbers of objects, which stop the program through the runtime's
 * unhandled conversion error. kvx_config_write emits the same keys from a scene, with floats at
 * four decimals, and reading recomputes max_passno once every line has been applied.
 */
#include "engine/kvx_config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/modules/runtime.h"
#include "engine/kvx_io.h"
#include "framework/core/log.h"

namespace {

using std::string_view;

// Clamps both ends to the text, so callers can pass find results straight in. A "to" of npos or
// past the end means up to the end, and an empty or inverted range gives an empty string. For
// example, "light(a" with from 6 and to npos gives "a".
short_string part(string_view text, size_t from, size_t to) {
    if (from > text.size()) from = text.size();
    if (to > text.size() || to == string_view::npos) to = text.size();
    return to > from ? short_string(text.substr(from, to - from)) : short_string();
}

// Leading blanks, then the rest as the runtime's number conversion sees it.
string_view after_blanks(string_view s) {
    // Only the space character is skipped. A tab stays in place and makes number and whole reject
    // the text.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Returns the index of the first non-digit at or after i, or i itself when s[i] is not a digit.
size_t digits(string_view s, size_t i) {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i;
}

// Blanks, sign, digits with an optional fraction and exponent, and nothing after; else 0.
float number(const short_string& value) {
    string_view s = after_blanks(value.view());
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_end = digits(s, i);
    size_t end = int_end;
    // At least one digit is needed before or after the point, so "." and "-" give 0 while "5." and
    // ".5" are accepted.
    bool any = int_end > i;
    if (end < s.size() && s[end] == '.') {
        size_t frac_end = digits(s, end + 1);
        any = any || frac_end > end + 1;
        end = frac_end;
    }
    if (!any) return 0.0f;
    // An exponent marker needs at least one digit after its optional sign, so "1e" and "1e+" give
    // 0.
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        size_t e = end + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        size_t exp_end = digits(s, e);
        if (exp_end == e) return 0.0f;
        end = exp_end;
    }
    // Any trailing text rejects the whole value, trailing spaces included, so "1.5f" gives 0.
    if (end != s.size()) return 0.0f;
    // The checked text is copied into a std::string because strtold needs a terminating null,
    // which a string_view does not guarantee.
    long double v = std::strtold(std::string(s).c_str(), nullptr);
    float f = static_cast<float>(v);
    // A value beyond float range, such as "1e40", becomes infinity in the cast and is reported as
    // 0.
    return std::isfinite(f) ? f : 0.0f;
}

// Blanks, sign and digits, and nothing after; false when the text is not such a number or
// leaves the 64-bit range.
bool whole(const short_string& value, int64_t& out) {
    string_view s = after_blanks(value.view());
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t end = digits(s, i);
    // At most 18 digits are accepted, so the accumulation below cannot overflow int64.
    // "123456789012345678" passes, while any 19-digit text is rejected even when its value would
    // fit.
    if (end == i || end != s.size() || end - i > 18) return false;
    int64_t v = 0;
    for (size_t k = i; k < end; ++k) v = v * 10 + (s[k] - '0');
    out = negative ? -v : v;
    return true;
}

int32_t whole_int(const short_string& value) {
    int64_t v;
    // A value outside the int32 range gives 0, for example "3000000000".
    return whole(value, v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

// The low 8 bits of an unsigned whole number; 0 for anything else.
uint8_t whole_byte(const short_string& value) {
    int64_t v;
    // Accepts 0 through UINT32_MAX and then keeps only the low 8 bits: "300" gives 44, while "-1"
    // and "5000000000" give 0.
    return whole(value, v) && v >= 0 && v <= UINT32_MAX ? static_cast<uint8_t>(v) : 0;
}

// A whole number or the unhandled conversion error naming the text.
int32_t strict_int(const short_string& value) {
    int64_t v;
    if (!whole(value, v) || v < INT32_MIN || v > INT32_MAX) {
        // On the stack: the error report does not come back to release it.
        char message[300];
        // The precision argument bounds the copy to the text's own length, and snprintf cuts the
        // message off at the buffer's size.
        std::snprintf(message, sizeof message, "\"%.*s\" is an invalid integer", value.size(), value.chars);
        run_error_unhandled("EConvertError", message);
    }
    return static_cast<int32_t>(v);
}

// Only the exact text "1" sets a flag; "01", " 1" and "true" all give 0.
kvx_bool flag(const short_string& value) { return value == "1" ? 1 : 0; }

template <class V>
void vector(const short_string& value, V& out) {
    // Each part goes through number, so a missing part gives 0. "1,2" gives (1,2,0), and "5" alone
    // gives (0,5,0), because the y splitter takes the whole text when there is no comma.
    float x = number(kvx_config_vector_x(value)), y = number(kvx_config_vector_y(value)),
          z = number(kvx_config_vector_z(value));
    out = {x, y, z};
}

std::string fixed(float v) {
    char text[64];
    // Four decimals; the widest finite float prints at 45 characters, which fits the buffer.
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(v));
    return text;
}

// The parts are joined with commas, so kvx_config_vector_x/y/z split them back apart on reading.
std::string triple(float a, float b, float c) { return fixed(a) + "," + fixed(b) + "," + fixed(c); }
std::string rgb(const _KVX_RGB& c) { return triple(c.r, c.g, c.b); }
std::string xyz(const _KVX_VECTOR& v) { return triple(v.x, v.y, v.z); }
std::string num(int64_t v) { return std::to_string(v); }

// The index of the last item named so among count items, or -1 when none is; an unknown name
// is logged and its line ignored rather than applied to item 0.
template <class Name>
int32_t named_item(const char* kind, const short_string& name, int32_t count, Name name_of) {
    // The loop does not stop at the first match, so the last item of that name wins, as in the
    // kvx_config_find_* functions.
    int32_t found = -1;
    for (int32_t i = 0; i < count; ++i) {
        if (name_of(i) == name) found = i;
    }
    if (found < 0) {
        SYS_LogLevel(1, "[kvx][%s:%d:%s()] config: no %s named \"%.*s\", line ignored\n", SYS_HERE, kind,
                     name.size(), name.chars);
    }
    return found;
}

// An object's material index must name one of the scene's materials: another one is logged and
// its line ignored, as a name that matches nothing is, and the object keeps its material.
void set_material(const _KVX_SCENE& scene, _KVX_OBJECT& o, int32_t material) {
    // A null materials pointer counts as zero materials, so every index is rejected and logged.
    int32_t count = scene.materials ? scene.material_count : 0;
    if (material >= 0 && material < count) {
        o.material = material;
        return;
    }
    SYS_LogLevel(1, "[kvx][%s:%d:%s()] config: no material %d of %d for object \"%.*s\", line ignored\n",
                 SYS_HERE, material, count, o.name.size(), o.name.chars);
}

struct Writer {
    kvx_io& f;
    // Each line ends with a bare LF; reading also accepts CR LF.
    void line(const std::string& text) { kvx_io_write_text(f, text + "\n"); }
};

}  // namespace

short_string kvx_config_key(const short_string& line) {
    // "material(wood).shine=5" gives "material" and "camerafov=60.0" gives "camerafov". A line
    // with none of the three characters is returned whole.
    return part(line.view(), 0, line.view().find_first_of("=(."));
}

short_string kvx_config_item_name(const short_string& line) {
    string_view s = line.view();
    size_t open = s.find('('), close = s.find(')');
    if (open == string_view::npos) return short_string();
    // Without a ")", the name runs to the end of the line. A ")" that comes before the "(" gives
    // an empty name.
    return part(s, open + 1, close);
}

short_string kvx_config_property(const short_string& line) {
    string_view s = line.view();
    size_t dot = s.find('.'), eq = s.find('=');
    // The first dot is taken even when it lies inside the parentheses, so in
    // "object(a.b).visible=1" the property is "b).visible", which matches no field. A dot that
    // comes after the "=" gives an inverted range and so an empty property.
    if (dot == string_view::npos) return short_string();
    return part(s, dot + 1, eq);
}

short_string kvx_config_value(const short_string& line) {
    string_view s = line.view();
    size_t eq = s.find('=');
    if (eq == string_view::npos) return short_string();
    // Everything after the first "=" is kept, including any further "=".
    return part(s, eq + 1, s.size());
}

short_string kvx_config_vector_x(const short_string& value) {
    string_view s = value.view();
    size_t c1 = s.find(',');
    // Without a comma, x is empty (so 0) while the whole text goes to y.
    return c1 == string_view::npos ? short_string() : part(s, 0, c1);
}

short_string kvx_config_vector_y(const short_string& value) {
    string_view s = value.view();
    size_t c1 = s.find(',');
    // With no comma, y starts at 0; it ends at the next comma or at the end of the text.
    size_t from = c1 == string_view::npos ? 0 : c1 + 1;
    return part(s, from, s.find(',', from));
}

short_string kvx_config_vector_z(const short_string& value) {
    string_view s = value.view();
    size_t c1 = s.find(',');
    if (c1 == string_view::npos) return short_string();
    size_t c2 = s.find(',', c1 + 1);
    // Everything after the second comma is kept, so "1,2,3,4" gives "3,4", which number rejects as
    // 0.
    return c2 == string_view::npos ? short_string() : part(s, c2 + 1, s.size());
}

int32_t kvx_config_find_material(const _KVX_SCENE& scene, const short_string& name) {
    // Starting at 0 means a missing name and a name held only by item 0 give the same result.
    // Unlike named_item, nothing is logged.
    int32_t found = 0;
    for (int32_t i = 0; i < scene.material_count; ++i) {
        if (scene.materials[i].name == name) found = i;
    }
    return found;
}

int32_t kvx_config_find_object(const _KVX_SCENE& scene, const short_string& name) {
    int32_t found = 0;
    for (int32_t i = 0; i < scene.object_count; ++i) {
        if (scene.objects[i].name == name) found = i;
    }
    return found;
}

int32_t kvx_config_find_light(const _KVX_SCENE& scene, const short_string& name) {
    int32_t found = 0;
    // Lights form a fixed array of KVX_LIGHTS, so all of them are searched, named or not.
    for (int32_t i = 0; i < KVX_LIGHTS; ++i) {
        if (scene.lights[i].name == name) found = i;
    }
    return found;
}

void kvx_config_material_property(const short_string& p, const short_string& v, _KVX_SCENE& scene,
                                  const short_string& item) {
    // With no materials array, the count passed is 0, so the name is logged and the line ignored.
    int32_t index = named_item("material", item, scene.materials ? scene.material_count : 0,
                               [&](int32_t i) { return scene.materials[i].name; });
    if (index < 0) return;
    // From here on, each property parses its value with its own lenient parser. An unmatched
    // property name changes nothing.
    _KVX_MATERIAL& m = scene.materials[index];
    if (p == "texturename")
        m.texture_name = v;
    else if (p == "envmaptexture")
        m.env_texture_name = v;
    else if (p == "envmap")
        m.env_map = flag(v);
    else if (p == "transparency")
        m.transparency = number(v);
    else if (p == "utile")
        m.u_tile = number(v);
    else if (p == "vtile")
        m.v_tile = number(v);
    else if (p == "textured")
        m.textured = flag(v);
    else if (p == "receivelight")
        m.receive_light = flag(v);
    else if (p == "shine")
        m.shine = whole_int(v);
    else if (p == "alphatest")
        m.alpha_test = number(v);
    else if (p == "flaresize")
        m.flare_size = number(v);
    else if (p == "magtype")
        m.filter = whole_int(v);
    else if (p == "blend")
        m.blend = whole_byte(v);
    else if (p == "texturewrap")
        m.wrap = whole_byte(v);
    else if (p == "constantalpha")
        m.constant_alpha = number(v);
    else if (p == "depthtest")
        m.depth_mode = whole_byte(v);
    else if (p == "ambient")
        vector(v, m.ambient);
    else if (p == "diffuse")
        vector(v, m.diffuse);
    else if (p == "specular")
        vector(v, m.specular);
}

void kvx_config_object_property(const short_string& p, const short_string& v, _KVX_SCENE& scene,
                                const short_string& item) {
    // Objects are looked up as materials are; a null objects array is treated as an empty one.
    int32_t index = named_item("object", item, scene.objects ? scene.object_count : 0,
                               [&](int32_t i) { return scene.objects[i].name; });
    if (index < 0) return;
    _KVX_OBJECT& o = scene.objects[index];
    _KVX_PARTICLEDATA& e = o.particle;
    // Object whole numbers go through strict_int, so malformed text stops the program rather than
    // storing 0. rendermode and colorattrib keep only the low 8 bits of the value: 257 becomes 1.
    if (p == "material")
        set_material(scene, o, strict_int(v));
    else if (p == "rendermode")
        o.strip_mode = static_cast<uint8_t>(strict_int(v));
    else if (p == "passno")
        o.passno = strict_int(v);
    else if (p == "visible")
        o.visible = flag(v);
    else if (p == "backfacecull")
        o.backface_cull = flag(v);
    else if (p == "particleenabled")
        e.enabled = flag(v);
    else if (p == "colorattrib")
        e.color_attrib = static_cast<uint8_t>(strict_int(v));
    else if (p == "newparticle")
        e.new_per_frame = strict_int(v);
    else if (p == "particletexture")
        e.texture_name = v;
    else if (p == "power")
        e.power = number(v);
    else if (p == "size")
        e.size = number(v);
    else if (p == "deltapower")
        e.delta_power = number(v);
    else if (p == "deltavector")
        vector(v, e.delta);
    else if (p == "deltavectorspread")
        vector(v, e.spread);
    else if (p == "color")
        vector(v, e.color);
    else if (p == "colorspread")
        vector(v, e.color_spread);
}

void kvx_config_light_property(const short_string& p, const short_string& v, _KVX_SCENE& scene,
                               const short_string& item) {
    // Lights always exist, so only an unmatched name skips the line.
    int32_t index = named_item("light", item, KVX_LIGHTS, [&](int32_t i) { return scene.lights[i].name; });
    if (index < 0) return;
    _KVX_LIGHT& l = scene.lights[index];
    if (p == "enabled")
        l.enabled = flag(v);
    else if (p == "pos")
        vector(v, l.position);
    else if (p == "ambient")
        vector(v, l.ambient);
    else if (p == "diffuse")
        vector(v, l.diffuse);
    else if (p == "specular")
        vector(v, l.specular);
}

void kvx_config_write(const _KVX_SCENE& scene, const short_string& name) {
    kvx_io f;
    kvx_io_create(f, name);
    Writer w{f};
    w.line("# Korvex config file");
    w.line("#");
    // The camera values are written as bare keys, the form kvx_config_read tests before any item
    // keys.
    w.line("camerafov=" + fixed(scene.fov));
    w.line("cameranear=" + fixed(scene.near));
    w.line("camerafar=" + fixed(scene.far));
    w.line("#");
    // Each legend line starts with "#", so reading skips it.
    for (const char* legend :
         {"# Material Info", "# ", "#                  Texture min/mag filters:",
          "# 0 - NEAREST, 1 - LINEAR, 2 - MIPMAP_NEAREST, 3 - MIPMAP_LINEAR (default)", "# ",
          "# Depthtest : 0 -R/W ; 1 -R ; 2 -W ; 3 -N/A", "# Alphatest : 0 -N/A ; 0..1 -alpha testing value",
          "# Blend     : 0 -NO  ; 1 -ONE/ONE ; 2 -ALPHA ; 3 -1-ALPHA", "# "}) {
        w.line(legend);
    }
    // Every material is written with its properties in a fixed order. An empty name still produces
    // "material()" lines.
    for (int32_t i = 0; i < scene.material_count; ++i) {
        const _KVX_MATERIAL& m = scene.materials[i];
        std::string at = "material(" + std::string(m.name.view()) + ")";
        w.line(at + ".texturename=" + std::string(m.texture_name.view()));
        w.line(at + ".transparency=" + fixed(m.transparency));
        w.line(at + ".utile=" + fixed(m.u_tile));
        w.line(at + ".vtile=" + fixed(m.v_tile));
        w.line(at + ".textured=" + num(m.textured ? 1 : 0));
        w.line(at + ".ambient=" + rgb(m.ambient));
        w.line(at + ".diffuse=" + rgb(m.diffuse));
        w.line(at + ".specular=" + rgb(m.specular));
        w.line(at + ".shine=" + num(m.shine));
        w.line(at + ".envmap=" + num(m.env_map ? 1 : 0));
        w.line(at + ".envmaptexture=" + std::string(m.env_texture_name.view()));
        w.line(at + ".magtype=" + num(m.filter));
        w.line(at + ".receivelight=" + num(m.receive_light ? 1 : 0));
        w.line(at + ".depthtest=" + num(m.depth_mode));
        w.line(at + ".alphatest=" + fixed(m.alpha_test));
        w.line(at + ".texturewrap=" + num(m.wrap));
        w.line(at + ".constantalpha=" + fixed(m.constant_alpha));
        w.line(at + ".flaresize=" + fixed(m.flare_size));
        // The blend line follows the texture, not the blend field.
        if (m.texture_bpp == 24 && m.transparency == 0)
            w.line(at + ".blend=0");
        else if (m.texture_bpp == 24 && m.transparency > 0)
            w.line(at + ".blend=1");
        else if (m.texture_bpp == 32)
            w.line(at + ".blend=2");
        w.line("#");
    }
    w.line("# Object Info");
    for (int32_t i = 0; i < scene.object_count; ++i) {
        const _KVX_OBJECT& o = scene.objects[i];
        const _KVX_PARTICLEDATA& e = o.particle;
        std::string at = "object(" + std::string(o.name.view()) + ")";
        w.line(at + ".material=" + num(o.material));
        w.line(at + ".rendermode=" + num(o.strip_mode));
        w.line(at + ".visible=" + num(o.visible ? 1 : 0));
        w.line(at + ".particleenabled=" + num(e.enabled ? 1 : 0));
        w.line(at + ".deltavector=" + xyz(e.delta));
        w.line(at + ".deltavectorspread=" + xyz(e.spread));
        w.line(at + ".color=" + rgb(e.color));
        w.line(at + ".colorspread=" + rgb(e.color_spread));
        w.line(at + ".colorattrib=" + num(e.color_attrib));
        w.line(at + ".power=" + fixed(e.power));
        w.line(at + ".deltapower=" + fixed(e.delta_power));
        w.line(at + ".newparticle=" + num(e.new_per_frame));
        w.line(at + ".particletexture=" + std::string(e.texture_name.view()));
        w.line(at + ".size=" + fixed(e.size));
        // The pass line follows the object's material, not its passno.
        if (o.material >= 0 && o.material < scene.material_count) {
            const _KVX_MATERIAL& m = scene.materials[o.material];
            std::string texture(m.texture_name.view());
            // Each passno line is followed by a "#" note naming the texture; the note is skipped
            // on reading.
            if (m.texture_bpp == 24 && m.transparency == 0) {
                w.line(at + ".passno=0");
                w.line("#standard texture :" + texture);
            } else if (m.texture_bpp == 24 && m.transparency > 0) {
                w.line(at + ".passno=1");
                w.line("#transparent material :" + texture);
            } else if (m.texture_bpp == 32) {
                w.line(at + ".passno=2");
                w.line("#alpha channel texture :" + texture);
            }
        }
        w.line(at + ".backfacecull=" + num(o.backface_cull ? 1 : 0));
        w.line("#");
    }
    w.line("# Light Info");
    // All KVX_LIGHTS lights are written, including unused ones.
    for (const _KVX_LIGHT& l : scene.lights) {
        std::string at = "light(" + std::string(l.name.view()) + ")";
        w.line(at + ".enabled=" + num(l.enabled ? 1 : 0));
        w.line(at + ".pos=" + xyz(l.position));
        w.line(at + ".ambient=" + rgb(l.ambient));
        w.line(at + ".diffuse=" + rgb(l.diffuse));
        w.line(at + ".specular=" + rgb(l.specular));
        w.line("#");
    }
    kvx_io_close(f);
}

void kvx_config_read(_KVX_SCENE& scene, const short_string& name) {
    kvx_io f;
    // When the file cannot be opened, kvx_log is given a message naming it.
    if (!kvx_io_open_read(f, name)) kvx_log("Config file (" + name + ") not found.");
    while (!kvx_io_eof(f)) {
        short_string line = kvx_io_read_line(f);
        // A text written with CR LF line ends reads as with LF alone.
        if (!line.empty() && line.chars[line.size() - 1] == '\r')
            line = short_string(line.view().substr(0, line.size() - 1));
        // Comment lines are skipped. An empty line gives an empty key, which matches nothing
        // below.
        if (!line.empty() && line.chars[0] == '#') continue;
        short_string key = kvx_config_key(line);
        // Camera keys read only the part after "=", so anything between the key and the "=" is
        // ignored.
        if (key == "camerafov") {
            scene.fov = number(kvx_config_value(line));
        } else if (key == "cameranear") {
            scene.near = number(kvx_config_value(line));
        } else if (key == "camerafar") {
            scene.far = number(kvx_config_value(line));
        } else if (key == "material" || key == "object" || key == "light") {
            // The item name, property and value are split from the full line and handed to the
            // kind's property setter.
            short_string item = kvx_config_item_name(line), property = kvx_config_property(line),
                         value = kvx_config_value(line);
            if (key == "material")
                kvx_config_material_property(property, value, scene, item);
            else if (key == "object")
                kvx_config_object_property(property, value, scene, item);
            else
                kvx_config_light_property(property, value, scene, item);
        }
    }
    kvx_io_close(f);
    // Recomputed after every line has been applied, so passno lines anywhere in the file count.
    // With no objects, or with only negative passno values, the result is 0.
    scene.max_passno = 0;
    for (int32_t i = 0; i < scene.object_count; ++i) {
        if (scene.objects[i].passno > scene.max_passno) scene.max_passno = scene.objects[i].passno;
    }
}
