#include "framework/core/info.h"

#include "framework/core/log.h"

// Stand-in until system and processor detection is built: detects and logs nothing.
int32_t SYS_DetectSystem() {
    SYS_ClearError();
    return 0;
}
