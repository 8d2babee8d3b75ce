#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

struct Switches : ::testing::Test {
    void SetUp() override { SYS_CfgFree(); }
    void TearDown() override { SYS_CfgFree(); }
    void args(std::vector<std::string> list) {
        std::vector<char*> argv;
        for (auto& a : list) argv.push_back(a.data());
        SYS_CfgAddArgs(static_cast<int32_t>(argv.size()), argv.data());
    }
};

TEST_F(Switches, LookupTable) {
    args({"prog", "-V", "-mf", "-v", "/Debug-Log", "x.log", "-n", "2.9", "-m", "-2.9", "--w", "-i", "42abc", "-v",
          "second"});
    struct Case {
        const char* name;
        int32_t kind;
        intptr_t expect;
        const char* expect_text;
    };
    const Case cases[] = {
        {"v", SYS_CFG_FLAG, 1, nullptr},            // -V matches v, the first occurrence decides
        {"mf", SYS_CFG_STRING, 0, "-v"},            // the value may itself look like a switch
        {"debug-log", SYS_CFG_STRING, 0, "x.log"},  // slash form, any case
        {"n", SYS_CFG_FLOAT, 2, nullptr},
        {"m", SYS_CFG_FLOAT, -2, nullptr},          // truncated toward zero: -2
        {"i", SYS_CFG_INT, 42, nullptr},
        {"w", SYS_CFG_FLAG, 0, nullptr},            // a double minus does not match
        {"-w", SYS_CFG_FLAG, 1, nullptr},           // ... it is the switch "-w"
        {"absent", SYS_CFG_FLAG, 0, nullptr},
        {"absent", SYS_CFG_STRING, 0, nullptr},
        {"prog", SYS_CFG_FLAG, 0, nullptr},         // entry 0 has no switch sign
    };
    for (const Case& c : cases) {
        intptr_t r = SYS_CfgGet(c.name, c.kind);
        if (c.expect_text) {
            ASSERT_NE(r, 0) << c.name;
            EXPECT_STREQ(reinterpret_cast<const char*>(r), c.expect_text) << c.name;
        } else {
            EXPECT_EQ(r, c.expect) << c.name;
        }
        EXPECT_EQ(SYS_GetError(), 0) << c.name;
    }
}

TEST_F(Switches, MissingValueAndBadArguments) {
    args({"prog", "-n", "1", "-last"});
    EXPECT_EQ(SYS_CfgGet("last", SYS_CFG_STRING), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_CfgGet("last", SYS_CFG_FLAG), 1);
    EXPECT_EQ(SYS_CfgGet(nullptr, SYS_CFG_FLAG), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SYS_CfgGet("n", 7), 0);  // an unknown kind passes the entry over
    EXPECT_EQ(sys_cfg_string("last"), nullptr);
}

TEST_F(Switches, FreeEmptiesTheList) {
    int32_t before = sys_mem_live_count();
    args({"prog", "-a"});
    EXPECT_EQ(sys_cfg_count(), 2);
    EXPECT_GT(sys_mem_live_count(), before);
    SYS_CfgFree();
    EXPECT_EQ(sys_cfg_count(), 0);
    EXPECT_EQ(sys_mem_live_count(), before);
    EXPECT_EQ(SYS_CfgGet("a", SYS_CFG_FLAG), 0);
    SYS_CfgAddArgs(0, nullptr);
    EXPECT_EQ(sys_cfg_count(), 0);
}

}  // namespace
