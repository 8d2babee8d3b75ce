// The framework's OpenGL table, filled at run time from libGL by name.
#pragma once

#include <cstdint>

#include "framework/graphics/gl_tables.h"

extern gl_table_t gl;
// The library gl_stub opens; tests point it at one that is missing.
extern const char* gl_library;

// Opens the library and fills every entry (null where the library lacks the function);
// -1 with the loader's code when the library cannot be opened, the entries unchanged.
int32_t gl_stub();

// Looks one name up in an opened library; the resolver of both tables.
void* gl_table_resolve(void* handle, const char* name);
