#include "framework/core/thread.h"

#include <pthread.h>

#include "framework/core/mem.h"

struct SYS_Thread_Mutex_t {
    pthread_mutex_t mutex;
};

// A block that cannot be allocated gives a null mutex, which locks as a no-op.
SYS_Thread_Mutex_p SYS_MutexCreate() {
    auto* m = static_cast<SYS_Thread_Mutex_p>(SYS_MemGet(sizeof(SYS_Thread_Mutex_t), "SYS_MutexCreate"));
    if (m) pthread_mutex_init(&m->mutex, nullptr);
    return m;
}

void SYS_MutexDestroy(SYS_Thread_Mutex_p mutex) {
    if (!mutex) return;
    pthread_mutex_destroy(&mutex->mutex);
    SYS_MEM_FREE(mutex);
}

int32_t SYS_MutexLock(SYS_Thread_Mutex_p mutex) {
    if (mutex) pthread_mutex_lock(&mutex->mutex);
    return 0;
}

int32_t SYS_MutexUnlock(SYS_Thread_Mutex_p mutex) {
    if (mutex) pthread_mutex_unlock(&mutex->mutex);
    return 0;
}
