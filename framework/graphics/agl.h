// Renderer information of the main display, found once at start-up.
#pragma once

#include <cstdint>

int32_t glInit();
int32_t glDone();
