// System information.
#pragma once
#include <cstdint>

int32_t SYS_DetectSystem();
