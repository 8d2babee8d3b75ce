#include "framework/core/cfg.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"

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
    args({"prog", "-V", "-mf", "-v", "/Debug-Log", "x.log", "-n", "2.9", "-m", "-2.9", "--w", "-i", "42abc",
          "-v", "second"});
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
        {"m", SYS_CFG_FLOAT, -2, nullptr},  // truncated toward zero: -2
        {"i", SYS_CFG_INT, 42, nullptr},
        {"w", SYS_CFG_FLAG, 0, nullptr},   // a double minus does not match
        {"-w", SYS_CFG_FLAG, 1, nullptr},  // ... it is the switch "-w"
        {"absent", SYS_CFG_FLAG, 0, nullptr},
        {"absent", SYS_CFG_STRING, 0, nullptr},
        {"prog", SYS_CFG_FLAG, 0, nullptr},  // entry 0 has no switch sign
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

// Configuration files, each scenario in a child with the log on.

using vxtest::heard;

void start_log() { vxtest::start_log({"prog", "-v"}); }

std::string cfg_lines(const std::string& log) { return vxtest::tagged_lines(log, "[cfg]"); }

void hear_value(const char* value) { heard() += std::string("cb:") + value + "\n"; }

// A locale whose decimal separator is a comma, built for the child, or false.
bool use_decimal_comma() {
    std::string dir = vxtest::temp_dir();
    std::string make = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr && localeconv()->decimal_point[0] == ',';
}

TEST(CfgFile, SaveThenLoadEveryRowTypeUnderADecimalComma) {
    auto r = vxtest::expect_in_child([] {
        ASSERT_TRUE(use_decimal_comma()) << "a de_DE locale could not be made (package locales)";
        start_log();
        int32_t on = 1, off = 0, count = -42, zero = 0, skipped = 7;
        float ratio = 2.5f, small = -0.125f;
        char hello[] = "hello world";
        char* text = hello;
        char* none = nullptr;
        const SYS_CFG_t rows[] = {
            {"on", &on, SYS_CFG_TYPE_BOOL, nullptr},
            {"off", &off, SYS_CFG_TYPE_BOOL, nullptr},
            {"text", &text, SYS_CFG_TYPE_TEXT, nullptr},
            {"none", &none, SYS_CFG_TYPE_TEXT, nullptr},  // counts, writes nothing
            {"count", &count, SYS_CFG_TYPE_INT, nullptr},
            {"ratio", &ratio, SYS_CFG_TYPE_FLOAT, nullptr},
            {"small", &small, SYS_CFG_TYPE_FLOAT, &on},
            {"skipped", &skipped, SYS_CFG_TYPE_INT, &zero},  // its save flag is 0
            {"cb", reinterpret_cast<void*>(hear_value), SYS_CFG_TYPE_CALLBACK, nullptr},
            {nullptr, nullptr, 0, nullptr},
        };
        ASSERT_EQ(SYS_CfgSave("t.cfg", rows), 0);
        EXPECT_EQ(vxtest::read_file("t.cfg"),
                  "on = \"true\"\noff = \"false\"\ntext = \"hello world\"\ncount = \"-42\"\n"
                  "ratio = \"2.500000\"\nsmall = \"-0.125000\"\n");

        on = 0, off = 1, count = 0, ratio = 0, small = 0, skipped = 0, text = nullptr;
        vxtest::write_file("t.cfg", vxtest::read_file("t.cfg") + "cb = \"called\"\nskipped = \"3\"\n");
        ASSERT_EQ(SYS_CfgLoad("t.cfg", rows), 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(off, 0);
        EXPECT_STREQ(text, "hello world");
        EXPECT_EQ(count, -42);
        EXPECT_EQ(ratio, 2.5f);
        EXPECT_EQ(small, -0.125f);
        EXPECT_EQ(skipped, 3);  // the save flag does not concern loading
        EXPECT_EQ(heard(), "cb:called\n");
        EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");  // left as it was
        SYS_MEM_FREE(text);
        SYS_LogDone();
    });
    EXPECT_EQ(cfg_lines(r.file("debug.log")),
              "[cfg][F:L:f()] save config file: t.cfg...\n"
              "[cfg][F:L:f()] ... saved 8 variable.\n"
              "[cfg][F:L:f()] load config file: t.cfg...\n"
              "[cfg][F:L:f()] ...8 variables loaded.\n");
}

TEST(CfgFile, LineParsing) {
    vxtest::expect_in_child([] {
        vxtest::write_file("p.cfg",
                           "   flag = \"yes\" # a comment\n"
                           "cap = \"Yes\"\n"
                           "letter = \"a=b\"\n"
                           "\tnum\t= \"12\"\r\n"
                           "# only a comment\n"
                           "\n"
                           "dup = \"5\"\n"
                           "nomatch = \"1\"\n"
                           "bare\n"
                           "open = \"unterminated\n"
                           "Flag = \"1\"\n");
        int32_t flag = 0, cap = 1, num = 0, dup_a = 0, dup_b = 0, bare = 9;
        char* letter = nullptr;
        char* open = nullptr;
        const SYS_CFG_t rows[] = {
            {"flag", &flag, SYS_CFG_TYPE_BOOL, nullptr},
            {"cap", &cap, SYS_CFG_TYPE_BOOL, nullptr},
            {"letter", &letter, SYS_CFG_TYPE_TEXT, nullptr},
            {"num", &num, SYS_CFG_TYPE_INT, nullptr},
            {"dup", &dup_a, SYS_CFG_TYPE_INT, nullptr},
            {"dup", &dup_b, SYS_CFG_TYPE_INT, nullptr},
            {"bare", &bare, SYS_CFG_TYPE_INT, nullptr},
            {"open", &open, SYS_CFG_TYPE_TEXT, nullptr},
            {"ignored", &bare, 9, nullptr},
            {nullptr, nullptr, 0, nullptr},
        };
        ASSERT_EQ(SYS_CfgLoad("p.cfg", rows), 0);
        EXPECT_EQ(flag, 1);  // "Flag" is another name
        EXPECT_EQ(cap, 0);
        EXPECT_STREQ(letter, "a");
        EXPECT_EQ(num, 12);
        EXPECT_EQ(dup_a, 5);  // every row of the name
        EXPECT_EQ(dup_b, 5);
        EXPECT_EQ(bare, 0);  // no "=": an empty value
        EXPECT_STREQ(open, "unterminated");
    });
}

TEST(CfgFile, FailuresAndValuesTheFormatCannotHold) {
    auto r = vxtest::expect_in_child([] {
        start_log();
        SYS_SetErrorCallback(vxtest::record_error);
        const SYS_CFG_t none[] = {{nullptr, nullptr, 0, nullptr}};
        EXPECT_EQ(SYS_CfgLoad("missing.cfg", none), -1);
        EXPECT_EQ(SYS_GetError(), ERR_NO_HANDLER);
        EXPECT_EQ(heard(), "11 missing.cfg\n");
        EXPECT_EQ(SYS_CfgSave("nodir/x.cfg", none), -1);
        EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN);

        // A line of 2047 characters with its line feed is read back whole.
        char fine[] = "ok";
        std::string longest(2040, 'x');
        char *c = fine, *d = longest.data();
        const SYS_CFG_t rows[] = {{"c", &c, SYS_CFG_TYPE_TEXT, nullptr},
                                  {"d", &d, SYS_CFG_TYPE_TEXT, nullptr},
                                  {nullptr, nullptr, 0, nullptr}};
        ASSERT_EQ(SYS_CfgSave("v.cfg", rows), 0);
        EXPECT_EQ(vxtest::read_file("v.cfg"), "c = \"ok\"\nd = \"" + longest + "\"\n");
        d = nullptr;
        ASSERT_EQ(SYS_CfgLoad("v.cfg", rows), 0);
        EXPECT_EQ(d, longest);
        SYS_MEM_FREE(d);

        // A row that cannot be written as it is (a longer line would be read back as two; a
        // value holding the format's own marks) fails the whole save: the old file stays, and no
        // temporary file is left.
        struct Case {
            const char* name;
            std::string value;
            int32_t code;
        };
        const Case cases[] = {{"a", "say \"hi\"", ERR_INVALID_ARGUMENT},
                              {"b", "#1", ERR_INVALID_ARGUMENT},
                              {"n", "two\nlines", ERR_INVALID_ARGUMENT},
                              {"e", std::string(2041, 'y'), ERR_RANGE}};
        for (const Case& k : cases) {
            std::string value = k.value;
            char* text = value.data();
            const SYS_CFG_t bad[] = {{"c", &c, SYS_CFG_TYPE_TEXT, nullptr},
                                     {k.name, &text, SYS_CFG_TYPE_TEXT, nullptr},
                                     {"z", &c, SYS_CFG_TYPE_TEXT, nullptr},
                                     {nullptr, nullptr, 0, nullptr}};
            vxtest::write_file("kept.cfg", "old\n");
            EXPECT_EQ(SYS_CfgSave("kept.cfg", bad), -1) << k.name;
            EXPECT_EQ(SYS_GetError(), k.code) << k.name;
            EXPECT_EQ(vxtest::read_file("kept.cfg"), "old\n") << k.name;
        }
        EXPECT_EQ(vxtest::names_in("."), (std::vector<std::string>{"debug.log", "kept.cfg", "v.cfg"}));
        SYS_LogDone();
    });
    std::string lines = cfg_lines(r.file("debug.log"));
    for (const char* name : {"a", "b", "n"})
        EXPECT_NE(lines.find(std::string("[wrn][cfg][F:L:f()] kept.cfg not saved: the value of ") + name +
                             " holds '=', '\"', '#' or a line end\n"),
                  std::string::npos)
            << name << "\n"
            << lines;
    EXPECT_NE(
        lines.find("[wrn][cfg][F:L:f()] kept.cfg not saved: the line of e is longer than 2047 characters\n"),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("... saved 2 variable."), std::string::npos) << lines;
}

using vxtest::names_in;

// A configuration may have the longest name the folder allows: its temporary name is cut to
// fit, and a second save replaces the first.
TEST(CfgFile, TheLongestNameSaves) {
    vxtest::expect_in_child([] {
        const std::string name(255, 'n');
        int32_t on = 1;
        const SYS_CFG_t rows[] = {{"on", &on, SYS_CFG_TYPE_BOOL, nullptr}, {nullptr, nullptr, 0, nullptr}};
        ASSERT_EQ(SYS_CfgSave(name.c_str(), rows), 0);
        on = 0;
        ASSERT_EQ(SYS_CfgSave(name.c_str(), rows), 0);
        EXPECT_EQ(vxtest::read_file(name), "on = \"false\"\n");
        EXPECT_EQ(names_in("."), std::vector<std::string>{name});
    });
}

// While a save writes, its temporary file beside the configuration gives no access to anyone
// but its owner; the old file's mode (without set-user-ID and set-group-ID) or, for a new file,
// 0666 less the umask comes only once it is complete. The save is held at its log line, which
// goes to a full FIFO, while the temporary file is looked at.
TEST(CfgFile, TheTemporaryFileIsPrivateUntilComplete) {
    struct Case {
        int old_mode;  // -1: no file yet
        mode_t final_mode;
    };
    const Case cases[] = {{0600, 0600}, {0644, 0644}, {06755, 0755}, {-1, 0640}};
    for (const Case& c : cases) {
        vxtest::expect_in_child([&c] {
            // The log's copy on standard output goes to a full pipe, so the save waits in its
            // first log line, after the temporary file is made, until the watcher drains it.
            vxtest::start_log({"prog", "-v", "-c"});
            umask(027);
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
            int pipe = ends[0];
            fcntl(ends[1], F_SETFL, O_NONBLOCK);
            const std::string chunk(4096, '.');
            while (write(ends[1], chunk.data(), chunk.size()) > 0) {
            }
            fcntl(STDOUT_FILENO, F_SETFL, 0);  // the same open pipe: the log's writes wait
            close(ends[1]);
            fcntl(pipe, F_SETFL, O_NONBLOCK);
            if (c.old_mode >= 0) {
                vxtest::write_file("c.cfg", "old\n");
                ASSERT_EQ(chmod("c.cfg", static_cast<mode_t>(c.old_mode)), 0);
            }
            std::atomic<bool> done{false};
            std::string temp;
            mode_t seen = 0;
            std::thread watcher([&] {
                for (int i = 0; i < 120000 && temp.empty(); ++i) {
                    for (const std::string& name : names_in("."))
                        if (struct stat st{};
                            name.find(".tmp-") != std::string::npos && stat(name.c_str(), &st) == 0) {
                            seen = st.st_mode & 07777;
                            temp = name;
                        }
                    if (temp.empty()) usleep(1000);
                }
                char buffer[65536];
                while (!done.load()) {
                    while (read(pipe, buffer, sizeof buffer) > 0) {
                    }
                    usleep(1000);
                }
            });
            int32_t on = 1;
            const SYS_CFG_t rows[] = {{"on", &on, SYS_CFG_TYPE_BOOL, nullptr},
                                      {nullptr, nullptr, 0, nullptr}};
            int32_t result = SYS_CfgSave("c.cfg", rows);
            done = true;
            watcher.join();
            close(pipe);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(temp.rfind("c.cfg.tmp-", 0), 0u) << temp;
            EXPECT_EQ(seen, 0600u) << std::oct << seen;
            struct stat st {};
            ASSERT_EQ(stat("c.cfg", &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.final_mode) << std::oct << (st.st_mode & 07777);
            EXPECT_EQ(vxtest::read_file("c.cfg"), "on = \"true\"\n");
            EXPECT_EQ(names_in("."), (std::vector<std::string>{"c.cfg", "debug.log"}));
        });
    }
}

// A tiny file system of its own mounted on dir, in a mount namespace of the calling process;
// false where the system does not allow it.
bool mount_tiny_tmpfs(const std::string& dir) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tiny", dir.c_str(), "tmpfs", 0, "size=16k") == 0;
}

// Files may grow to 16 KiB at most; a write past that fails as on a full disk.
bool limit_file_size(const std::string&) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16384, 16384};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TEST(CfgFile, AFailedSaveKeepsTheOldFile) {
    struct Case {
        const char* what;
        bool (*make_full)(const std::string& dir);
        const char* why;
    };
    const Case cases[] = {
        {"tiny tmpfs", mount_tiny_tmpfs, "write failed: No space left on device"},
        {"file size limit", limit_file_size, "write failed: File too large"},
    };
    for (const Case& c : cases) {
        auto r = vxtest::run_child([&c] {
            mkdir("full", 0755);
            if (!c.make_full("full")) return 77;
            start_log();
            const std::string old = "keep = \"old\"\n";
            vxtest::write_file("full/c.cfg", old);
            std::string big(1000, 'v');
            char* text = big.data();
            std::vector<SYS_CFG_t> rows(40, SYS_CFG_t{"text", &text, SYS_CFG_TYPE_TEXT, nullptr});
            rows.push_back({nullptr, nullptr, 0, nullptr});
            EXPECT_EQ(SYS_CfgSave("full/c.cfg", rows.data()), -1);
            EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN);
            std::string kept = vxtest::read_file("full/c.cfg");
            EXPECT_TRUE(kept == old) << kept.size() << " bytes";
            EXPECT_EQ(names_in("full"), std::vector<std::string>{"c.cfg"});  // no temporary file left
            SYS_LogDone();
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        if (r.exit_code == 77) {
            std::printf("%s: not usable here\n", c.what);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(cfg_lines(r.file("debug.log")),
                  "[cfg][F:L:f()] save config file: full/c.cfg...\n"
                  "[wrn][cfg][F:L:f()] full/c.cfg not saved: " +
                      std::string(c.why) + "\n")
            << c.what;
    }

    // A FIFO or a folder is never replaced; a saved file keeps its permissions and a link keeps
    // its place; a name that a mounted directory serves is saved there.
    auto r = vxtest::expect_in_child([] {
        start_log();
        int32_t on = 1;
        const SYS_CFG_t rows[] = {{"on", &on, SYS_CFG_TYPE_BOOL, nullptr}, {nullptr, nullptr, 0, nullptr}};
        ASSERT_EQ(mkfifo("pipe.cfg", 0644), 0);
        ASSERT_EQ(mkdir("folder.cfg", 0755), 0);
        struct stat st {};
        for (const char* special : {"pipe.cfg", "folder.cfg"}) {
            EXPECT_EQ(SYS_CfgSave(special, rows), -1) << special;
            EXPECT_EQ(SYS_GetError(), ERR_WRITE_OPEN) << special;
        }
        EXPECT_EQ(stat("pipe.cfg", &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(stat("folder.cfg", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        rmdir("folder.cfg");
        unlink("pipe.cfg");

        vxtest::write_file("private.cfg", "old\n");
        chmod("private.cfg", 0600);
        symlink("private.cfg", "link.cfg");
        ASSERT_EQ(SYS_CfgSave("link.cfg", rows), 0);
        EXPECT_EQ(vxtest::read_file("private.cfg"), "on = \"true\"\n");
        ASSERT_EQ(lstat("link.cfg", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(stat("private.cfg", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        mkdir("data", 0755);
        vxtest::write_file("data/m.cfg", "old\n");
        ASSERT_EQ(SYS_FilePackOpen("data"), 0);
        ASSERT_EQ(SYS_CfgSave("m.cfg", rows), 0);
        EXPECT_EQ(vxtest::read_file("data/m.cfg"), "on = \"true\"\n");
        EXPECT_EQ(names_in("."), (std::vector<std::string>{"data", "debug.log", "link.cfg", "private.cfg"}));
        SYS_LogDone();
    });
    for (const char* special : {"pipe.cfg", "folder.cfg"})
        EXPECT_NE(
            cfg_lines(r.file("debug.log"))
                .find(std::string("[wrn][cfg][F:L:f()] ") + special + " not saved: not a regular file\n"),
            std::string::npos)
            << special;
}

}  // namespace
