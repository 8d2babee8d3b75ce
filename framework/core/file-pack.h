// The pack handler: entries of mounted packs, read-only.
#pragma once

#include "framework/core/file.h"

extern const SYS_FileHandler_t SYS_PackHandler;
