#include "framework/core/cfg.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

char** args = nullptr;  // tracked array of tracked copies
int32_t arg_count = 0;

bool equal_ignoring_case(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// atof truncated toward zero, saturated where int32 cannot hold it.
int32_t truncate_to_int32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

void SYS_CfgAdd(const char* text) {
    SYS_ClearError();
    if (!text) {
        SYS_SetError(ERR_INVALID_ARGUMENT);
        return;
    }
    char* copy = SYS_StrDup(text);
    auto* grown = static_cast<char**>(SYS_MemGet(static_cast<int32_t>(sizeof(char*)) * (arg_count + 1), "SYS_CfgAdd"));
    if (!copy || !grown) {
        SYS_MEM_FREE(copy);
        SYS_MEM_FREE(grown);
        SYS_SetError(ERR_NO_MEMORY);
        return;
    }
    for (int32_t i = 0; i < arg_count; ++i) grown[i] = args[i];
    grown[arg_count] = copy;
    SYS_MEM_FREE(args);
    args = grown;
    ++arg_count;
}

void SYS_CfgAddArgs(int32_t argc, char** argv) {
    if (!argv) return;
    for (int32_t i = 0; i < argc; ++i) SYS_CfgAdd(argv[i]);
}

intptr_t SYS_CfgGet(const char* name, int32_t kind) {
    SYS_ClearError();
    if (!name) return sys_fail(ERR_INVALID_ARGUMENT);
    for (int32_t i = 0; i < arg_count; ++i) {
        const char* entry = args[i];
        if ((entry[0] != '-' && entry[0] != '/') || !equal_ignoring_case(entry + 1, name)) continue;
        if (kind == SYS_CFG_FLAG) return 1;
        if (kind < SYS_CFG_STRING || kind > SYS_CFG_FLOAT) continue;
        if (i + 1 >= arg_count) return sys_fail(ERR_INVALID_ARGUMENT);
        const char* value = args[i + 1];
        if (kind == SYS_CFG_STRING) return reinterpret_cast<intptr_t>(value);
        if (kind == SYS_CFG_INT) return std::atoi(value);
        return truncate_to_int32(std::atof(value));
    }
    return 0;
}

void SYS_CfgFree() {
    for (int32_t i = 0; i < arg_count; ++i) SYS_MEM_FREE(args[i]);
    SYS_MEM_FREE(args);
    arg_count = 0;
}

const char* sys_cfg_string(const char* name) {
    intptr_t value = SYS_CfgGet(name, SYS_CFG_STRING);
    return value == 0 || value == -1 ? nullptr : reinterpret_cast<const char*>(value);
}

int32_t sys_cfg_count() { return arg_count; }

const char* sys_cfg_arg(int32_t index) { return index >= 0 && index < arg_count ? args[index] : nullptr; }
