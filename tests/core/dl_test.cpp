/*
 * Tests the dynamic-library loader, each case in a child process so that its registry and log
 * start empty. A name is searched as a series of candidates: first Modules/<name>-osx.so, then the
 * name itself, then lib<name>.so with suffixes .so.1 and .so.2, stopping at the first that loads.
 * Every opened library joins a registry list, newest at the head. A name already in the list is
 * reused and not loaded again. Each child calls start_log before loading and SYS_LogDone before
 * the parent reads debug.log.
 */
#include "framework/core/dl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

using vxtest::expect_in_child;
using vxtest::start_log;
using vxtest::tagged_lines;

namespace {

using Answer = int (*)();

TEST(Dl, SearchSeriesAndReuse) {
    auto r = expect_in_child([] {
        start_log({"prog", "-v", "-debug-dl"});
        // Only "mod" and the path "./plug-osx.so" get their own copies of the fixture; the three
        // vxdl names must load through the later candidates of the series.
        mkdir("Modules", 0755);
        vxtest::write_file("Modules/mod-osx.so", vxtest::read_file(VX_DL_FIXTURE));
        vxtest::write_file("plug-osx.so", vxtest::read_file(VX_DL_FIXTURE));
        for (const char* name : {"vxdl", "vxdlone", "vxdltwo", "mod", "./plug-osx.so"}) {
            void* handle = SYS_DlOpen(name);
            ASSERT_NE(handle, nullptr) << name;
            auto answer = reinterpret_cast<Answer>(SYS_DlGetProc(handle, "vxdl_answer"));
            ASSERT_NE(answer, nullptr) << name;
            EXPECT_EQ(answer(), 42) << name;
            // The list head is always the latest open, under the name exactly as passed, not the
            // candidate that loaded.
            EXPECT_STREQ(SYS_DlGetList()->name, name);  // registered under the name asked for
        }
        int32_t live = sys_mem_live_count();
        // Five opens each pushed a new head, so four hops from the head reach the first one,
        // "vxdl".
        void* first = SYS_DlGetList()->next->next->next->next->handle;
        EXPECT_EQ(SYS_DlOpen("vxdl"), first);  // reused, not loaded again
        // An unchanged live count shows the reuse allocated no new registry entry.
        EXPECT_EQ(sys_mem_live_count(), live);

        // "nosuch" runs through all five candidates; the closing error line repeats the loader's
        // message from the last one, libnosuch.so.2.
        EXPECT_EQ(SYS_DlOpen("nosuch"), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_DL_LOAD);
        SYS_LogDone();
    });
    // Only the "[dl]" lines are compared, so lines from other log tags cannot break the match.
    EXPECT_EQ(
        tagged_lines(r.file("debug.log"), "[dl]"),
        "[dl][F:L:f()] Load lib: Modules/vxdl-osx.so\n"
        "[dl][F:L:f()] try vxdl...\n"
        "[dl][F:L:f()] try libvxdl.so...\n"
        "[dl][F:L:f()] address: 0xADDR\n"
        "[dl][F:L:f()] Load lib: Modules/vxdlone-osx.so\n"
        "[dl][F:L:f()] try vxdlone...\n"
        "[dl][F:L:f()] try libvxdlone.so...\n"
        "[dl][F:L:f()] try libvxdlone.so.1...\n"
        "[dl][F:L:f()] address: 0xADDR\n"
        "[dl][F:L:f()] Load lib: Modules/vxdltwo-osx.so\n"
        "[dl][F:L:f()] try vxdltwo...\n"
        "[dl][F:L:f()] try libvxdltwo.so...\n"
        "[dl][F:L:f()] try libvxdltwo.so.1...\n"
        "[dl][F:L:f()] try libvxdltwo.so.2...\n"
        "[dl][F:L:f()] address: 0xADDR\n"
        "[dl][F:L:f()] Load lib: Modules/mod-osx.so\n"
        "[dl][F:L:f()] address: 0xADDR\n"
        "[dl][F:L:f()] Load lib: ./plug-osx.so\n"
        "[dl][F:L:f()] address: 0xADDR\n"
        "[dl][F:L:f()] preloaded module: vxdl\n"
        "[dl][F:L:f()] Load lib: Modules/nosuch-osx.so\n"
        "[dl][F:L:f()] try nosuch...\n"
        "[dl][F:L:f()] try libnosuch.so...\n"
        "[dl][F:L:f()] try libnosuch.so.1...\n"
        "[dl][F:L:f()] try libnosuch.so.2...\n"
        "[dl][F:L:f()] error: libnosuch.so.2: cannot open shared object file: No such file or directory\n");
}

TEST(Dl, LoaderMessagesAndMissingSymbols) {
    auto r = expect_in_child([] {
        // "debug-dlerrors" and "debug-dlsymbols" are given but "debug-dl" is not, which the empty
        // result below shows is needed for any "[dl]" line.
        start_log({"prog", "-v", "-debug-dlerrors", "-debug-dlsymbols"});  // without "debug-dl"
        void* handle = SYS_DlOpen(VX_DL_FIXTURE);  // a path: the name itself is the second try
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(SYS_DlGetProc(handle, "vxdl_absent"), nullptr);
        // A missing symbol returns null without setting an error code, unlike a failed open.
        EXPECT_EQ(SYS_GetError(), 0);
        SYS_LogDone();
    });
    // Module lines sit at level 0 without "debug-dl"; the opt-in lines follow that level.
    EXPECT_EQ(tagged_lines(r.file("debug.log"), "[dl]"), "");
    auto all = expect_in_child([] {
        start_log({"prog", "-v", "-debug-dl", "-debug-dlerrors", "-debug-dlsymbols"});
        void* handle = SYS_DlOpen(VX_DL_FIXTURE);
        SYS_DlGetProc(handle, "vxdl_absent");
        SYS_LogDone();
    });
    std::string log = tagged_lines(all.file("debug.log"), "[dl]");
    // Only prefixes are matched, because these lines go on with the loader's own message text.
    EXPECT_NE(log.find("] failed (Modules/"), std::string::npos) << log;
    EXPECT_NE(log.find("] symbol not found: vxdl_absent ("), std::string::npos) << log;

    // The last attempt's message is written twice: in its own line and in the final one.
    auto failed = expect_in_child([] {
        start_log({"prog", "-v", "-debug-dl", "-debug-dlerrors"});
        EXPECT_EQ(SYS_DlOpen("nosuch"), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_DL_LOAD);
        SYS_LogDone();
    });
    // With "debug-dlerrors", every attempt gets a "failed (...)" line carrying the loader's
    // message for that candidate.
    const std::string missing = ": cannot open shared object file: No such file or directory";
    EXPECT_EQ(tagged_lines(failed.file("debug.log"), "[dl]"),
              "[dl][F:L:f()] Load lib: Modules/nosuch-osx.so\n"
              "[dl][F:L:f()] failed (Modules/nosuch-osx.so" +
                  missing +
                  ").\n"
                  "[dl][F:L:f()] try nosuch...\n"
                  "[dl][F:L:f()] failed (nosuch" +
                  missing +
                  ").\n"
                  "[dl][F:L:f()] try libnosuch.so...\n"
                  "[dl][F:L:f()] failed (libnosuch.so" +
                  missing +
                  ").\n"
                  "[dl][F:L:f()] try libnosuch.so.1...\n"
                  "[dl][F:L:f()] failed (libnosuch.so.1" +
                  missing +
                  ").\n"
                  "[dl][F:L:f()] try libnosuch.so.2...\n"
                  "[dl][F:L:f()] failed (libnosuch.so.2" +
                  missing +
                  ").\n"
                  "[dl][F:L:f()] error: libnosuch.so.2" +
                  missing + "\n");
}

TEST(Dl, ArgumentsRegistryAndClose) {
    expect_in_child([] {
        EXPECT_EQ(SYS_DlAddLib(nullptr, "x"), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        int marker = 0;
        EXPECT_EQ(SYS_DlAddLib(&marker, nullptr), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        // A null name is an invalid argument, while the null handles below give ERR_DL_NO_HANDLE
        // instead.
        EXPECT_EQ(SYS_DlOpen(nullptr), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(SYS_DlGetProc(nullptr, "x"), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_DL_NO_HANDLE);
        EXPECT_EQ(SYS_DlClose(nullptr), -1);
        EXPECT_EQ(SYS_GetError(), ERR_DL_NO_HANDLE);

        // The count is taken before the open, so after the close it must match again, showing that
        // the registry entry was freed.
        int32_t live = sys_mem_live_count();
        void* handle = SYS_DlOpen("vxdl");
        ASSERT_NE(handle, nullptr);
        // The handle stays valid after this failed lookup, so the close below still succeeds.
        EXPECT_EQ(SYS_DlGetProc(handle, nullptr), nullptr);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(SYS_DlClose(handle), 0);
        // The list is empty again because this child opened only this one library.
        EXPECT_EQ(SYS_DlGetList(), nullptr);  // unlinked and released
        EXPECT_EQ(sys_mem_live_count(), live);
    });
}

}  // namespace
