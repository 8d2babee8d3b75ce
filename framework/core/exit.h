// The one way the framework leaves the process: flush what is buffered, then _exit.
#pragma once
#include <cstdint>

[[noreturn]] void sys_exit(int32_t code);
