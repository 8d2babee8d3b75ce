#include "demo/modules/ife.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/runtime.h"
#include "demo/modules/shell.h"
#include "demo/modules/texcache.h"
#include "framework/core/file.h"
#include "framework/core/log.h"

using namespace demo_gl;

int32_t ife_buffer_textures[8] = {};

namespace {

const int32_t* engine_framebuffer = nullptr;
const int32_t* engine_glow = nullptr;

int32_t loading_counter = 0;
constinit ife_interface loading_set{};

constexpr int32_t kLineBuffer = 512;

std::string_view strip(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

// The next line that is not a comment, logged as read, stripped and cut to 255 characters. The
// end of the file before it is a read error of the runtime.
short_string read_line(SYS_File_p file) {
    char buffer[kLineBuffer];
    for (;;) {
        if (!SYS_FileGets(file, buffer, kLineBuffer)) run_error(RTE_DISK_READ);
        buffer[kLineBuffer - 1] = 0;
        if (buffer[0] == '#') continue;
        SYS_LogText(buffer);
        return short_string(strip(buffer));
    }
}

// A decimal integer in 32 bits, or the runtime's conversion error.
int32_t to_integer(const short_string& text) {
    std::string_view s = text.view();
    size_t i = s.size() > 0 && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    bool ok = i < s.size();
    int64_t value = 0;
    for (size_t k = i; ok && k < s.size(); ++k) {
        ok = s[k] >= '0' && s[k] <= '9' && value <= INT32_MAX;
        value = value * 10 + (s[k] - '0');
    }
    if (ok && s[0] == '-') value = -value;
    if (!ok || value < INT32_MIN || value > INT32_MAX) {
        // The cut line is up to 255 characters: the message is built whole, not as a short string,
        // and on the stack, since the error report does not come back to release it.
        char message[300];
        std::snprintf(message, sizeof message, "\"%.*s\" is an invalid integer", int(s.size()), s.data());
        run_error_unhandled("EConvertError", message);
    }
    return static_cast<int32_t>(value);
}

int32_t read_integer(SYS_File_p file) { return to_integer(read_line(file)); }

// sign, digits, optional fraction, optional exponent; at least one digit before the exponent.
bool is_decimal(std::string_view s) {
    size_t i = 0, digits = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++digits;
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exponent = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

// A tracked array of count records, each read from at least `lines` lines; fatal_error when it
// cannot be had. Every line takes at least one byte of the file, so a count beyond the bytes
// left cannot be met: that is the read error of a file that ends early, raised before the
// records are allocated.
void* alloc_array(SYS_File_p file, int32_t count, int32_t lines, size_t record, const char* name) {
    if (count < 1) return nullptr;
    if (static_cast<uint64_t>(count) * record > static_cast<uint64_t>(INT32_MAX))
        fatal_error(short_string("Out of memory: ") + name + ".");
    if (file->size >= 0 && int64_t{count} * lines > int64_t{file->size} - SYS_FileTell(file))
        run_error(RTE_DISK_READ);
    return unit_mem_get(static_cast<int32_t>(count * record), name);
}

// Lines of one layer before its keys: texture, two texts, key count and blend.
constexpr int32_t kLayerLines = 5;

int32_t layer_texture(const short_string& texture, const short_string& folder) {
    std::string_view t = texture.view();
    if (t == "white.tga") return 0;
    if (t == "RT") return engine_framebuffer ? *engine_framebuffer : 0;
    if (t == "GLOW") return engine_glow ? *engine_glow : 0;
    if (t.substr(0, 3) == "BUF") {
        if (t.size() == 8 && t[3] >= '0' && t[3] <= '7' && t.substr(4) == ".JPG")
            return ife_buffer_textures[t[3] - '0'];
        return 0;
    }
    return tex_load(folder.empty() ? texture : folder + "/" + texture, 1);
}

void read_key(SYS_File_p file, ife_keys& key) {
    short_string line = read_line(file);
    // Every field is held in single precision on its way: one beyond its range is the runtime's
    // invalid-operation error, for the rounded time and curve as for the others.
    auto field = [&](int32_t n) {
        long double value = ife_get_field_float(line, n);
        if (!std::isfinite(static_cast<float>(value))) run_error(RTE_INVALID_FLOAT_OPERATION);
        return value;
    };
    key.time = static_cast<int32_t>(round_even(field(1)));
    key.x = static_cast<float>(field(2));
    key.y = static_cast<float>(field(3));
    key.curve = static_cast<uint8_t>(round_even(field(4)) & 0xFF);
    key.angle = static_cast<float>(field(5));
    key.width = static_cast<float>(field(6));
    key.height = static_cast<float>(field(7));
    key.red = static_cast<float>(field(8));
    key.green = static_cast<float>(field(9));
    key.blue = static_cast<float>(field(10));
    key.alpha = static_cast<float>(field(11));
}

void set_blend(uint8_t blend) {
    static constexpr GLenum functions[5][2] = {
        {GL_ONE, GL_ONE},
        {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
        {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
        {GL_ZERO, GL_ONE_MINUS_SRC_COLOR},
    };
    if (blend == 0) {
        glDisable(GL_BLEND);
    } else if (blend <= 5) {
        glEnable(GL_BLEND);
        glBlendFunc(functions[blend - 1][0], functions[blend - 1][1]);
    }
}

void draw_layer(const ife_layer& layer, float t) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluOrtho2D(0, 1280, 0, 720);
    set_blend(layer.blend);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(layer.texid));

    const ife_keys* keys = layer.keys;
    int32_t prev = 0, next = layer.keycount - 1;
    for (int32_t i = 0; i < layer.keycount; ++i)
        if (static_cast<float>(keys[i].time) <= t) prev = i;
    for (int32_t i = layer.keycount - 1; i >= 0; --i)
        if (static_cast<float>(keys[i].time) >= t) next = i;
    // Two keys of one time met exactly at that time blend nothing.
    float f = 0;
    if (prev != next && keys[next].time != keys[prev].time)
        f = (t - static_cast<float>(keys[prev].time)) /
            (static_cast<float>(keys[next].time) - static_cast<float>(keys[prev].time));

    const ife_keys& a = keys[prev];
    const ife_keys& b = keys[next];
    uint8_t c = a.curve;
    float angle = ife_interpolate(c, a.angle, b.angle, f);
    float x = ife_interpolate(c, a.x, b.x, f);
    float y = ife_interpolate(c, a.y, b.y, f);
    float hw = ife_interpolate(c, a.width, b.width, f) / 2;
    float hh = ife_interpolate(c, a.height, b.height, f) / 2;
    float red = ife_interpolate(c, a.red, b.red, f) / 255;
    float green = ife_interpolate(c, a.green, b.green, f) / 255;
    float blue = ife_interpolate(c, a.blue, b.blue, f) / 255;
    float alpha = ife_interpolate(c, a.alpha, b.alpha, f) / 255;

    glColor4f(red, green, blue, alpha);
    glTranslatef(x, y, 0);
    glRotatef(angle, 0, 0, 1);
    if (layer.texture == "white.tga")
        glDisable(GL_TEXTURE_2D);
    else
        glEnable(GL_TEXTURE_2D);
    // Buffer textures were copied from the screen bottom up, the others are loaded top down.
    bool upright = layer.texture == "RT" || layer.texture == "BUF0.JPG";
    float t_top = upright ? 1 : 0, t_bottom = upright ? 0 : 1;
    glBegin(GL_QUADS);
    glTexCoord2f(1, t_top);
    glVertex2f(hw, hh);
    glTexCoord2f(1, t_bottom);
    glVertex2f(hw, -hh);
    glTexCoord2f(0, t_bottom);
    glVertex2f(-hw, -hh);
    glTexCoord2f(0, t_top);
    glVertex2f(-hw, hh);
    glEnd();
}

}  // namespace

void ife_set_engine_textures(const int32_t* framebuffer, const int32_t* glow) {
    engine_framebuffer = framebuffer;
    engine_glow = glow;
}

short_string ife_get_field(const short_string& line, int32_t n) {
    std::string_view rest = line.view();
    for (int32_t i = 1; i < n; ++i) {
        size_t space = rest.find(' ');
        if (space == std::string_view::npos) return "";
        rest.remove_prefix(space + 1);
    }
    if (n < 1) return "";
    return short_string(strip(rest.substr(0, rest.find(' '))));
}

long double ife_get_field_float(const short_string& line, int32_t n) {
    short_string field = ife_get_field(line, n);
    if (!is_decimal(field.view())) return 0;
    return std::strtold(unit_cstr(field), nullptr);
}

void ife_load(ife_interface& set, const short_string& name, const short_string& folder) {
    unit_log("[ife] load: " + name);
    SYS_File_p file = SYS_FileOpen(unit_cstr(name), SYS_FILE_TEXT);
    if (!file) fatal_error("Unable to open " + name);
    set.count = read_integer(file);
    set.spare = read_integer(file);
    set.layers = static_cast<ife_layer*>(
        alloc_array(file, set.count, kLayerLines, sizeof(ife_layer), "Interface layers"));
    for (int32_t i = 0; i < set.count; ++i) {
        ife_layer& layer = set.layers[i];
        layer.texture = read_line(file);
        layer.text2 = read_line(file);
        layer.texid = layer_texture(layer.texture, folder);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        layer.text3 = read_line(file);
        layer.keycount = read_integer(file);
        layer.blend = static_cast<uint8_t>(read_integer(file) & 0xFF);
        layer.keys = static_cast<ife_keys*>(
            alloc_array(file, layer.keycount, 1, sizeof(ife_keys), "Animation keys for interface"));
        for (int32_t k = 0; k < layer.keycount; ++k) read_key(file, layer.keys[k]);
    }
    SYS_FileClose(file);
}

void ife_draw(const ife_interface& set, float t) {
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    for (int32_t i = 0; i < set.count; ++i) {
        const ife_layer& layer = set.layers[i];
        if (layer.keycount >= 1 && layer.keys) draw_layer(layer, t);
    }
    glMatrixMode(GL_MODELVIEW);
}

float ife_interpolate(uint8_t curve, float a, float b, float f) {
    constexpr long double pi = 3.141592653589793238462643383279502884L;
    long double la = a, d = static_cast<long double>(b) - la, lf = f;
    switch (curve) {
        case 1:
            return static_cast<float>(la + d * std::sin(lf * pi / 2));
        case 2:
            return static_cast<float>(la + d * (1 - std::sin(pi / 2 + lf * pi / 2)));
        default:
            return static_cast<float>(la + d * lf);
    }
}

void ife_free(ife_interface& set) {
    if (set.count <= 0) return;
    for (int32_t i = 0; i < set.count && set.layers; ++i) {
        tex_release(set.layers[i].texid);
        unit_mem_free(set.layers[i].keys);
    }
    unit_mem_free(set.layers);
    set.layers = nullptr;
    set.count = 0;
}

void ife_loading_step() {
    loading_counter++;
    ife_draw(loading_set, static_cast<float>(loading_counter * 14.0845L));
    wmSwapBuffers(demo_window);
}
