#include "framework/core/thread.h"

#include <pthread.h>
#include <sched.h>

#include <new>

#include "framework/core/exit.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/core/time.h"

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

namespace {

SYS_Thread_Mutex_p list_lock = nullptr;  // guards the thread list
SYS_List_p threads = nullptr;            // SYS_Thread_t records, newest first

// The record's thread id is stored by the creator and by the thread itself (the same value),
// and read by lookups on other threads: atomically, so no reader sees half of it.
void store_id(SYS_Thread_p t, pthread_t id) { __atomic_store_n(&t->thread, id, __ATOMIC_RELEASE); }
pthread_t id_of(const SYS_Thread_t* t) { return __atomic_load_n(&t->thread, __ATOMIC_ACQUIRE); }

void mark_ended(void* argument) { static_cast<SYS_Thread_p>(argument)->ended.store(1); }

// Runs a framework thread. Its id is stored before the body runs, so the body's first
// SYS_ThreadSelf finds it whatever the creator is doing. Whether the body returns or ends
// through SYS_ThreadExit, the record is marked ended before the id can be reused.
void* run(void* argument) {
    auto* t = static_cast<SYS_Thread_p>(argument);
    store_id(t, pthread_self());
    pthread_cleanup_push(mark_ended, t);
    t->function(t->argument);
    pthread_cleanup_pop(1);
    return nullptr;
}

int32_t priority_of(int32_t kind) {
    int32_t max = sched_get_priority_max(SCHED_OTHER);
    int32_t min = sched_get_priority_min(SCHED_OTHER);
    sched_param param{};
    int policy = SCHED_OTHER;
    if (kind == SYS_THREAD_PRIORITY_SAME || kind == SYS_THREAD_PRIORITY_HIGH) {
        pthread_getschedparam(pthread_self(), &policy, &param);
        return kind == SYS_THREAD_PRIORITY_SAME ? param.sched_priority : (param.sched_priority + 2 * max) / 3;
    }
    if (kind == SYS_THREAD_PRIORITY_MAX) return max;
    if (kind == SYS_THREAD_PRIORITY_MIN) return min;
    pthread_attr_t fresh;
    pthread_attr_init(&fresh);
    pthread_attr_getschedparam(&fresh, &param);
    pthread_attr_destroy(&fresh);
    return param.sched_priority;
}

void release_record(SYS_Thread_p t) {
    SYS_MEM_FREE(t->name);
    t->~SYS_Thread_t();
    SYS_MEM_FREE(t);
}

// Asks the thread to stop and waits for it to end. The state moves from running to stop
// requested only while the thread has not exited, in one atomic step, so an exit racing
// with the request is never overwritten.
void stop_and_join(SYS_Thread_p t) {
    int32_t expected = t->state.load();
    while (expected != SYS_THREAD_EXITED && !t->state.compare_exchange_weak(expected, SYS_THREAD_STOPPING)) {
    }
    t->stop.store(1);
    pthread_join(id_of(t), nullptr);
}

void unlist(SYS_Thread_p t) {
    SYS_MutexLock(list_lock);
    threads = SYS_ListRemove(threads, t);
    SYS_MutexUnlock(list_lock);
}

}  // namespace

void SYS_ThreadInit() {
    if (!list_lock) list_lock = SYS_MutexCreate();
}

// Every thread still listed is logged, then stopped and joined, so none runs on after the
// framework's memory and log are gone.
void SYS_ThreadDone() {
    for (SYS_List_p node = threads; node; node = node->next)
        SYS_LogLevel(2, "[thread][%s:%d:%s()] !!! Unterminated thread: \"%s\"\n", SYS_HERE,
                     static_cast<SYS_Thread_p>(node->data)->name);
    while (threads) {
        auto* t = static_cast<SYS_Thread_p>(threads->data);
        stop_and_join(t);
        unlist(t);
        release_record(t);
    }
    SYS_MutexDestroy(list_lock);
    list_lock = nullptr;
}

SYS_Thread_p SYS_ThreadCreate(SYS_Thread_proc function, void* argument, int32_t priority, const char* name) {
    SYS_ClearError();
    void* block = SYS_MemGet(sizeof(SYS_Thread_t), "SYS_ThreadCreate: new entry");
    char* copy = block && name ? SYS_StrDup(name) : nullptr;
    if (!copy) {
        SYS_MEM_FREE(block);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    auto* t = new (block) SYS_Thread_t{};
    t->state.store(SYS_THREAD_CREATED);
    t->function = function;
    t->argument = argument;
    t->name = copy;
    SYS_MutexLock(list_lock);
    SYS_List_p head = SYS_ListAddFirst(threads, t);
    if (head) threads = head;
    SYS_MutexUnlock(list_lock);
    if (!head) {
        release_record(t);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    SYS_LogLevel(2, "[thread][%s:%d:%s()] create thread: \"%s\"\n", SYS_HERE, name);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
    sched_param param{};
    param.sched_priority = priority_of(priority);
    pthread_attr_setschedparam(&attributes, &param);
    t->state.store(SYS_THREAD_RUNNING);
    pthread_t id;
    int refused = pthread_create(&id, &attributes, run, t);
    pthread_attr_destroy(&attributes);
    if (refused) {  // no thread to stop or join later: the record goes at once
        unlist(t);
        release_record(t);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    store_id(t, id);
    SYS_LogLevel(2, "[thread][%s:%d:%s()] thread created: \"%s\" (priority: %d)\n", SYS_HERE, name, priority);
    return t;
}

// Stops and joins the thread, then releases its record; the caller drops its pointer. A
// thread cannot stop its own record: it would wait for itself and then run on without one.
int32_t SYS_ThreadKill(SYS_Thread_p t) {
    SYS_ClearError();
    if (!t) return sys_fail(ERR_INVALID_ARGUMENT);
    if (!t->ended.load() && pthread_equal(id_of(t), pthread_self())) return sys_fail(ERR_INVALID_ARGUMENT);
    SYS_LogLevel(2, "[thread][%s:%d:%s()] [SYS_ThreadKill] terminate thread: \"%s\"\n", SYS_HERE, t->name);
    stop_and_join(t);
    // After the join the state is final: 2, or 3 for a body that returned on its own.
    SYS_LogLevel(2, "[thread][%s:%d:%s()] [SYS_ThreadKill] thread: '%s' state: %d\n", SYS_HERE, t->name,
                 t->state.load());
    unlist(t);
    release_record(t);
    return 0;
}

// Costs 25 ms, slept under the list lock. A caller that is not a framework thread ends the
// process.
SYS_Thread_p SYS_ThreadSelf() {
    SYS_MutexLock(list_lock);
    SYS_Sleep(25);
    pthread_t self = pthread_self();
    SYS_Thread_p found = nullptr;
    for (SYS_List_p node = threads; node && !found; node = node->next) {
        auto* t = static_cast<SYS_Thread_p>(node->data);
        if (!t->ended.load() && pthread_equal(id_of(t), self)) found = t;
    }
    SYS_MutexUnlock(list_lock);
    if (!found) {
        SYS_Log(1, "[thread] (%s:%d) !!! list is NULL\n", __FILE_NAME__, __LINE__);
        sys_exit(1);
    }
    return found;
}

int32_t SYS_ThreadExit(SYS_Thread_p t) {
    SYS_Thread_p self = SYS_ThreadSelf();
    SYS_ClearError();
    if (t) return t->stop.load() || t->state.load() == SYS_THREAD_STOPPING ? 1 : 0;
    self->stop.store(0);
    self->state.store(SYS_THREAD_EXITED);
    SYS_LogLevel(2, "[thread][%s:%d:%s()] [SYS_ThreadExit] thread: '%s' state: %d\n", SYS_HERE, self->name,
                 SYS_THREAD_EXITED);
    pthread_exit(nullptr);
}
