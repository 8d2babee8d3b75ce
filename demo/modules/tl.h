// The texture-loader binding: starts the framework's texture loader through the registry and
// loads and saves with the demo modules' short strings.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"
#include "framework/graphics/TL.h"

// Module start-up: registers slot 4.
void tl_unit_init();
// Starts the loader with its default input, the framework's file layer.
void tl_subsystem_init();
void tl_subsystem_exit();  // does nothing

// A new bitmap, or null when the file cannot be opened, read or decoded; free it with txFree.
txBitmap* tl_load(const short_string& name);
int32_t tl_save(txBitmap* image, const short_string& name, int32_t format);
