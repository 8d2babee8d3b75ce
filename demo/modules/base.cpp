#include "demo/modules/base.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "demo/modules/runtime.h"
#include "demo/modules/subsystems.h"
#include "framework/core/exit.h"
#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/main.h"
#include "framework/core/mem.h"

constinit short_string home_path = "/tmp";
constinit short_string program_path = "./";
SYS_PCPU_t cpu_info = nullptr;

namespace {

// Shown in a block's label in place of a source file.
constexpr const char* kMemTag = "units";

char* cstr_buffer = nullptr;
int32_t cstr_capacity = 0;

// A tracked path of the framework as a short string; the tracked text is not released.
short_string framework_path(int32_t kind) {
    const char* path = SYS_PathGet(kind, "");
    return short_string(path ? path : "");
}

void log_text(std::string_view text) {
    char line[256];
    text.copy(line, 255);
    line[text.size() < 255 ? text.size() : 255] = 0;
    SYS_LogText(line);
}

}  // namespace

void unit_log(const short_string& text) { log_text((text + "\n").view()); }

void unit_log_text(const short_string& text) { log_text(text.view()); }

void* unit_mem_get(int32_t size, const char* name) {
    if (size <= 0) return nullptr;
    void* block = _SYS_MemGet(size, kMemTag, 0, name);
    if (!block) fatal_error(short_string("Out of memory: ") + (name ? name : "") + ".");
    return block;
}

void* unit_mem_realloc(void** pointer, int32_t size, const char* name) {
    return SYS_MemRealloc(pointer, size, kMemTag, 0, name);
}

void unit_mem_free(void** pointer) { SYS_MemFree(pointer, kMemTag, 0); }

const char* unit_cstr(const short_string& text) {
    if (!cstr_buffer || text.size() > cstr_capacity) {
        if (cstr_buffer) unit_mem_free(cstr_buffer);
        cstr_buffer = static_cast<char*>(unit_mem_get(text.size() + 5, "unit_cstr: conversion buffer"));
        cstr_capacity = text.size();
    }
    text.view().copy(cstr_buffer, static_cast<size_t>(text.size()));
    cstr_buffer[text.size()] = 0;
    return cstr_buffer;
}

void fatal_error(const short_string& message) {
    if (std::printf("%.*s\n", message.size(), message.chars) < 0) run_error(RTE_DISK_WRITE);
    unit_log(message);
    if (subsystems_exiting()) runtime_halt(0);
    subsystems_exit(0);
}

void base_lib_init() {
    SYS_BaseInit(nullptr, runtime_argc(), runtime_argv(), &cpu_info);
    subsystem_add_exit("Release base lib ...", 0, base_subsystem_exit);
}

void base_subsystem_exit() {}

// The exit hooks (the display's start mode and gamma ramp) run before the framework's shut-down,
// so that a restore that fails is still named in the log.
void base_lib_done() {
    sys_exit_begin();
    SYS_BaseDone();
}

void base_unit_init() {
    base_lib_init();
    home_path = framework_path(SYS_PATH_HOME);
    program_path = framework_path(SYS_PATH_SYSTEM);
    // From here on relative names resolve against the program's directory.
    if (chdir(unit_cstr(program_path)) != 0) run_error(run_error_from_errno(errno));
}
