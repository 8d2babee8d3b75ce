// Moments that one thread of a child reaches and another waits for: where the main thread is when a
// row's other thread fires (a signal, a lost server), how far a way out has come. They replace timers,
// so that what a row checks happens at the step it names however busy the machine is.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "tests/support/child.h"

namespace vxtest {

struct Moments {
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::string> reached;
};

inline Moments& moments() {
    static Moments state;
    return state;
}

inline void reach(const std::string& moment) {
    Moments& m = moments();
    std::lock_guard<std::mutex> hold(m.lock);
    m.reached.insert(moment);
    m.changed.notify_all();
}

// Waits until the moment is reached. A run that never gets there ends with 97 and says where in the
// file "never", far past what a busy machine takes.
inline void await(const std::string& moment) {
    Moments& m = moments();
    std::unique_lock<std::mutex> hold(m.lock);
    if (!m.changed.wait_for(hold, std::chrono::seconds(60), [&] { return m.reached.count(moment) != 0; })) {
        write_file("never", "never reached: " + moment);
        _exit(97);
    }
}

// A step hook of the platform layer: the main thread is about to sleep waiting for events.
inline void main_at_event_wait(const char* step) {
    if (syscall(SYS_gettid) == getpid() && std::strcmp(step, "events: wait") == 0) reach("main there");
}

}  // namespace vxtest
