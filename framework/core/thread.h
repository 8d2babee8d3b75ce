// Mutexes and named threads with a cooperative stop protocol.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

struct SYS_Thread_Mutex_t;
using SYS_Thread_Mutex_p = SYS_Thread_Mutex_t*;

SYS_Thread_Mutex_p SYS_MutexCreate();
void SYS_MutexDestroy(SYS_Thread_Mutex_p mutex);
int32_t SYS_MutexLock(SYS_Thread_Mutex_p mutex);
int32_t SYS_MutexUnlock(SYS_Thread_Mutex_p mutex);

// A thread's body. It polls SYS_ThreadExit with its own record and ends by calling
// SYS_ThreadExit with null; it never simply returns.
using SYS_Thread_proc = void (*)(void* argument);

enum : int32_t {
    SYS_THREAD_CREATED = 0,
    SYS_THREAD_RUNNING = 1,
    SYS_THREAD_EXITED = 2,    // set by the thread itself
    SYS_THREAD_STOPPING = 3,  // stop requested by the owner
};

// Priority kinds of SYS_ThreadCreate (the time-sharing policy offers one priority on Linux,
// so they have no effect there).
enum : int32_t {
    SYS_THREAD_PRIORITY_MIN = -1,
    SYS_THREAD_PRIORITY_SAME = 0,
    SYS_THREAD_PRIORITY_HIGH = 1,
    SYS_THREAD_PRIORITY_MAX = 2,
};

// One framework thread. stop and state are written by the owner and by the thread itself.
struct SYS_Thread_t {
    pthread_t thread;
    std::atomic<int32_t> stop;
    std::atomic<int32_t> state;
    SYS_Thread_proc function;
    void* argument;
    char* name;
    // Set when the system thread has ended: its id may then be handed to a new thread, so
    // lookups pass the record over until its owner unlists it.
    std::atomic<int32_t> ended;
};
using SYS_Thread_p = SYS_Thread_t*;
using SYS_Thread_pp = SYS_Thread_t**;

void SYS_ThreadInit();
void SYS_ThreadDone();
SYS_Thread_p SYS_ThreadCreate(SYS_Thread_proc function, void* argument, int32_t priority, const char* name);
int32_t SYS_ThreadKill(SYS_Thread_p thread);
SYS_Thread_p SYS_ThreadSelf();
int32_t SYS_ThreadExit(SYS_Thread_p thread);
