// Texture manager: named OpenGL textures for the framework's own drawing, each made from a
// txBitmap, uploaded through the framework's GL and GLU tables in the current context.
#pragma once

#include <cstdint>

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

int32_t tmInit();
// Deletes every texture and frees every image, name and node.
int32_t tmDone();
// A texture loaded by file name through the texture loader (the node owns the image), or the
// one already held under that name, bound. GL texture name, or -1 (1005: the file did not load).
int32_t tmLoad(const char* path, int32_t filter);
// Takes the bitmap as the named texture's image (an image it held before is freed) and
// uploads it into a fresh texture name, left bound. GL texture name or -1.
int32_t tmLoadFromBitmap(const char* name, txBitmap* bitmap, int32_t filter);
// (Re)creates the node's texture from its image; it stays bound with GL_TEXTURE_2D enabled.
int32_t tmUpload(tm_node_t* node);
// Deletes the texture and forgets the name; the image is not freed (its owner keeps it).
int32_t tmUnload(const char* name);
// Deletes the texture and uploads the held image again.
int32_t tmReload(const char* name);
// Replaces the image (the old one is freed) and uploads again.
int32_t tmReloadFromBitmap(const char* name, txBitmap* bitmap);
// Enables GL_TEXTURE_2D and binds the texture when it is uploaded.
int32_t tmBind(const char* name);
int32_t tmGetId(const char* name);
txBitmap* tmGetBitmap(const char* name);
tm_node_t* tmFind(const char* name);
