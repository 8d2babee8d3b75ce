#include <gtest/gtest.h>

#include <cstring>

#include "framework/core/mem.h"
#include "framework/core/time.h"

namespace {

int32_t fake_now = 0;
int32_t fake_ticks() { return fake_now; }

struct FakeClock : ::testing::Test {
    void SetUp() override {
        fake_now = 1000;
        SYS_SetTickSource(fake_ticks);
        SYS_TimerReset();
    }
    void TearDown() override {
        SYS_SetTickSource(nullptr);
        SYS_TimerReset();
    }
};

// Each step moves the clock, then acts on the timer, then reads it.
struct Step {
    int32_t advance;
    enum { kRead, kAdd, kPause } action;
    int32_t amount;
    int32_t expect;
};

TEST_F(FakeClock, TimelineTable) {
    const Step steps[] = {
        {0, Step::kRead, 0, 0},         // right after a reset
        {3000, Step::kRead, 0, 3000},
        {0, Step::kAdd, 5000, 0},       // moved back below 0: restarts at 0
        {250, Step::kRead, 0, 250},     // and counts up from there
        {0, Step::kAdd, -1000, 1250},   // moved forward
        {8750, Step::kRead, 0, 10000},
        {0, Step::kPause, 0, 10000},    // pause at 10000
        {2000, Step::kRead, 0, 10000},  // stands still for the whole pause
        {0, Step::kAdd, 500, 10000},    // an add during the pause does not move the frozen reading
        {0, Step::kPause, 0, 9500},     // resume: no jump, shifted by the amount added
        {100, Step::kRead, 0, 9600},
    };
    for (const Step& s : steps) {
        fake_now += s.advance;
        if (s.action == Step::kAdd) SYS_TimerAdd(s.amount);
        if (s.action == Step::kPause) SYS_TimerPause();
        EXPECT_EQ(SYS_TimerGet(), s.expect) << "at tick " << fake_now;
    }
}

TEST_F(FakeClock, WrapAroundKeepsDifferences) {
    fake_now = INT32_MAX - 100;
    SYS_TimerReset();
    fake_now = static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX) + 400u);  // wrapped negative
    EXPECT_EQ(SYS_TimerGet(), 500);
}

TEST_F(FakeClock, UnreadableClockStaysAtZero) {
    fake_now = 0;
    SYS_TimerReset();
    EXPECT_EQ(SYS_TimerGet(), 0);
    EXPECT_EQ(SYS_TimerGet(), 0);
}

TEST(Time, RealTicksAdvanceAndSleepWaits) {
    int32_t before = SYS_GetTicks();
    EXPECT_EQ(SYS_Sleep(20), 0);
    int32_t elapsed = SYS_GetTicks() - before;
    EXPECT_GE(elapsed, 20);
    EXPECT_EQ(SYS_Sleep(-5), 0);  // a negative time does not sleep
}

TEST(Time, DateStringIsFifteenCharacters) {
    char* date = SYS_GetDateString();
    ASSERT_NE(date, nullptr);
    ASSERT_EQ(std::strlen(date), 15u);
    for (int i = 0; i < 15; ++i) {
        if (i == 8) EXPECT_EQ(date[i], ' ');
        else EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
    }
    SYS_MEM_FREE(date);
    EXPECT_EQ(date, nullptr);
}

}  // namespace
