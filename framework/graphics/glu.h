// The framework's GLU table, filled at run time from libGLU by name (GLU is a library of
// its own on Linux).
#pragma once

#include <cstdint>

#include "framework/graphics/gl_tables.h"

extern glu_table_t glu;
// The library glu_stub opens; tests point it at one that is missing.
extern const char* glu_library;

int32_t glu_stub();
