// Dynamic libraries, loaded by short name or path and remembered under the name asked for.
#pragma once
#include <cstdint>

struct TModule;
using PModule = TModule*;
struct TModule {
    char* name;    // tracked copy of the name it was requested under
    void* handle;  // the system's library handle
    PModule next;  // the module registered before it
};

int32_t SYS_DlAddLib(void* handle, const char* name);
void* SYS_DlOpen(const char* name);
void* SYS_DlGetProc(void* handle, const char* symbol);
int32_t SYS_DlClose(void* handle);
PModule SYS_DlGetList();
