// Tracked memory: every block carries a header with a guard word and a label and sits in
// the live-block list.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SYS_MEM_GUARD = 0x766C6D21;

// 64 bytes on 64-bit targets, so the user data behind it stays 16-byte aligned.
struct SYS_MemHeader_t {
    uint32_t guard;
    int32_t size;
    SYS_MemHeader_t* newer;
    SYS_MemHeader_t* older;
    char label[32];
    uint8_t padding[sizeof(void*) == 8 ? 8 : 0];
};

void* _SYS_MemGet(int32_t size, const char* file, int32_t line, const char* label);
void SYS_MemFree(void** pointer, const char* file, int32_t line);
void* SYS_MemRealloc(void** pointer, int32_t size, const char* file, int32_t line, const char* label);
int32_t SYS_MemSize(const void* pointer);
int32_t SYS_MemDump(const void* pointer);
int32_t SYS_MemInfo(const char* path);
uint32_t SYS_MemTotal();
uint32_t SYS_MemAvailable();
void SYS_MemInit();
void SYS_MemDone();

#define SYS_MemGet(size, label) _SYS_MemGet((size), __FILE_NAME__, __LINE__, (label))

// Typed release through the caller's pointer, which becomes null when the block is released.
template <class T>
inline void sys_mem_free(T*& pointer, const char* file, int32_t line) {
    void* p = const_cast<void*>(static_cast<const void*>(pointer));
    SYS_MemFree(&p, file, line);
    pointer = static_cast<T*>(p);
}
template <class T>
inline T* sys_mem_realloc(T*& pointer, int32_t size, const char* file, int32_t line, const char* label) {
    void* p = pointer;
    void* r = SYS_MemRealloc(&p, size, file, line, label);
    pointer = static_cast<T*>(p);
    return static_cast<T*>(r);
}
#define SYS_MEM_FREE(pointer) sys_mem_free((pointer), __FILE_NAME__, __LINE__)
#define SYS_MEM_REALLOC(pointer, size, label) \
    sys_mem_realloc((pointer), (size), __FILE_NAME__, __LINE__, (label))

// Physical and available memory in bytes, 0 when the system cannot say.
uint64_t sys_mem_total_bytes();
uint64_t sys_mem_available_bytes();

// Number of live blocks (for tests and reports).
int32_t sys_mem_live_count();

// A test's hook, null otherwise: called when a block is about to take a released mapping kept
// for its length, with the kept mappings' lock held, so a test can hold the thread there.
extern void (*sys_mem_kept_hook)();
