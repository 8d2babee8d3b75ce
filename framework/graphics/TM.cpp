/*
 * Keeps a cache of GL textures by name: each tm_node_t in node_list owns its name, the txBitmap it
 * was made from and a GL texture name, plus a reference count and a filter kind. tmLoad returns a
 * cached node's texture or loads the file through txLoad, checks it with tm_can_upload, uploads it
 * with tmUpload and only then links the node. tmUpload sends DXT blocks as they are and other
 * pixels through tm_level_pixels, which expands palettes and 16-bit samples into 8-bit bytes GL
 * takes. tmInit reads the debug flag; tmDone releases every node, its texture and its image.
 */
#include "framework/graphics/TM.h"

#include <cstring>

#include "framework/core/bytes.h"
#include "framework/core/cfg.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/glu.h"

namespace {

// Each name appears at most once: tmLoad and tmLoadFromBitmap link a node only after lookup found
// none.
SYS_List_p node_list = nullptr;  // newest first

// Minification and magnification of the filter kinds, by kind.
struct FilterPair {
    GLint min, mag;
};
// Indexed by node->filter directly once tmUpload has checked it lies in
// TM_NEAREST..TM_LINEAR_MIPMAP, so the entries must follow the order of those constants.
constexpr FilterPair kFilters[] = {{GL_NEAREST, GL_NEAREST},
                                   {GL_LINEAR, GL_LINEAR},
                                   {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
                                   {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR}};
bool debug = false;

// The node of a name, or null with 14.
tm_node_t* lookup(const char* name) {
    // A null name skips the walk and fails with 14; otherwise the first node whose name matches
    // exactly wins.
    if (name)
        for (SYS_List_p n = node_list; n; n = n->next) {
            auto* node = static_cast<tm_node_t*>(n->data);
            if (std::strcmp(node->name, name) == 0) return node;
        }
    return sys_fail_null(ERR_NOT_FOUND);
}

// Puts a node first in the list; false (the list unchanged) when there is no memory.
bool link_first(tm_node_t* node) {
    // node_list is replaced only when the add succeeded, so a failure leaves the old head in
    // place.
    SYS_List_p head = SYS_ListAddFirst(node_list, node);
    if (!head) return false;
    node_list = head;
    return true;
}

void delete_texture(tm_node_t* node) {
    // GL ignores the name 0 and names that are not textures, so this is harmless on a node that
    // never got one; node->texture keeps its old value.
    gl.glDeleteTextures(1, &node->texture);
    node->uploaded = 0;
}

// Releases the name and record only: callers delete the texture and free the image first, as
// tmDone and tmLoad's failure paths do.
void free_node(tm_node_t*& node) {
    SYS_MEM_FREE(node->name);
    SYS_MEM_FREE(node);
}

// Sizes of the levels: the image's size halved per level, never below 1.
int32_t level_side(int32_t side, int32_t level) {
    // Example: side 10 at level 2 gives 10, 5, then 2; a side of 0 or less counts as 1.
    int32_t s = side >= 1 ? side : 1;
    for (int32_t i = 0; i < level && s > 1; ++i) s /= 2;
    return s;
}

int32_t level_count(const txBitmap* image) {
    // Clamped to 1..TX_MAX_LEVELS, so a record claiming 0 levels uploads level 0 alone.
    return image->levels < 1 ? 1 : image->levels > TX_MAX_LEVELS ? TX_MAX_LEVELS : image->levels;
}

// Rows of w indices of `bits` each, packed from the high bits and padded to whole bytes, as
// the palette's `channels` bytes per pixel.
void expand_palette(const txBitmap* image, int32_t channels, const uint8_t* data, int32_t w, int32_t h,
                    uint8_t* out) {
    int32_t bits = image->bits;
    int64_t row_bytes = (int64_t{w} * bits + 7) / 8;
    uint32_t mask = (1u << bits) - 1;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = data + y * row_bytes;
        for (int32_t x = 0; x < w; ++x, out += channels) {
            int64_t bit = int64_t{x} * bits;
            // Example with 4-bit indices: x 2 has bit 8, so byte 1 shifted by 4 (the high nibble);
            // x 3 has bit 12, byte 1 shifted by 0 (the low nibble). With 8 bits the shift is 0 and
            // the mask 0xFF.
            uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            // Palette entries are 4 bytes; only the first `channels` of each are copied, so 3
            // drops byte 3, its alpha.
            std::memcpy(out, image->palette + 4 * index, channels);
        }
    }
}

// 16-bit samples, high byte first, scaled to 0..255 with rounding.
void reduce_samples(const uint8_t* data, int64_t samples, uint8_t* out) {
    for (int64_t i = 0; i < samples; ++i) {
        uint32_t v = (uint32_t{data[2 * i]} << 8) | data[2 * i + 1];
        // Example: 0x8000 gives (32768*255 + 32767) / 65535 = 128, and 0xFFFF gives 255.
        out[i] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
    }
}

// Errors left by earlier GL calls are not this upload's: a bounded number is read off first
// (a lost context may report one at every call).
void clear_gl_errors() {
    // Each glGetError reads one stored error; the bound keeps a context that always reports one
    // from looping forever.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Whether GL took the last call; an error logs the upload error lines.
bool gl_took_it(const tm_node_t* node) {
    GLenum error = gl.glGetError();
    if (error == GL_NO_ERROR) return true;
    SYS_Log(1, "[TM][%s:%d:%s()] Texture upload error: %d (0x%04x)\n", SYS_HERE, error, error);
    SYS_Log(1, "[TM][%s:%d:%s()]  - node's name: %s\n", SYS_HERE, node->name);
    return false;
}

// Every level goes up (each refusal logged); false when GL refused one or one has no blocks.
bool upload_compressed(tm_node_t* node) {
    const txBitmap* image = node->image;
    // Automatic mipmap generation would overwrite the stored levels uploaded below.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    int32_t levels = level_count(image);
    bool all = true;
    for (int32_t i = 0; i < levels; ++i) {
        if (!image->data[i] || image->sizes[i] <= 0) {
            all = false;  // GL would make the level of no data, undefined
            continue;
        }
        // For type 5 the subtype holds the GL enum of the DXT kind, used as the internal format.
        gl.glCompressedTexImage2DARB(GL_TEXTURE_2D, i, static_cast<GLenum>(image->subtype),
                                     level_side(image->width, i), level_side(image->height, i), 0,
                                     image->sizes[i], image->data[i]);
        // gl_took_it comes first so every level's error is read and logged even after an earlier
        // refusal; with `all` first the && would skip it.
        all = gl_took_it(node) && all;
    }
    // Limits sampling to the levels stored, so a chain shorter than full size down to 1x1 is still
    // complete.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    return all;
}

// False when a level is not handed to GL (GL would read past its end) or GL refused it.
bool upload_pixels(tm_node_t* node) {
    const txBitmap* image = node->image;
    // The loader's rows are packed without padding.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Stored levels are sent one by one; a single-level image gets its mipmaps from GLU below when
    // the filter uses them.
    if (image->levels > 1) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
        int32_t levels = level_count(image);
        bool all = true;
        for (int32_t i = 0; i < levels; ++i) {
            int32_t w = level_side(image->width, i), h = level_side(image->height, i);
            tm_pixels_t p;
            if (!tm_level_pixels(image, i, w, h, p)) {
                all = false;
                continue;
            }
            gl.glTexImage2D(GL_TEXTURE_2D, i, p.components, w, h, 0, p.format, GL_UNSIGNED_BYTE, p.data);
            all = gl_took_it(node) && all;
        }
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        return all;
    }
    tm_pixels_t p;
    if (!tm_level_pixels(image, 0, image->width, image->height, p)) return false;
    // The non-mipmap filters need level 0 only; without gluBuild2DMipmaps that level is all that
    // goes up.
    if ((node->filter == TM_NEAREST || node->filter == TM_LINEAR) || !glu.gluBuild2DMipmaps) {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, p.components, image->width, image->height, 0, p.format,
                        GL_UNSIGNED_BYTE, p.data);
        return gl_took_it(node);
    }
    GLint refused = glu.gluBuild2DMipmaps(GL_TEXTURE_2D, p.components, image->width, image->height, p.format,
                                          GL_UNSIGNED_BYTE, p.data);
    // gluBuild2DMipmaps returns 0 when it succeeds, so both its result and GL's error state must
    // agree.
    return gl_took_it(node) && refused == 0;
}

void log_loading_error(int32_t code) {
    SYS_Log(1, "[TM][%s:%d:%s()]  ! texture loading error: %d\n", SYS_HERE, code);
}

}  // namespace

bool tm_can_upload(const txBitmap* image) {
    if (!image) return false;
    if (image->type == 5) return true;
    tx_layout_t layout{};
    // DXT blocks are always taken here; packed grey (1, 2 or 4 bits without a palette) has no
    // upload.
    return tx_layout(image, layout) && (layout.paletted || layout.sample_bits >= 8);
}

// The GL format by what the pixels hold (channels and bits per channel), never by the total bits.
bool tm_level_pixels(const txBitmap* image, int32_t level, int32_t w, int32_t h, tm_pixels_t& out) {
    tx_layout_t layout{};
    if (!image || image->type == 5 || !tx_layout(image, layout) ||
        (!layout.paletted && layout.sample_bits < 8) || level < 0 || level >= TX_MAX_LEVELS || w < 1 || h < 1)
        return false;
    const uint8_t* data = image->data[level];
    int64_t have = image->sizes[level], pixels = int64_t{w} * h;
    bool rgb = !tx_bgr_order(image);
    // The level must hold h rows of the packed width; example: w 3 at 24 bits needs 9 bytes a row.
    if (!data || have < size_product(tx_row_bytes(image, w), h)) return false;
    // Indexed by channel count 1 to 4; slot 0 is never used since a layout's channels are never 0.
    static const uint32_t rgb_formats[5] = {0, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    static const uint32_t bgr_formats[5] = {0, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_BGR, GL_BGRA};
    out.components = layout.channels;
    out.format = rgb ? rgb_formats[layout.channels] : bgr_formats[layout.channels];
    if (layout.paletted) {
        // One output byte per channel per pixel, e.g. 4x2 pixels with 4-channel entries gives 32
        // bytes.
        out.converted.resize(static_cast<size_t>(pixels * layout.channels));
        expand_palette(image, layout.channels, data, w, h, out.converted.data());
        out.data = out.converted.data();
    } else if (layout.sample_bits == 16) {
        out.converted.resize(static_cast<size_t>(pixels * layout.channels));
        // The size check above counted the 16-bit bytes (48 or 64 bits a pixel), so
        // 2*pixels*channels source bytes are there.
        reduce_samples(data, pixels * layout.channels, out.converted.data());
        // out.data points into out.converted, so it stays valid only while `out` lives and is not
        // resized.
        out.data = out.converted.data();
    } else {
        out.data = data;
    }
    return true;
}

int32_t tmInit() {
    SYS_ClearError();
    debug = SYS_CfgGet("debug-tm", SYS_CFG_FLAG) == 1;
    return 0;
}

int32_t tmDone() {
    SYS_ClearError();
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Delete all loaded textures:\n", SYS_HERE);
    // Each node's texture is deleted before its image and record are freed; the list cells
    // themselves go afterwards.
    for (SYS_List_p n = node_list; n; n = n->next) {
        auto* node = static_cast<tm_node_t*>(n->data);
        if (debug) SYS_Log(1, "[TM][%s:%d:%s()]  - '%s'\n", SYS_HERE, node->name);
        if (node->uploaded) delete_texture(node);
        if (node->image) txFree(&node->image);
        free_node(node);
    }
    if (node_list) SYS_ListFree(node_list);
    node_list = nullptr;
    SYS_ClearError();
    return 0;
}

int32_t tmUpload(tm_node_t* node) {
    SYS_ClearError();
    // An uploadable image is checked first so a node that cannot be shown loses its old texture
    // instead of keeping a stale one.
    if (!node || !node->image) return sys_fail(ERR_INVALID_ARGUMENT);
    if (!tm_can_upload(node->image)) {
        // No texture is left behind that would show as an empty quad.
        if (node->texture) gl.glDeleteTextures(1, &node->texture);
        node->texture = 0;
        node->uploaded = 0;
        log_loading_error(ERR_TX_BPP);
        return sys_fail(ERR_TX_BPP);
    }
    gl.glEnable(GL_TEXTURE_2D);
    // Deleting before generating replaces any earlier texture of the node; a texture of 0 is
    // ignored by GL.
    gl.glDeleteTextures(1, &node->texture);
    gl.glGenTextures(1, &node->texture);
    gl.glBindTexture(GL_TEXTURE_2D, node->texture);
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Upload texture: %s\n", SYS_HERE, node->name);
    // A filter kind outside the table leaves GL's default filters.
    if (node->filter >= TM_NEAREST && node->filter <= TM_LINEAR_MIPMAP) {
        const FilterPair& f = kFilters[node->filter];
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f.min);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f.mag);
    }
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Clearing first makes gl_took_it see only errors raised by this upload.
    clear_gl_errors();
    bool whole = node->image->type == 5 ? upload_compressed(node) : upload_pixels(node);
    if (!whole) {
        // A texture with a level GL did not take is not used: it would draw undefined.
        gl.glDeleteTextures(1, &node->texture);
        node->texture = 0;
        node->uploaded = 0;
        return sys_fail(ERR_TX_TYPE);
    }
    node->uploaded = 1;
    return 0;
}

int32_t tmLoad(const char* path, int32_t filter) {
    SYS_ClearError();
    if (!path) return sys_fail(ERR_INVALID_ARGUMENT);
    tm_node_t* node = lookup(path);
    if (node) {
        // A cached node left without a texture by an earlier failed upload is tried again; the
        // count rises only when the texture is there.
        if (!node->uploaded && tmUpload(node) != 0) return -1;
        node->references++;
        gl.glEnable(GL_TEXTURE_2D);
        gl.glBindTexture(GL_TEXTURE_2D, node->texture);
        if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Load texture from cache: %s\n", SYS_HERE, path);
        SYS_ClearError();
        return static_cast<int32_t>(node->texture);
    }
    SYS_ClearError();
    // The texture, uploaded and image fields are never set before tmUpload runs, so it relies on
    // SYS_MemGet giving zeroed memory, the way tx_new_bitmap does.
    node = static_cast<tm_node_t*>(SYS_MemGet(sizeof(tm_node_t), "tmLoad: New node"));
    if (!node) return sys_fail(ERR_NO_MEMORY);
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()]  ! New node: %s\n", SYS_HERE, path);
    node->name = SYS_StrDup(path);
    node->references = 1;
    node->filter = filter;
    if (!node->name) {
        free_node(node);
        return sys_fail(ERR_NO_MEMORY);
    }
    node->image = txLoad(path);
    if (!node->image) {
        // txLoad's own code is logged, then the call fails with ERR_TX_TYPE instead.
        log_loading_error(SYS_GetError());
        free_node(node);
        return sys_fail(ERR_TX_TYPE);
    }
    if (!tm_can_upload(node->image)) {
        log_loading_error(ERR_TX_BPP);
        txFree(&node->image);
        free_node(node);
        return sys_fail(ERR_TX_BPP);
    }
    if (tmUpload(node) != 0) {
        // Reading the error clears it, so the code is kept and set again after the frees.
        int32_t code = SYS_GetError();
        txFree(&node->image);
        free_node(node);
        return sys_fail(code);
    }
    // Linking last means no failure path above has to unlink; on failure here the texture just
    // made is deleted too.
    if (!link_first(node)) {
        delete_texture(node);
        txFree(&node->image);
        free_node(node);
        return sys_fail(ERR_NO_MEMORY);
    }
    SYS_ClearError();
    return static_cast<int32_t>(node->texture);
}

int32_t tmLoadFromBitmap(const char* name, txBitmap* bitmap, int32_t filter) {
    SYS_ClearError();
    if (!name || !bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    tm_node_t* node = lookup(name);
    // An absent name is no failure here: lookup's 14 is cleared and a node is made below.
    SYS_ClearError();
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] New node from bitmap: %s\n", SYS_HERE, name);
    // A bitmap with no upload is refused before anything changes: it stays the caller's, and
    // no node and no image of a node is touched.
    if (!tm_can_upload(bitmap)) {
        log_loading_error(ERR_TX_BPP);
        return sys_fail(ERR_TX_BPP);
    }
    if (!node) {
        node = static_cast<tm_node_t*>(SYS_MemGet(sizeof(tm_node_t), "tmLoad: New node"));
        if (!node) return sys_fail(ERR_NO_MEMORY);
        node->name = SYS_StrDup(name);
        // This node is linked before its upload, so a failed upload leaves it listed with uploaded
        // 0, and a later tmLoad of the name retries.
        if (!node->name || !link_first(node)) {
            free_node(node);
            return sys_fail(ERR_NO_MEMORY);
        }
    }
    node->references++;
    node->filter = filter;
    // The bitmap passes to the node, which frees it in tmDone; passing the node's own image again
    // keeps it from being freed.
    if (node->image && node->image != bitmap) txFree(&node->image);
    node->image = bitmap;
    if (tmUpload(node) != 0) return -1;
    return static_cast<int32_t>(node->texture);
}

int32_t tmUnload(const char* name) {
    SYS_ClearError();
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Remove texture: '%s'\n", SYS_HERE, name ? name : "(null)");
    tm_node_t* node = lookup(name);
    if (!node) return -1;
    if (node->uploaded) delete_texture(node);
    // SYS_ListRemove returns the new head, which may differ when the node was first.
    node_list = SYS_ListRemove(node_list, node);
    free_node(node);
    SYS_ClearError();
    return 0;
}

int32_t tmReload(const char* name) {
    SYS_ClearError();
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Reload texture: %s\n", SYS_HERE, name ? name : "(null)");
    tm_node_t* node = lookup(name);
    if (!node) return -1;
    gl.glEnable(GL_TEXTURE_2D);
    if (node->uploaded) delete_texture(node);
    return tmUpload(node);
}

int32_t tmReloadFromBitmap(const char* name, txBitmap* bitmap) {
    SYS_ClearError();
    if (debug)
        SYS_Log(1, "[TM][%s:%d:%s()] Reload texture from bitmap: %s\n", SYS_HERE, name ? name : "(null)");
    tm_node_t* node = lookup(name);
    if (!node) return -1;
    if (!bitmap) return sys_fail(ERR_INVALID_ARGUMENT);
    if (!tm_can_upload(bitmap)) {
        log_loading_error(ERR_TX_BPP);
        return sys_fail(ERR_TX_BPP);
    }
    gl.glDisable(GL_TEXTURE_2D);
    if (node->image && node->image != bitmap) txFree(&node->image);
    node->image = bitmap;
    gl.glEnable(GL_TEXTURE_2D);
    if (node->uploaded) delete_texture(node);
    return tmUpload(node);
}

int32_t tmBind(const char* name) {
    SYS_ClearError();
    tm_node_t* node = lookup(name);
    if (!node) return -1;
    // A node without an uploaded texture still returns 0, binding nothing.
    if (node->uploaded) {
        gl.glEnable(GL_TEXTURE_2D);
        gl.glBindTexture(GL_TEXTURE_2D, node->texture);
    }
    return 0;
}

int32_t tmGetId(const char* name) {
    SYS_ClearError();
    tm_node_t* node = lookup(name);
    // -1 when the name is not cached; a cached node whose upload failed gives 0.
    return node ? static_cast<int32_t>(node->texture) : -1;
}

txBitmap* tmGetBitmap(const char* name) {
    SYS_ClearError();
    tm_node_t* node = lookup(name);
    return node ? node->image : nullptr;
}

tm_node_t* tmFind(const char* name) {
    SYS_ClearError();
    return lookup(name);
}
