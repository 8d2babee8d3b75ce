/*
 * Keeps a process-wide list of registered font faces, a fixed table of format handlers, and
 * tracked font records that point at a face. ftInit runs each handler's init, and ftDone runs each
 * done and frees every face with its data. A face is registered by ftLoadFont, which reads a file
 * whole, or by ftAddFace, and the first handler that accepts it keeps it. ftSetFont looks a face
 * up by name for a font, and ftPrint hands the font to that face's render. Faces are freed by
 * ftDone, so fonts must not be printed after it.
 */
#include "framework/graphics/GR.h"

#include <cstring>

#include "framework/core/cfg.h"
#include "framework/core/file.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/graphics/ttf.h"

namespace {

// The table ends at the entry with a null name, where every loop over it stops.
constexpr gr_handler_t handlers[] = {
    {"TTF", ttfInit, ttfDone, GR_AddFontFace, GR_Render},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ftAddFace refuses duplicate names, so a lookup finds at most one match.
SYS_List_p face_list = nullptr;  // newest first
bool debug = false;

bool known_encoding(int32_t encoding) {
    return encoding == GR_ISO8859_1 || encoding == GR_ISO8859_2 || encoding == GR_UTF8 || encoding == GR_UCS2;
}

// Frees only the name and the record; the font data is freed by ftDone or stays with the caller.
void free_face(gr_face_t*& face) {
    SYS_MEM_FREE(face->name);
    SYS_MEM_FREE(face);
}

}  // namespace

bool gr_debug() { return debug; }

int32_t ftInit() {
    SYS_ClearError();
    debug = SYS_CfgGet("debug-gr", SYS_CFG_FLAG) == 1;
    for (const gr_handler_t* h = handlers; h->name; ++h) {
        if (debug) SYS_Log(1, "[gr][%s:%d:%s()]  - initialize: %s\n", SYS_HERE, h->name);
        if (h->init() != 0) {
            // The code is taken first because ftDone clears the error.
            int32_t code = SYS_GetError();
            ftDone();
            return sys_fail(code);
        }
    }
    if (debug) SYS_Log(1, "[gr][%s:%d:%s()]  ...done.\n", SYS_HERE);
    return 0;
}

int32_t ftDone() {
    SYS_ClearError();
    for (const gr_handler_t* h = handlers; h->name; ++h) {
        if (debug) SYS_Log(1, "[gr][%s:%d:%s()]  - closing: %s\n", SYS_HERE, h->name);
        // Failures of done are only logged; ftDone still returns 0.
        if (h->done() != 0 && debug)
            SYS_Log(1, "[gr][%s:%d:%s()]   - error code: %d\n", SYS_HERE, SYS_GetError());
    }
    for (SYS_List_p n = face_list; n; n = n->next) {
        auto* face = static_cast<gr_face_t*>(n->data);
        SYS_MEM_FREE(face->data);
        free_face(face);
    }
    if (face_list) SYS_ListFree(face_list);
    face_list = nullptr;
    SYS_ClearError();
    return 0;
}

gr_face_t* ftFindFace(const char* name) {
    SYS_ClearError();
    if (name)
        for (SYS_List_p n = face_list; n; n = n->next) {
            auto* face = static_cast<gr_face_t*>(n->data);
            if (std::strcmp(face->name, name) == 0) return face;
        }
    // A null name, or one not on the list, sets ERR_NOT_FOUND. Callers that treat a miss as normal
    // clear it afterwards, as ftLoadFont and ftAddFace do.
    return sys_fail_null(ERR_NOT_FOUND);
}

int32_t ftLoadFont(const char* path) {
    SYS_ClearError();
    if (!path) return sys_fail(ERR_INVALID_ARGUMENT);
    // A path already registered returns 0 without reading the file again.
    if (ftFindFace(path)) return 0;
    SYS_ClearError();
    SYS_File_p file = SYS_FileOpen(path, 0);
    if (!file) return -1;
    int32_t size = SYS_FileSize(path);
    if (size <= 0) {
        // An empty file is reported as ERR_FILE_SHORT, and a failed size query with the file
        // layer's code.
        int32_t code = size < 0 ? SYS_GetError() : ERR_FILE_SHORT;
        SYS_FileClose(file);
        return sys_fail(code);
    }
    auto* buffer = static_cast<uint8_t*>(SYS_MemGet(size, "font buffer"));
    if (!buffer) {
        SYS_FileClose(file);
        return sys_fail(ERR_NO_MEMORY);
    }
    int32_t got = SYS_FileRead(file, buffer, size);
    SYS_FileClose(file);
    if (got != size) {
        SYS_MEM_FREE(buffer);
        return sys_fail(ERR_FILE_SHORT);
    }
    // The buffer is freed here only when ftAddFace fails, since then no face took it.
    if (ftAddFace(path, buffer, size) != 0) {
        int32_t code = SYS_GetError();
        SYS_MEM_FREE(buffer);
        return sys_fail(code);
    }
    return 0;
}

int32_t ftAddFace(const char* name, uint8_t* data, int32_t size) {
    SYS_ClearError();
    if (!name || !data || size <= 0) return sys_fail(ERR_INVALID_ARGUMENT);
    if (ftFindFace(name)) return 0;
    SYS_ClearError();
    auto* face = static_cast<gr_face_t*>(SYS_MemGet(sizeof(gr_face_t), "new font face"));
    if (!face) return sys_fail(ERR_NO_MEMORY);
    face->name = SYS_StrDup(name);
    if (!face->name) {
        free_face(face);
        return sys_fail(ERR_NO_MEMORY);
    }
    face->data = data;
    face->size = size;
    for (const gr_handler_t* h = handlers; h->name; ++h) {
        // The first handler whose add_face returns 0 keeps the face. If the list node cannot be
        // made, the loop ends and the face is freed with ERR_NO_HANDLER.
        if (h->add_face(face) != 0) continue;
        SYS_List_p head = SYS_ListAddFirst(face_list, face);
        if (!head) break;
        face_list = head;
        SYS_ClearError();
        return 0;
    }
    free_face(face);
    return sys_fail(ERR_NO_HANDLER);
}

gr_font_t* ftNewFont(int32_t encoding, uint32_t color, int32_t halign, int32_t valign) {
    SYS_ClearError();
    if (!known_encoding(encoding)) return sys_fail_null(ERR_INVALID_ARGUMENT);
    auto* font = static_cast<gr_font_t*>(SYS_MemGet(sizeof(gr_font_t), "new font"));
    if (!font) return sys_fail_null(ERR_NO_MEMORY);
    font->encoding = encoding;
    font->color = color;
    font->halign = halign;
    font->valign = valign;
    font->size = 10;
    return font;
}

// Takes a 64-bit value so wider sizes clamp instead of wrapping: 5000 becomes 1024, -3000 becomes
// -1024, and 12 stays 12.
int32_t gr_font_size(int64_t size) {
    return size > GR_SIZE_LIMIT    ? GR_SIZE_LIMIT
           : size < -GR_SIZE_LIMIT ? -GR_SIZE_LIMIT
                                   : static_cast<int32_t>(size);
}

int32_t ftSetFont(gr_font_t* font, const char* face_name, int32_t size, int32_t weight, int32_t italic) {
    SYS_ClearError();
    if (!font || !face_name) return sys_fail(ERR_INVALID_ARGUMENT);
    // Size, weight and italic are stored even when the later steps fail.
    font->size = gr_font_size(size);
    font->weight = weight;
    font->italic = italic;
    // The new name is copied before the old one is freed, so a failed copy keeps the previous
    // name.
    char* copy = SYS_StrDup(face_name);
    if (!copy) return sys_fail(ERR_NO_MEMORY);
    SYS_MEM_FREE(font->face_name);
    font->face_name = copy;
    font->face = ftFindFace(face_name);
    // With no such face the font keeps the new name and a null face, and -1 comes with the
    // ERR_NOT_FOUND code left by ftFindFace.
    if (!font->face) return -1;
    if (debug)
        SYS_Log(1, "[gr][%s:%d:%s()] ! set font: %s (handler: %p)\n", SYS_HERE, font->face->name,
                reinterpret_cast<void*>(font->face->render));
    return 0;
}

int32_t ftSetSize(gr_font_t* font, int32_t size) {
    SYS_ClearError();
    if (!font) return sys_fail(ERR_INVALID_ARGUMENT);
    font->size = gr_font_size(size);
    return 0;
}

int32_t ftSetColor(gr_font_t* font, uint32_t color) {
    SYS_ClearError();
    if (!font) return sys_fail(ERR_INVALID_ARGUMENT);
    font->color = color;
    return 0;
}

int32_t ftSetWeight(gr_font_t* font, int32_t weight) {
    SYS_ClearError();
    if (!font) return sys_fail(ERR_INVALID_ARGUMENT);
    font->weight = weight;
    return 0;
}

int32_t ftSetItalic(gr_font_t* font, int32_t italic) {
    SYS_ClearError();
    if (!font) return sys_fail(ERR_INVALID_ARGUMENT);
    font->italic = italic;
    return 0;
}

int32_t ftSetEncoding(gr_font_t* font, int32_t encoding) {
    SYS_ClearError();
    if (!font || !known_encoding(encoding)) return sys_fail(ERR_INVALID_ARGUMENT);
    font->encoding = encoding;
    return 0;
}

int32_t ftSetHAlign(gr_font_t* font, int32_t align) {
    SYS_ClearError();
    // Accepts only GR_LEFT through GR_CENTER (0..2); GR_PLACED is set only by ftSetPosition.
    if (!font || align < GR_LEFT || align > GR_CENTER) return sys_fail(ERR_INVALID_ARGUMENT);
    font->halign = align;
    return 0;
}

int32_t ftSetVAlign(gr_font_t* font, int32_t align) {
    SYS_ClearError();
    if (!font || align < GR_CENTER || align > GR_BOTTOM) return sys_fail(ERR_INVALID_ARGUMENT);
    font->valign = align;
    return 0;
}

int32_t ftSetPosition(gr_font_t* font, int32_t x, int32_t y) {
    SYS_ClearError();
    if (!font) return sys_fail(ERR_INVALID_ARGUMENT);
    font->halign = font->valign = GR_PLACED;
    font->x = x;
    font->y = y;
    return 0;
}

int32_t ftFreeFont(gr_font_t* font) {
    SYS_ClearError();
    if (!font) return sys_fail(ERR_INVALID_ARGUMENT);
    // The face is not freed here; it stays on the face list.
    SYS_MEM_FREE(font->face_name);
    SYS_MEM_FREE(font);
    return 0;
}

int32_t ftPrint(gr_font_t* font, txBitmap* bitmap, const char* text, int32_t* width, int32_t* height) {
    SYS_ClearError();
    if (!font || !bitmap || !text) return sys_fail(ERR_INVALID_ARGUMENT);
    // Empty text returns 0 without drawing or writing width and height. In UCS-2 a zero first byte
    // is only half a unit, so text is empty only when the second byte is zero too; "\0A" is
    // U+0041.
    if (!text[0] && (font->encoding != GR_UCS2 || !text[1])) return 0;
    if (!font->face || !font->face->render) return sys_fail(ERR_NO_HANDLER);
    return font->face->render(font, bitmap, text, width, height);
}
