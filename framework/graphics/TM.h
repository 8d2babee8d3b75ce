// Texture manager: named OpenGL textures for the framework's own drawing, each made from a
// txBitmap, uploaded through the framework's GL and GLU tables in the current context.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/graphics/TL.h"

// Filter kinds of an upload.
enum : int32_t {
    TM_NEAREST = 0,
    TM_LINEAR = 1,
    TM_NEAREST_MIPMAP = 2,
    TM_LINEAR_MIPMAP = 3,
};

// One managed texture (a tracked block).
struct tm_node_t {
    char* name;  // tracked copy, the key (compared exactly)
    uint32_t texture;
    int32_t uploaded;    // 1 after an upload, 0 after a deletion by reload
    int32_t references;  // raised by every tmLoad and tmLoadFromBitmap of the name
    int32_t filter;      // TM_NEAREST .. TM_LINEAR_MIPMAP
    txBitmap* image;
};

// One level of an image as OpenGL takes it: 8-bit samples in the GL pixel format `format`
// (grey, grey and alpha, colour, colour and alpha: what the pixels hold, tx_layout) with
// `components` per pixel. Paletted images (1, 2, 4 or 8 bits) are expanded through their
// palette (with its alpha when the entries carry one), 16-bit samples reduced to the nearest
// 8-bit value; `data` points at the image's own bytes or at `converted`.
struct tm_pixels_t {
    uint32_t format = 0;
    int32_t components = 0;
    const uint8_t* data = nullptr;
    std::vector<uint8_t> converted;
};

// Whether the image has an upload: paletted, 8- or 16-bit samples of 1 to 4 channels, or DXT
// blocks (packed grey has none).
bool tm_can_upload(const txBitmap* image);
// The pixels of level `level`, w x h; false for a depth without upload or a level holding fewer
// bytes than its size needs. Channel order by the image's type: 0 B,G,R(,A), else R,G,B(,A).
bool tm_level_pixels(const txBitmap* image, int32_t level, int32_t w, int32_t h, tm_pixels_t& out);

int32_t tmInit();
// Deletes every texture and frees every image, name and node.
int32_t tmDone();
// A texture loaded by file name through the texture loader (the node owns the image), or the
// one already held under that name, bound. GL texture name, or -1 (1005: the file did not load
// or GL refused its upload; 1004: an image whose depth has no upload). A refused upload leaves
// no node, as a file that did not load.
int32_t tmLoad(const char* path, int32_t filter);
// Takes the bitmap as the named texture's image (an image it held before is freed) and
// uploads it into a fresh texture name, left bound. GL texture name or -1. A bitmap with no
// upload is refused with 1004 and the loading error line before anything changes: it stays the
// caller's, no node is made and a node of that name keeps its image and texture.
int32_t tmLoadFromBitmap(const char* name, txBitmap* bitmap, int32_t filter);
// (Re)creates the node's texture from its image; it stays bound with GL_TEXTURE_2D enabled.
// An image whose depth has no upload logs the loading error line and fails with 1004; a level
// GL refuses (logged with the upload error lines) or that cannot be handed to it fails with
// 1005. Either way the node is left without a texture, not uploaded.
int32_t tmUpload(tm_node_t* node);
// Deletes the texture and forgets the name; the image is not freed (its owner keeps it).
int32_t tmUnload(const char* name);
// Deletes the texture and uploads the held image again.
int32_t tmReload(const char* name);
// Replaces the image (the old one is freed) and uploads again; a bitmap with no upload is
// refused as by tmLoadFromBitmap.
int32_t tmReloadFromBitmap(const char* name, txBitmap* bitmap);
// Enables GL_TEXTURE_2D and binds the texture when it is uploaded.
int32_t tmBind(const char* name);
int32_t tmGetId(const char* name);
txBitmap* tmGetBitmap(const char* name);
tm_node_t* tmFind(const char* name);
