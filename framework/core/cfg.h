// Command-line switches and configuration files.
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

// Configuration files: lines of name = "value", bound to variables through a table of rows
// that ends with a row whose name is null.
enum : int32_t {
    SYS_CFG_TYPE_BOOL = 0,      // int32 variable; "yes", "true" or "1" read as 1
    SYS_CFG_TYPE_TEXT = 1,      // the variable holds a text pointer
    SYS_CFG_TYPE_INT = 2,       // int32
    SYS_CFG_TYPE_FLOAT = 3,     // float
    SYS_CFG_TYPE_CALLBACK = 4,  // the variable is a SYS_CfgCallback_t, called with the value
};
using SYS_CfgCallback_t = void (*)(const char* value);

struct SYS_CFG_t {
    const char* name;  // compared exactly
    void* variable;
    int32_t type;
    int32_t* save;  // null: always saved; otherwise saved only while *save is non-zero
};
using SYS_PCFG_t = SYS_CFG_t*;

int32_t SYS_CfgLoad(const char* path, const SYS_CFG_t* table);
int32_t SYS_CfgSave(const char* path, const SYS_CFG_t* table);
