#include "framework/core/netzwerk.h"

#include "framework/core/log.h"

int32_t SYS_SocketInit() { return 0; }

int32_t SYS_SocketDone() {
    SYS_ClearError();
    return 0;
}
