// The bridge between the demo modules' short strings and the framework: log output, tracked
// memory under the demo modules' own tag, the shared conversion buffer, the base module that
// starts the framework and records the program's directories, and fatal_error, the one way a
// demo module gives up. Main thread only.
#pragma once
#include <cstdint>

#include "demo/modules/shortstr.h"
#include "framework/core/info.h"

extern short_string home_path;     // the user's home directory, "/"-terminated
extern short_string program_path;  // the executable's directory, "/"-terminated; the working directory
extern SYS_PCPU_t cpu_info;        // filled by the framework's start-up

// The text and a line end to the framework log; text and line end are cut at 255 characters.
void unit_log(const short_string& text);
// The text alone, to build one line from pieces.
void unit_log_text(const short_string& text);

// A zero-filled tracked block labelled with the demo modules' tag and the name; null for a size
// below 1; when no memory can be had, fatal_error with an out-of-memory message.
void* unit_mem_get(int32_t size, const char* name);
void* unit_mem_realloc(void** pointer, int32_t size, const char* name);
// Frees a tracked block and clears the caller's pointer.
void unit_mem_free(void** pointer);
template <class T>
void unit_mem_free(T*& pointer) {
    void* p = const_cast<void*>(static_cast<const void*>(pointer));
    unit_mem_free(&p);
    pointer = static_cast<T*>(p);
}

// The base module's start-up: starts the framework with the program's arguments, registers
// exit slot 0, records the home and program directories and makes the program directory the
// working directory (a failure there is a run-time error).
void base_unit_init();
void base_lib_init();
void base_subsystem_exit();  // does nothing
// The framework's shut-down, for the registry's way out.
void base_lib_done();

// The text NUL-terminated in the one shared buffer, valid until the next call.
const char* unit_cstr(const short_string& text);

// The message on standard output and in the log, then the registry's shut-down routines, the
// framework's shut-down and exit code 0. Raised while that shut-down runs, it goes straight to
// the halt.
[[noreturn]] void fatal_error(const short_string& message);
