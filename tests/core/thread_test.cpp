/*
 * Tests the framework's thread records in child processes: creating threads, stopping them with
 * SYS_ThreadKill, letting them end by themselves through SYS_ThreadExit, and tearing down
 * leftovers with SYS_ThreadDone. Thread bodies report back through atomics passed as their
 * argument. Tests wait on a record's state or on its exit line with the bounded eventually helper
 * before acting, which fixes the order of the log lines. Log tests compare the "[thread]" lines of
 * debug.log against exact sequences, and leak checks compare sys_mem_live_count before and after.
 */
#include "framework/core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/time.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

using vxtest::expect_in_child;

namespace {

// Starts the log with the arguments prog -v, then initialises the thread module; tests that do not
// inspect the log call SYS_ThreadInit alone.
void start_log() {
    vxtest::start_log({"prog", "-v"});
    SYS_ThreadInit();
}

std::string thread_lines(const std::string& log) { return vxtest::tagged_lines(log, "[thread]"); }

// Waits (bounded) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
    // Polls up to 2000 times about 1 ms apart, roughly two seconds, then returns a final check, so
    // a condition that turns true during the last sleep still counts.
    for (int i = 0; i < 2000 && !condition(); ++i) SYS_Sleep(1);
    return condition();
}

// The thread's own exit line is in the log: it is written just after its state says it has
// ended, and a kill made before it would log its lines first.
bool exit_line_logged(const std::string& name) {
    // Re-reads debug.log on every poll; the search text is only the start of the exit line, so it
    // matches whatever state is printed after it.
    return eventually([&] {
        return vxtest::read_file(vxtest::here("debug.log")).find("[SYS_ThreadExit] thread: '" + name + "'") !=
               std::string::npos;
    });
}

// Polls its stop request the framework's way, notes that it got past the loop, then ends.
void poller(void* cleaned) {
    // With its own record, SYS_ThreadExit is used as a question that returns nonzero once a stop
    // has been requested; with null it ends the calling thread.
    SYS_Thread_p self = SYS_ThreadSelf();
    while (!SYS_ThreadExit(self)) SYS_Sleep(1);
    // Setting the flag only after the loop shows that the kill let the body finish, rather than
    // cutting it off.
    static_cast<std::atomic<int>*>(cleaned)->store(1);
    SYS_ThreadExit(nullptr);
}

// Ends immediately, so the record reaches SYS_THREAD_EXITED before any kill.
void exit_at_once(void*) { SYS_ThreadExit(nullptr); }

TEST(Thread, KillStopsAPollingThread) {
    auto r = expect_in_child([] {
        start_log();
        int32_t live = sys_mem_live_count();
        std::atomic<int> cleaned{0};
        SYS_Thread_p t = SYS_ThreadCreate(poller, &cleaned, SYS_THREAD_PRIORITY_MAX, "poller");
        ASSERT_NE(t, nullptr);
        // The 40 ms pause lets the new thread start, so the kill reaches a running poller.
        SYS_Sleep(40);
        EXPECT_EQ(t->state.load(), SYS_THREAD_RUNNING);
        // The kill returns only after the body has ended, so cleaned is already set and the
        // record's memory is released, bringing the count back to live.
        EXPECT_EQ(SYS_ThreadKill(t), 0);
        EXPECT_EQ(cleaned.load(), 1);  // joined: the body ran to its end
        EXPECT_EQ(sys_mem_live_count(), live);
        EXPECT_EQ(SYS_ThreadKill(nullptr), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        SYS_LogDone();
    });
    // The kill logs its terminate line, the thread then logs its exit with state 2, and the kill
    // logs the final state; SYS_THREAD_PRIORITY_MAX is printed as priority 2.
    EXPECT_EQ(thread_lines(r.file("debug.log")),
              "[thread][F:L:f()] create thread: \"poller\"\n"
              "[thread][F:L:f()] thread created: \"poller\" (priority: 2)\n"
              "[thread][F:L:f()] [SYS_ThreadKill] terminate thread: \"poller\"\n"
              "[thread][F:L:f()] [SYS_ThreadExit] thread: 'poller' state: 2\n"
              "[thread][F:L:f()] [SYS_ThreadKill] thread: 'poller' state: 2\n");
}

TEST(Thread, KillAfterTheThreadEndedByItself) {
    auto r = expect_in_child([] {
        start_log();
        SYS_Thread_p t = SYS_ThreadCreate(exit_at_once, nullptr, SYS_THREAD_PRIORITY_SAME, "quick");
        ASSERT_NE(t, nullptr);
        // Waiting for both the exited state and the exit line makes the kill's lines come after
        // the thread's own line.
        ASSERT_TRUE(eventually([&] { return t->state.load() == SYS_THREAD_EXITED; }));
        ASSERT_TRUE(exit_line_logged("quick"));
        // Killing a record whose thread has already ended still returns 0 and releases it.
        EXPECT_EQ(SYS_ThreadKill(t), 0);
        SYS_LogDone();
    });
    EXPECT_EQ(thread_lines(r.file("debug.log")),
              "[thread][F:L:f()] create thread: \"quick\"\n"
              "[thread][F:L:f()] thread created: \"quick\" (priority: 0)\n"
              "[thread][F:L:f()] [SYS_ThreadExit] thread: 'quick' state: 2\n"
              "[thread][F:L:f()] [SYS_ThreadKill] terminate thread: \"quick\"\n"
              "[thread][F:L:f()] [SYS_ThreadKill] thread: 'quick' state: 2\n");
}

// Carries results out of a thread body; kill_self stores an error code in elapsed rather than a
// duration.
struct Probe {
    std::atomic<int32_t> answer{-1};
    std::atomic<int32_t> elapsed{0};
};

void ask_once(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    SYS_Thread_p self = SYS_ThreadSelf();
    int32_t start = SYS_GetTicks();
    // No stop has been requested, so the expected answer is 0.
    probe->answer = SYS_ThreadExit(self);
    probe->elapsed = SYS_GetTicks() - start;
    SYS_ThreadExit(nullptr);
}

TEST(Thread, ExitWithARecordAnswersWhetherToStop) {
    expect_in_child([] {
        SYS_ThreadInit();
        Probe probe;
        SYS_Thread_p t = SYS_ThreadCreate(ask_once, &probe, SYS_THREAD_PRIORITY_HIGH, "probe");
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(eventually([&] { return t->state.load() == SYS_THREAD_EXITED; }));
        EXPECT_EQ(probe.answer.load(), 0);
        EXPECT_GE(probe.elapsed.load(), 25);  // the lookup of its own record sleeps 25 ms
        EXPECT_EQ(SYS_ThreadKill(t), 0);
    });
}

// Asks to stop its own record, notes what it got, then ends the framework's way.
void kill_self(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    SYS_Thread_p self = SYS_ThreadSelf();
    probe->answer = SYS_ThreadKill(self);
    // The error code is read right after the failed kill, before anything else can change it.
    probe->elapsed = SYS_GetError();
    SYS_ThreadExit(nullptr);
}

TEST(Thread, AThreadCannotStopItsOwnRecord) {
    auto r = expect_in_child([] {
        start_log();
        Probe probe;  // answer: the kill's result; elapsed: its code
        SYS_Thread_p t = SYS_ThreadCreate(kill_self, &probe, SYS_THREAD_PRIORITY_SAME, "self");
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(eventually([&] { return t->state.load() == SYS_THREAD_EXITED; }));
        EXPECT_EQ(probe.answer.load(), -1);
        EXPECT_EQ(probe.elapsed.load(), ERR_INVALID_ARGUMENT);
        ASSERT_TRUE(exit_line_logged("self"));
        EXPECT_EQ(SYS_ThreadKill(t), 0);  // the record was left for its owner
        SYS_LogDone();
    });
    EXPECT_EQ(thread_lines(r.file("debug.log")),
              "[thread][F:L:f()] create thread: \"self\"\n"
              "[thread][F:L:f()] thread created: \"self\" (priority: 0)\n"
              "[thread][F:L:f()] [SYS_ThreadExit] thread: 'self' state: 2\n"
              "[thread][F:L:f()] [SYS_ThreadKill] terminate thread: \"self\"\n"
              "[thread][F:L:f()] [SYS_ThreadKill] thread: 'self' state: 2\n");
}

TEST(Thread, SelfOffAFrameworkThreadEndsTheProcess) {
    // Uses run_child because the child is expected to end with status 1 rather than pass:
    // SYS_ThreadSelf is called from the child's main thread, which the framework did not create,
    // and the log must hold a "list is NULL" line with its source location.
    auto r = vxtest::run_child([] {
        start_log();
        SYS_ThreadSelf();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.file("debug.log").find("[thread] (thread.cpp:"), std::string::npos);
    EXPECT_NE(r.file("debug.log").find(") !!! list is NULL\n"), std::string::npos);
}

// The body checks that the lookup of its own record finds its own, then ends by itself, or
// returns without the framework's exit.
void check_self(void* argument) {
    auto* wrong = static_cast<std::atomic<int>*>(argument);
    // Each cycle passes its own flag as the argument, so a matching pointer shows that the lookup
    // returned this thread's record and not another owner's.
    if (SYS_ThreadSelf()->argument != argument) wrong->store(1);
    SYS_ThreadExit(nullptr);
}

// Returns without SYS_ThreadExit, so the kill must also cope with a body that simply returns.
void return_at_once(void*) {}

TEST(Thread, CreateStopCyclesFromSeveralOwners) {
    expect_in_child(
        [] {
            SYS_ThreadInit();
            int32_t live = sys_mem_live_count();
            std::atomic<int> failures{0};
            std::vector<std::thread> owners;
            // Four owners each run 50 create and kill cycles at the same time, 200 threads in all,
            // against the shared record list.
            for (int owner = 0; owner < 4; ++owner)
                owners.emplace_back([owner, &failures] {
                    for (int cycle = 0; cycle < 50; ++cycle) {
                        std::atomic<int> wrong{0};
                        bool by_itself = cycle % 2 == 0;
                        SYS_Thread_p t = SYS_ThreadCreate(by_itself ? check_self : return_at_once, &wrong,
                                                          SYS_THREAD_PRIORITY_MIN, "cycle");
                        if (!t) {
                            ++failures;
                            continue;
                        }
                        // For example, owner 0 sleeps on cycles 1, 5 and 9, while owner 1 sleeps
                        // on cycles 0, 4 and 8.
                        SYS_Sleep((cycle + owner) % 4 == 1 ? 25 : 0);  // now and then while it exits
                        if (SYS_ThreadKill(t) != 0 || wrong.load()) ++failures;
                    }
                });
            for (auto& o : owners) o.join();
            EXPECT_EQ(failures.load(), 0);
            // All 200 records and their names must have been released.
            EXPECT_EQ(sys_mem_live_count(), live);
        },
        60);
}

TEST(Thread, DoneStopsAndJoinsWhatIsLeft) {
    auto r = expect_in_child([] {
        start_log();
        std::atomic<int> cleaned{0};
        // A name with spaces checks that the "Unterminated thread" line prints the name inside
        // quotes.
        ASSERT_NE(SYS_ThreadCreate(poller, &cleaned, SYS_THREAD_PRIORITY_MAX, "VSS Music Player"), nullptr);
        SYS_Sleep(30);
        int32_t live = sys_mem_live_count();
        // The poller is still registered, so teardown logs it as unterminated, stops it and joins
        // it before returning, which is why cleaned is already 1.
        SYS_ThreadDone();
        EXPECT_EQ(cleaned.load(), 1);
        EXPECT_LT(sys_mem_live_count(), live);  // record, name and list lock released
        SYS_LogDone();
    });
    std::string lines = thread_lines(r.file("debug.log"));
    // Only the two adjacent lines are checked, since other thread lines may come before or after
    // them.
    EXPECT_NE(lines.find("[thread][F:L:f()] !!! Unterminated thread: \"VSS Music Player\"\n"
                         "[thread][F:L:f()] [SYS_ThreadExit] thread: 'VSS Music Player' state: 2\n"),
              std::string::npos)
        << lines;
}

}  // namespace
