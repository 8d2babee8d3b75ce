// Command-line switches (and, with the file layer, configuration files).
#pragma once
#include <cstdint>

enum : int32_t {
    SYS_CFG_FLAG = 0,    // 1 when present
    SYS_CFG_STRING = 1,  // the following argument
    SYS_CFG_INT = 2,     // the following argument through atoi
    SYS_CFG_FLOAT = 3,   // the following argument through atof, truncated to int32
};

void SYS_CfgAdd(const char* text);
void SYS_CfgAddArgs(int32_t argc, char** argv);
intptr_t SYS_CfgGet(const char* name, int32_t kind);
void SYS_CfgFree();

// A text switch's value, or null when it is missing or has no value.
const char* sys_cfg_string(const char* name);
// Number of entries in the argument list and one of them (null past the end).
int32_t sys_cfg_count();
const char* sys_cfg_arg(int32_t index);
