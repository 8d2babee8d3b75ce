#include "framework/graphics/TM.h"

#include <cstring>

#include "framework/core/cfg.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/graphics/gl.h"
#include "framework/graphics/glu.h"

namespace {

SYS_List_p node_list = nullptr;  // newest first

// Minification and magnification of the filter kinds, by kind.
struct FilterPair {
    GLint min, mag;
};
constexpr FilterPair kFilters[] = {{GL_NEAREST, GL_NEAREST},
                                   {GL_LINEAR, GL_LINEAR},
                                   {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
                                   {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR}};
bool debug = false;

// The node of a name, or null with 14.
tm_node_t* lookup(const char* name) {
    if (name)
        for (SYS_List_p n = node_list; n; n = n->next) {
            auto* node = static_cast<tm_node_t*>(n->data);
            if (std::strcmp(node->name, name) == 0) return node;
        }
    return sys_fail_null(ERR_NOT_FOUND);
}

// Puts a node first in the list; false (the list unchanged) when there is no memory.
bool link_first(tm_node_t* node) {
    SYS_List_p head = SYS_ListAddFirst(node_list, node);
    if (!head) return false;
    node_list = head;
    return true;
}

void delete_texture(tm_node_t* node) {
    gl.glDeleteTextures(1, &node->texture);
    node->uploaded = 0;
}

void free_node(tm_node_t*& node) {
    SYS_MEM_FREE(node->name);
    SYS_MEM_FREE(node);
}

GLenum pixel_format(int32_t subtype) {
    switch (subtype) {
        case 0:
            return GL_RGB;
        case 1:
            return GL_BGR;
        case 3:
            return GL_LUMINANCE;
        default:
            return GL_RGBA;
    }
}

int32_t format_channels(GLenum format) {
    return format == GL_RGB || format == GL_BGR ? 3 : format == GL_LUMINANCE ? 1 : 4;
}

// Sizes of the levels: the image's size halved per level, never below 1.
int32_t level_side(int32_t side, int32_t level) {
    int32_t s = side >= 1 ? side : 1;
    for (int32_t i = 0; i < level && s > 1; ++i) s /= 2;
    return s;
}

int32_t level_count(const txBitmap* image) {
    return image->levels < 1 ? 1 : image->levels > TX_MAX_LEVELS ? TX_MAX_LEVELS : image->levels;
}

// A level GL would read past the end of (a paletted or short image) is not handed to it.
bool level_holds(const txBitmap* image, int32_t level, int32_t w, int32_t h, GLenum format) {
    return image->data[level] &&
           static_cast<int64_t>(w) * h * format_channels(format) <= static_cast<int64_t>(image->sizes[level]);
}

void upload_compressed(tm_node_t* node) {
    const txBitmap* image = node->image;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    int32_t levels = level_count(image);
    for (int32_t i = 0; i < levels; ++i) {
        gl.glCompressedTexImage2DARB(GL_TEXTURE_2D, i, static_cast<GLenum>(image->subtype),
                                     level_side(image->width, i), level_side(image->height, i), 0,
                                     image->sizes[i], image->data[i]);
        GLenum error = gl.glGetError();
        if (error != GL_NO_ERROR) {
            SYS_Log(1, "[TM][%s:%d:%s()] Texture upload error: %d (0x%04x)\n", SYS_HERE, error, error);
            SYS_Log(1, "[TM][%s:%d:%s()]  - node's name: %s\n", SYS_HERE, node->name);
        }
    }
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
}

void upload_pixels(tm_node_t* node) {
    const txBitmap* image = node->image;
    GLenum format = pixel_format(image->subtype);
    GLint components = image->bits / 8;
    // The loader's rows are packed without padding.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (image->levels > 1) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
        int32_t levels = level_count(image);
        for (int32_t i = 0; i < levels; ++i) {
            int32_t w = level_side(image->width, i), h = level_side(image->height, i);
            if (level_holds(image, i, w, h, format))
                gl.glTexImage2D(GL_TEXTURE_2D, i, components, w, h, 0, format, GL_UNSIGNED_BYTE,
                                image->data[i]);
        }
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
        return;
    }
    if (!level_holds(image, 0, image->width, image->height, format)) return;
    if ((node->filter == TM_NEAREST || node->filter == TM_LINEAR) || !glu.gluBuild2DMipmaps)
        gl.glTexImage2D(GL_TEXTURE_2D, 0, components, image->width, image->height, 0, format,
                        GL_UNSIGNED_BYTE, image->data[0]);
    else
        glu.gluBuild2DMipmaps(GL_TEXTURE_2D, components, image->width, image->height, format,
                              GL_UNSIGNED_BYTE, image->data[0]);
}

}  // namespace

int32_t tmInit() {
    SYS_ClearError();
    debug = SYS_CfgGet("debug-tm", SYS_CFG_FLAG) == 1;
    return 0;
}

int32_t tmDone() {
    SYS_ClearError();
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Delete all loaded textures:\n", SYS_HERE);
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
    if (!node || !node->image) return sys_fail(ERR_INVALID_ARGUMENT);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glDeleteTextures(1, &node->texture);
    gl.glGenTextures(1, &node->texture);
    gl.glBindTexture(GL_TEXTURE_2D, node->texture);
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Upload texture: %s\n", SYS_HERE, node->name);
    if (node->filter >= TM_NEAREST && node->filter <= TM_LINEAR_MIPMAP) {
        const FilterPair& f = kFilters[node->filter];
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f.min);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f.mag);
    }
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    if (node->image->type == 5)
        upload_compressed(node);
    else
        upload_pixels(node);
    node->uploaded = 1;
    return 0;
}

int32_t tmLoad(const char* path, int32_t filter) {
    SYS_ClearError();
    if (!path) return sys_fail(ERR_INVALID_ARGUMENT);
    tm_node_t* node = lookup(path);
    if (node) {
        if (!node->uploaded) tmUpload(node);
        node->references++;
        gl.glEnable(GL_TEXTURE_2D);
        gl.glBindTexture(GL_TEXTURE_2D, node->texture);
        if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Load texture from cache: %s\n", SYS_HERE, path);
        SYS_ClearError();
        return static_cast<int32_t>(node->texture);
    }
    SYS_ClearError();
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
        SYS_Log(1, "[TM][%s:%d:%s()]  ! texture loading error: %d\n", SYS_HERE, SYS_GetError());
        free_node(node);
        return sys_fail(ERR_TX_TYPE);
    }
    tmUpload(node);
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
    SYS_ClearError();
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] New node from bitmap: %s\n", SYS_HERE, name);
    if (!node) {
        node = static_cast<tm_node_t*>(SYS_MemGet(sizeof(tm_node_t), "tmLoad: New node"));
        if (!node) return sys_fail(ERR_NO_MEMORY);
        node->name = SYS_StrDup(name);
        if (!node->name || !link_first(node)) {
            free_node(node);
            return sys_fail(ERR_NO_MEMORY);
        }
    }
    node->references++;
    node->filter = filter;
    if (node->image && node->image != bitmap) txFree(&node->image);
    node->image = bitmap;
    tmUpload(node);
    return static_cast<int32_t>(node->texture);
}

int32_t tmUnload(const char* name) {
    SYS_ClearError();
    if (debug) SYS_Log(1, "[TM][%s:%d:%s()] Remove texture: '%s'\n", SYS_HERE, name ? name : "(null)");
    tm_node_t* node = lookup(name);
    if (!node) return -1;
    if (node->uploaded) delete_texture(node);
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
    if (node->uploaded) {
        gl.glEnable(GL_TEXTURE_2D);
        gl.glBindTexture(GL_TEXTURE_2D, node->texture);
    }
    return 0;
}

int32_t tmGetId(const char* name) {
    SYS_ClearError();
    tm_node_t* node = lookup(name);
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
