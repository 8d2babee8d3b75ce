/*
 * Loads shared libraries with dlopen and keeps the loaded ones in a singly linked list of module
 * records, newest first, under the name the caller asked for. SYS_DlOpen first returns a handle
 * already registered under that name, otherwise tries a series of file names and registers the
 * first that opens through SYS_DlAddLib. SYS_DlClose unlinks and frees the matching record before
 * calling dlclose. Every public function clears the last error first and reports failure through
 * sys_fail codes.
 */
#include "framework/core/dl.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

PModule modules = nullptr;  // newest first

int32_t dl_level() { return 2 * sys_log_switch.dl; }

const char* loader_message() {
    const char* message = dlerror();
    // dlerror returns null when no failure is pending; the empty text keeps the log's %s and the
    // std::string assignment valid.
    return message ? message : "";
}

// dlerror() gives its message once; the last failure's message is kept for the final line.
void* try_open(const char* file, std::string& message) {
    void* handle = dlopen(file, RTLD_LAZY | RTLD_GLOBAL);
    if (handle) return handle;
    message = loader_message();
    if (sys_log_switch.dlerrors)
        SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] failed (%s).\n", SYS_HERE, message.c_str());
    return nullptr;
}

}  // namespace

int32_t SYS_DlAddLib(void* handle, const char* name) {
    SYS_ClearError();
    if (!handle || !name) return sys_fail(ERR_INVALID_ARGUMENT);
    auto* module = static_cast<PModule>(SYS_MemGet(sizeof(TModule), "SYS_DlAddLib: register new module"));
    char* copy = module ? SYS_StrDup(name) : nullptr;
    if (!copy) {
        SYS_MEM_FREE(module);
        return sys_fail(ERR_NO_MEMORY);
    }
    module->name = copy;
    module->handle = handle;
    // No duplicate check: a second record with the same name goes in front, so lookups find the
    // newest one.
    module->next = modules;
    modules = module;
    return 0;
}

// Tries "Modules/<name>-osx.so" (or the name itself when it has that ending), the name, then
// lib<name>.so, .so.1 and .so.2.
void* SYS_DlOpen(const char* name) {
    SYS_ClearError();
    if (!name) return sys_fail_null(ERR_INVALID_ARGUMENT);
    // A name found here, including one added by SYS_DlAddLib alone, skips dlopen entirely.
    for (PModule m = modules; m; m = m->next)
        if (std::strcmp(m->name, name) == 0) {
            SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] preloaded module: %s\n", SYS_HERE, name);
            return m->handle;
        }
    char file[256];
    // Example: "gl" becomes "Modules/gl-osx.so", while "gl-osx.so" is used as given; longer names
    // are cut at 255 characters.
    if (std::strstr(name, "-osx.so"))
        std::snprintf(file, sizeof file, "%s", name);
    else
        std::snprintf(file, sizeof file, "Modules/%s-osx.so", name);
    SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] Load lib: %s\n", SYS_HERE, file);
    std::string message;
    void* handle = try_open(file, message);
    // For "gl" the later tries are "gl", "libgl.so", "libgl.so.1" and "libgl.so.2", stopping at
    // the first that opens.
    static const char* const series[] = {"%s", "lib%s.so", "lib%s.so.1", "lib%s.so.2"};
    for (const char* form : series) {
        if (handle) break;
        std::snprintf(file, sizeof file, form, name);
        SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] try %s...\n", SYS_HERE, file);
        handle = try_open(file, message);
    }
    if (!handle) {
        SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] error: %s\n", SYS_HERE, message.c_str());
        return sys_fail_null(ERR_DL_LOAD);
    }
    if (SYS_DlAddLib(handle, name) != 0) return nullptr;
    SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] address: 0x%08" PRIxPTR "\n", SYS_HERE,
                 reinterpret_cast<uintptr_t>(handle));
    return handle;
}

void* SYS_DlGetProc(void* handle, const char* symbol) {
    SYS_ClearError();
    if (!handle) return sys_fail_null(ERR_DL_NO_HANDLE);
    if (!symbol) return sys_fail_null(ERR_INVALID_ARGUMENT);
    // Clears any stale loader error, so the message logged after dlsym belongs to this lookup; a
    // missing symbol returns null without setting an error code.
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address && sys_log_switch.dlsymbols)
        SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] symbol not found: %s (%s)\n", SYS_HERE, symbol,
                     loader_message());
    return address;
}

int32_t SYS_DlClose(void* handle) {
    SYS_ClearError();
    if (!handle) return sys_fail(ERR_DL_NO_HANDLE);
    // Walking the link pointers lets the head and inner records be removed the same way; only the
    // first match goes, and dlclose runs even with no match.
    for (PModule* link = &modules; *link; link = &(*link)->next) {
        PModule m = *link;
        if (m->handle != handle) continue;
        SYS_LogLevel(dl_level(), "[dl][%s:%d:%s()] release: %s\n", SYS_HERE, m->name);
        *link = m->next;
        SYS_MEM_FREE(m->name);
        SYS_MEM_FREE(m);
        break;
    }
    return dlclose(handle) == 0 ? 0 : sys_fail(ERR_DL_CLOSE);
}

PModule SYS_DlGetList() {
    SYS_ClearError();
    return modules;
}
