// Sockets.
#pragma once
#include <cstdint>

int32_t SYS_SocketInit();
int32_t SYS_SocketDone();
