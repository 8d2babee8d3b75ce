// The TrueType handler of the font renderer, over FreeType, from faces held in memory.
#pragma once

#include <cstdint>

#include "framework/graphics/GR.h"

int32_t ttfInit();
int32_t ttfDone();
int32_t GR_AddFontFace(gr_face_t* face);
int32_t GR_Render(gr_font_t* font, txBitmap* bitmap, const char* text, int32_t* width, int32_t* height);
