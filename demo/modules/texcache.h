// The texture cache: image file names turned into OpenGL textures, shared by name and filter
// type in a fixed table of 1001 slots. Main thread, with the demo window's context current.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"
#include "framework/graphics/TL.h"

// One slot of the table.
struct txNode {
    short_string name;  // as the caller gave it; "empty" after a reset
    int32_t id = 0;         // GL texture name
    bool uploaded = false;  // the texture has been created and filled
    bool free = false;      // available for a new texture
    int32_t filter = 0;     // 0 nearest, 1 linear, 2 nearest mipmaps, 3 linear mipmaps
    int32_t refs = 0;
    int32_t bpp = 0;  // of the image last loaded into the slot; never cleared
};

constexpr int32_t TEX_SLOTS = 1001;

// Module start-up: empties the table.
void tex_unit_init();
// Forgets every slot without deleting its texture: names that callers hold stay valid.
void tex_reset();
// The GL name of a texture for the file and filter type: an uploaded slot of the same name and
// filter is shared (one more reference), else the file is read, fitted to the size limit and
// uploaded into a new texture, which is left bound. A file that cannot be loaded, an image
// that cannot be fitted to the size limit, or a full table, ends the program through fatal_error.
int32_t tex_load(const short_string& name, int32_t filter);
// Fills the texture bound to GL_TEXTURE_2D from the bitmap: its stored levels, or with
// single_level false and one level, mipmaps built by GLU.
void tex_upload(txBitmap* bitmap, bool single_level);
// One reference less for every live slot holding id; at none its texture is deleted and the
// slot freed. Unknown ids are ignored.
void tex_release(int32_t id);
// Bits per pixel of the live slot holding id (the highest such index); 0 when none does.
int32_t tex_get_bpp(int32_t id);
// Deletes every live texture and empties the table.
void tex_free_all();
// Loads every live texture again from its file, into a new GL name, fitted to the size limit
// as at its first load; a slot whose file cannot be loaded or fitted keeps its old texture.
void tex_reload_all();
// The table as a text file; nothing when it cannot be created.
void tex_dump(const short_string& file_name);

// The table, for reading.
const txNode* tex_table();
