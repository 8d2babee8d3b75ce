#include "demo/modules/texcache.h"

#include <cstdio>
#include <string>

#include "demo/modules/base.h"
#include "demo/modules/gl.h"
#include "demo/modules/runtime.h"
#include "demo/modules/tl.h"
#include "framework/core/file-replace.h"
#include "framework/core/mem.h"
#include "framework/graphics/TM.h"
#include "framework/graphics/converters.h"

using namespace demo_gl;

namespace {

constinit txNode table[TEX_SLOTS];

bool live(const txNode& node) { return node.uploaded && !node.free; }

void empty_slot(txNode& node) {
    node.name = "empty";
    node.id = 0;
    node.uploaded = false;
    node.free = true;
    node.filter = 3;
    node.refs = 0;
}

// The S3TC kinds the renderer takes stay compressed; the loader decodes the others.
void tell_loader_dxt_kinds() {
    txOptions(TX_DXT1, gl_caps.dxt1 ? 1 : 0);
    txOptions(TX_DXT3, gl_caps.dxt3 ? 1 : 0);
    txOptions(TX_DXT5, gl_caps.dxt5 ? 1 : 0);
}

// Filter parameters (magnification first) and the upload of the bound texture, by filter type;
// a type outside 0..3 leaves the texture without either.
void filter_and_upload(txBitmap* bitmap, int32_t filter) {
    struct Kind {
        GLint mag, min;
        bool single_level;
    };
    static constexpr Kind kinds[] = {
        {GL_NEAREST, GL_NEAREST, true},
        {GL_LINEAR, GL_LINEAR, true},
        {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, false},
        {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, false},
    };
    if (filter < 0 || filter > 3) return;
    const Kind& k = kinds[filter];
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, k.mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, k.min);
    tex_upload(bitmap, k.single_level);
}

// Drops the leading stored levels until level 0 is within the limit (the image keeps at least
// one level).
void drop_levels(txBitmap* bitmap, int32_t limit) {
    while (bitmap->levels > 1 && (bitmap->width > limit || bitmap->height > limit)) {
        SYS_MEM_FREE(bitmap->data[0]);
        for (int32_t i = 1; i < TX_MAX_LEVELS; ++i) {
            bitmap->data[i - 1] = bitmap->data[i];
            bitmap->sizes[i - 1] = bitmap->sizes[i];
        }
        bitmap->data[TX_MAX_LEVELS - 1] = nullptr;
        bitmap->sizes[TX_MAX_LEVELS - 1] = 0;
        bitmap->levels--;
        bitmap->width = bitmap->width / 2 > 0 ? bitmap->width / 2 : 1;
        bitmap->height = bitmap->height / 2 > 0 ? bitmap->height / 2 : 1;
    }
}

// Fits an image to the renderer's size limit. An image with stored levels drops its leading
// ones, DXT blocks or decoded alike, so that the levels left stay a chain and a file gives the
// same texture with S3TC or without; a single decoded level past the limit has each side past it
// brought down to it. false when the image is still past the limit.
bool fit_to_limit(txBitmap* bitmap, const short_string& name, bool log) {
    // No limit is known before the extension check has read it.
    int32_t limit = gl_caps.max_texture_size;
    if (limit <= 0 || (bitmap->width <= limit && bitmap->height <= limit)) return true;
    int32_t w = bitmap->width < limit ? bitmap->width : limit;
    int32_t h = bitmap->height < limit ? bitmap->height : limit;
    if (log) {
        unit_log(" - scaling down " + name);
        unit_log("   - " + short_int(bitmap->width) + "x" + short_int(bitmap->height) + " -> " +
                 short_int(w) + "x" + short_int(h));
    }
    drop_levels(bitmap, limit);
    if (bitmap->type != 5 && (bitmap->width > limit || bitmap->height > limit)) {
        w = bitmap->width < limit ? bitmap->width : limit;
        h = bitmap->height < limit ? bitmap->height : limit;
        if (txScale(bitmap, w, h) != 0) return false;
    }
    return bitmap->width <= limit && bitmap->height <= limit;
}

}  // namespace

void tex_unit_init() { tex_reset(); }

void tex_reset() {
    for (txNode& node : table) empty_slot(node);
}

int32_t tex_load(const short_string& name, int32_t filter) {
    tell_loader_dxt_kinds();
    int32_t shared = 0;
    for (txNode& node : table) {
        if (node.name == name && node.filter == filter && live(node)) {
            node.refs++;
            shared = node.id;
        }
    }
    if (shared != 0) return shared;

    txNode* slot = nullptr;
    for (txNode& node : table) {
        if (node.free) {
            slot = &node;
            break;
        }
    }
    if (!slot) fatal_error("Error occoured ! Texture cache full. ( " + name + " )");
    slot->name = name;
    slot->free = false;
    slot->filter = filter;
    slot->refs = 1;

    txBitmap* bitmap = tl_load(name);
    // An image whose depth has no upload, or one that cannot be fitted to the size limit, would
    // give an empty texture: it fails like a missing one.
    if (!bitmap || !tm_can_upload(bitmap) || !fit_to_limit(bitmap, name, true))
        fatal_error("Error occoured ! Texture Loader Error. ( " + name + " )");
    GLuint id = 0;
    glGenTextures(1, &id);
    slot->id = static_cast<int32_t>(id);
    glBindTexture(GL_TEXTURE_2D, id);
    slot->bpp = bitmap->bits;
    filter_and_upload(bitmap, filter);
    slot->uploaded = true;
    txFree(&bitmap);
    return slot->id;
}

void tex_upload(txBitmap* bitmap, bool single_level) {
    if (!bitmap) return;
    // Rows are packed: a 24-bit row need not fill a multiple of four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int32_t levels = bitmap->levels < TX_MAX_LEVELS ? bitmap->levels : TX_MAX_LEVELS;
    if (bitmap->type == 5) {
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
        int32_t w = bitmap->width, h = bitmap->height;
        for (int32_t level = 0; level < levels; ++level) {
            if (w < 1) w = 1;
            if (h < 1) h = 1;
            if (glCompressedTexImage2DARB && bitmap->data[level])
                glCompressedTexImage2DARB(GL_TEXTURE_2D, level, static_cast<GLenum>(bitmap->subtype), w, h, 0,
                                          bitmap->sizes[level], bitmap->data[level]);
            w /= 2;
            h /= 2;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        return;
    }
    if (levels > 1) {
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
        int32_t w = bitmap->width, h = bitmap->height;
        for (int32_t level = 0; level < levels; ++level) {
            if (w < 1) w = 1;
            if (h < 1) h = 1;
            tm_pixels_t p;
            if (tm_level_pixels(bitmap, level, w, h, p))
                glTexImage2D(GL_TEXTURE_2D, level, p.components, w, h, 0, p.format, GL_UNSIGNED_BYTE, p.data);
            w /= 2;
            h /= 2;
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        return;
    }
    tm_pixels_t p;
    if (levels < 1 || !tm_level_pixels(bitmap, 0, bitmap->width, bitmap->height, p)) return;
    if (single_level)
        glTexImage2D(GL_TEXTURE_2D, 0, p.components, bitmap->width, bitmap->height, 0, p.format,
                     GL_UNSIGNED_BYTE, p.data);
    else
        gluBuild2DMipmaps(GL_TEXTURE_2D, p.components, bitmap->width, bitmap->height, p.format,
                          GL_UNSIGNED_BYTE, p.data);
}

void tex_release(int32_t id) {
    for (txNode& node : table) {
        if (node.id != id || !live(node)) continue;
        if (--node.refs < 1) {
            GLuint name = static_cast<GLuint>(node.id);
            glDeleteTextures(1, &name);
            node.free = true;
            node.uploaded = false;
        }
    }
}

int32_t tex_get_bpp(int32_t id) {
    int32_t bpp = 0;
    for (const txNode& node : table)
        if (node.id == id && live(node)) bpp = node.bpp;
    return bpp;
}

void tex_free_all() {
    for (txNode& node : table) {
        if (!live(node)) continue;
        GLuint name = static_cast<GLuint>(node.id);
        glDeleteTextures(1, &name);
    }
    tex_reset();
}

void tex_reload_all() {
    tell_loader_dxt_kinds();
    for (txNode& node : table) {
        if (!live(node)) continue;
        txBitmap* bitmap = tl_load(node.name);
        if (bitmap && (!tm_can_upload(bitmap) || !fit_to_limit(bitmap, node.name, false))) txFree(&bitmap);
        if (!bitmap) {
            unit_log("Error occoured ! Texture Loader Error. (NIL RETURN VALUE)");
            continue;
        }
        GLuint name = static_cast<GLuint>(node.id);
        glDeleteTextures(1, &name);
        glGenTextures(1, &name);
        node.id = static_cast<int32_t>(name);
        glBindTexture(GL_TEXTURE_2D, name);
        node.bpp = bitmap->bits;
        filter_and_upload(bitmap, node.filter);
        node.uploaded = true;
        txFree(&bitmap);
    }
}

// The dump replaces the file whole through a temporary file beside it: a failed write leaves the
// old file. A name that cannot be created, or where something other than a regular file lies
// (a FIFO, a device, a folder), gets nothing.
void tex_dump(const short_string& file_name) {
    SysReplacement out;
    if (out.open(unit_cstr(file_name)) != 0) return;
    std::string text = "Velmorit texture management system\n \n";
    char line[512];
    for (const txNode& node : table) {
        if (node.free) continue;
        std::snprintf(line, sizeof line, "%.*s OpenGL ref.:%d uploaded:%s type:%d reqs.:%d\n",
                      node.name.size(), node.name.chars, node.id, node.uploaded ? "TRUE" : "FALSE",
                      node.filter, node.refs);
        text += line;
    }
    if (out.write(text.data(), text.size()) != 0 || out.commit() != 0) run_error(RTE_DISK_WRITE);
}

const txNode* tex_table() { return table; }
