#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/core_helpers.h"
#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

namespace {

using ToolRun = vxtest::CommandResult;

// The user a run drops to, or none.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    bool drop = false;
};

// Runs a shell command with its standard output (and what it sends there) collected, for at
// most timeout_s seconds: a run that hangs is killed with its whole process group and gives
// code -1 and "timed out" in its output. The child can drop to another user before the shell.
ToolRun run_limited(const std::string& command, RunAs as = {}, int timeout_s = 120) {
    ToolRun r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        if (as.drop && (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0)) _exit(126);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return r;
    }
    bool timed_out = !vxtest::read_for(out[0], r.out, timeout_s);
    close(out[0]);
    if (timed_out) kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = timed_out ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (timed_out) r.out += "timed out";
    return r;
}

// Runs vmpk with the given arguments; standard error joins standard output unless it is dropped.
ToolRun vmpk(const std::string& args, bool with_errors = true) {
    return run_limited(std::string(VMPK_PATH) + " " + args + (with_errors ? " 2>&1" : " 2>/dev/null"));
}

TEST(Vmpk, TheRunnerEndsARunThatHangs) {
    auto start = std::chrono::steady_clock::now();
    ToolRun r = run_limited("sleep 30", {}, 1);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Vmpk, BuildThenList) {
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/sub").c_str(), 0755), 0);
    vxtest::write_file(dir + "/data/a.txt", "hello\n");
    vxtest::write_file(dir + "/data/sub/z.bin", std::string(5000, '\0'));
    vxtest::write_file(dir + "/data/empty", "");
    ToolRun built = vmpk("build '" + dir + "/data' '" + dir + "/out.dat'");
    ASSERT_EQ(built.code, 0) << built.out;
    ToolRun listed = vmpk("list '" + dir + "/out.dat'");
    ASSERT_EQ(listed.code, 0) << listed.out;
    std::string z_stored = listed.out.substr(listed.out.rfind('\n', listed.out.size() - 2) + 12, 10);
    EXPECT_EQ(listed.out,
              "         6          6 raw a.txt\n"
              "         0          0 raw empty\n"
              "      5000 " +
                  z_stored + " z   sub/z.bin\n");
}

TEST(Vmpk, FailuresAndUsage) {
    std::string dir = vxtest::temp_dir();
    vxtest::write_file(dir + "/plain.txt", "not a pack at all");
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    vxtest::write_file(dir + "/data/a.txt", "a");
    ASSERT_EQ(mkfifo((dir + "/fifo.dat").c_str(), 0600), 0);  // read at once, never waited on
    struct Case {
        std::string args;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {"", 2, "usage: vmpk build"},
        {"list", 2, "usage:"},
        {"pack a b", 2, "usage:"},
        {"extract '" + dir + "/plain.txt'", 2, "vmpk extract <pack> <dir>"},
        {"list '" + dir + "/plain.txt'", 1, "no VMPK header"},
        {"list '" + dir + "/missing.dat'", 1, dir + "/missing.dat: cannot read: No such file or directory"},
        {"extract '" + dir + "/missing.dat' x", 1,
         dir + "/missing.dat: cannot read: No such file or directory"},
        {"list '" + dir + "/fifo.dat'", 1, dir + "/fifo.dat: cannot read: not a regular file"},
        {"extract '" + dir + "/fifo.dat' x", 1, dir + "/fifo.dat: cannot read: not a regular file"},
        {"list '" + dir + "/data'", 1, dir + "/data: cannot read: not a regular file"},
        {"build '" + dir + "/missing' '" + dir + "/o.dat'", 1,
         dir + "/missing: cannot read the folder: No such file or directory"},
        {"build '" + dir + "/empty' '" + dir + "/o.dat'", 1, dir + "/empty: no files to pack"},
        // An output that cannot be written names the system's reason.
        {"build '" + dir + "/data' '" + dir + "/no/o.dat'", 1, ": No such file or directory"},
    };
    for (const auto& c : cases) {
        ToolRun r = vmpk(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
    EXPECT_FALSE(vxtest::read_file(dir + "/o.dat").size());
}

TEST(Vmpk, HelpGoesToStandardOutput) {
    for (const char* args : {"--help", "-h"}) {
        ToolRun r = vmpk(args, false);
        EXPECT_EQ(r.code, 0) << args;
        EXPECT_EQ(r.out.rfind("usage: vmpk build <dir> <out.dat>", 0), 0u) << args << ": " << r.out;
        EXPECT_NE(r.out.find("vmpk extract <pack> <dir>"), std::string::npos);
    }
}

// Extract, change nothing, build again: the same entries, byte for byte (the writer is
// deterministic, so the whole pack is the same), and the files are the originals.
TEST(Vmpk, ExtractThenBuildGivesTheSamePack) {
    std::string dir = vxtest::temp_dir();
    const std::pair<std::string, std::string> files[] = {
        {"cfg.xml", "<window/>\n"},
        {"empty", ""},
        {"sub/deeper/z.bin", std::string(5000, '\0')},
        {"sub/noise.raw", vxtest::noise(3000)},
    };
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/sub/deeper").c_str(), 0755), 0);
    for (const auto& [name, data] : files) vxtest::write_file(dir + "/data/" + name, data);
    ASSERT_EQ(vmpk("build '" + dir + "/data' '" + dir + "/one.dat'").code, 0);
    ToolRun extracted = vmpk("extract '" + dir + "/one.dat' '" + dir + "/out'");
    ASSERT_EQ(extracted.code, 0) << extracted.out;
    EXPECT_EQ(extracted.out, "");
    for (const auto& [name, data] : files) EXPECT_EQ(vxtest::read_file(dir + "/out/" + name), data) << name;
    ASSERT_EQ(vmpk("build '" + dir + "/out' '" + dir + "/two.dat'").code, 0);
    EXPECT_EQ(vmpk("list '" + dir + "/two.dat'").out, vmpk("list '" + dir + "/one.dat'").out);
    EXPECT_EQ(vxtest::read_file(dir + "/two.dat"), vxtest::read_file(dir + "/one.dat"));

    // A second extraction replaces the files in place.
    vxtest::write_file(dir + "/out/cfg.xml", "changed");
    ASSERT_EQ(vmpk("extract '" + dir + "/one.dat' '" + dir + "/out'").code, 0);
    EXPECT_EQ(vxtest::read_file(dir + "/out/cfg.xml"), "<window/>\n");
}

// A pack of the given entries, each stored raw.
std::string pack_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string data, catalog;
    for (const auto& [name, bytes] : entries) {
        catalog += vxtest::pack_record(static_cast<uint32_t>(bytes.size()),
                                       static_cast<uint32_t>(12 + data.size()), 0, name);
        data += bytes;
    }
    return "VMPK" + vxtest::u32(static_cast<uint32_t>(entries.size())) +
           vxtest::u32(static_cast<uint32_t>(12 + data.size())) + data + vxtest::z_block(catalog);
}

// Names that would lead out of the folder are refused before anything is written, and a link
// inside the folder is not followed.
TEST(Vmpk, ExtractRefusesNamesThatLeaveTheFolder) {
    std::string dir = vxtest::temp_dir();
    struct Case {
        std::string name;
        const char* says;
    };
    const Case cases[] = {
        {"../evil.txt", "refused: a name with a \"..\" part"},
        {"sub/../../evil.txt", "refused: a name with a \"..\" part"},
        {dir + "/evil.txt", "refused: an absolute name"},
        {"sub//evil.txt", "refused: a name with an empty or \".\" part"},
    };
    for (const auto& c : cases) {
        vxtest::write_file(dir + "/bad.dat", pack_of({{"fine.txt", "fine"}, {c.name, "evil"}}));
        ToolRun r = vmpk("extract '" + dir + "/bad.dat' '" + dir + "/out'");
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.out.find("\"" + c.name + "\" " + c.says), std::string::npos) << c.name << ": " << r.out;
        EXPECT_FALSE(vxtest::read_file(dir + "/evil.txt").size()) << c.name;
        EXPECT_FALSE(vxtest::read_file(dir + "/out/fine.txt").size()) << c.name;  // nothing written
    }

    std::string elsewhere = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/linked").c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/linked/sub").c_str()), 0);
    vxtest::write_file(dir + "/link.dat", pack_of({{"sub/evil.txt", "evil"}}));
    ToolRun r = vmpk("extract '" + dir + "/link.dat' '" + dir + "/linked'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(dir + "/linked/sub: a link, which extract does not follow"), std::string::npos)
        << r.out;
    EXPECT_FALSE(vxtest::read_file(elsewhere + "/evil.txt").size());
}

// A pack in which one name is a file and also a folder of another name is refused by that fault,
// in either order and at any depth, before anything is written: the old tree stays whole.
TEST(Vmpk, ExtractRefusesANameThatIsAlsoAFolder) {
    std::string dir = vxtest::temp_dir();
    vxtest::write_file(dir + "/old.dat", pack_of({{"keep.txt", "old"}, {"x/keep.txt", "old x"}}));
    ASSERT_EQ(vmpk("extract '" + dir + "/old.dat' '" + dir + "/out'").code, 0);
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        const char* file;    // the name refused; null: the pack extracts
        const char* folder;  // the name it is a folder of
    } cases[] = {
        {{{"a", "file"}, {"a/b", "below"}}, "a", "a/b"},
        {{{"a/b", "below"}, {"a", "file"}}, "a", "a/b"},
        {{{"x/a/b/c", "deep"}, {"keep.txt", "new"}, {"x/a", "file"}}, "x/a", "x/a/b/c"},
        {{{"a", "file"}, {"a-b/c", "beside"}, {"a.b", "beside"}, {"a/b", "below"}}, "a", "a/b"},
        {{{"a", "file"}, {"a-b/c", "beside"}, {"ab", "beside"}}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::string what = c.file ? c.file : "no name below another";
        vxtest::write_file(dir + "/new.dat", pack_of(c.entries));
        ToolRun r = vmpk("extract '" + dir + "/new.dat' '" + dir + "/out'");
        if (!c.file) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(vxtest::read_file(dir + "/out/a-b/c"), "beside");
            continue;
        }
        EXPECT_EQ(r.code, 1) << what;
        EXPECT_EQ(r.out, "vmpk: " + dir + "/new.dat: entry \"" + c.file +
                             "\" refused: a name that is also the folder of \"" + c.folder + "\"\n")
            << what;
        EXPECT_EQ(vxtest::names_in(dir + "/out"), (std::vector<std::string>{"keep.txt", "x"})) << what;
        EXPECT_EQ(vxtest::names_in(dir + "/out/x"), std::vector<std::string>{"keep.txt"}) << what;
        EXPECT_EQ(vxtest::read_file(dir + "/out/keep.txt"), "old") << what;
    }
}

// A name of 250 bytes, the longest that leaves no room for a temporary suffix, packs and
// extracts, as the pack's own name and as an entry's, and no temporary file stays behind.
TEST(Vmpk, LongestNamesRoundTrip) {
    std::string dir = vxtest::temp_dir();
    const std::string longest(250, 'n');
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/data/" + longest).c_str(), 0755), 0);
    vxtest::write_file(dir + "/data/" + longest + "/" + longest, "deep");
    vxtest::write_file(dir + "/data/" + longest + "x", "top");
    std::string pack = dir + "/" + longest;
    ToolRun built = vmpk("build '" + dir + "/data' '" + pack + "'");
    ASSERT_EQ(built.code, 0) << built.out;
    ToolRun extracted = vmpk("extract '" + pack + "' '" + dir + "/out'");
    ASSERT_EQ(extracted.code, 0) << extracted.out;
    EXPECT_EQ(vxtest::read_file(dir + "/out/" + longest + "/" + longest), "deep");
    EXPECT_EQ(vxtest::read_file(dir + "/out/" + longest + "x"), "top");
    EXPECT_EQ(vxtest::names_in(dir), (std::vector<std::string>{"data", longest, "out"}));
    EXPECT_EQ(vxtest::names_in(dir + "/out/" + longest), std::vector<std::string>{longest});
    // Extracting again replaces the files through temporary names of the same length.
    ToolRun again = vmpk("extract '" + pack + "' '" + dir + "/out'");
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(vxtest::names_in(dir + "/out"), (std::vector<std::string>{longest, longest + "x"}));
}

// A pack that holds a name twice is refused before anything is written (the program would
// read the first, a folder can hold one); names are shown with their control characters
// escaped, in the refusal and in the listing, so a pack cannot drive the terminal.
TEST(Vmpk, DuplicateNamesAreRefusedAndNamesAreShownEscaped) {
    std::string dir = vxtest::temp_dir();
    const std::string evil = "evil\x1b]2;owned\x07\x9b\xc2\x9b.txt";
    const std::string shown = "evil\\x1b]2;owned\\x07\\x9b\\xc2\\x9b.txt";
    vxtest::write_file(dir + "/twice.dat",
                       pack_of({{"first.txt", "1"}, {evil, "a"}, {"é.txt", "b"}, {evil, "c"}}));
    ToolRun r = vmpk("extract '" + dir + "/twice.dat' '" + dir + "/out'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "vmpk: " + dir + "/twice.dat: entry \"" + shown + "\" refused: a name given twice\n");
    EXPECT_NE(access((dir + "/out/first.txt").c_str(), F_OK), 0);
    ToolRun listed = vmpk("list '" + dir + "/twice.dat'");
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out,
              "         1          1 raw first.txt\n"
              "         1          1 raw " +
                  shown +
                  "\n"
                  "         1          1 raw é.txt\n"
                  "         1          1 raw " +
                  shown + "\n");
}

// Starts vmpk with the arguments, standard error to a file; the child may limit the size of
// the files it writes. The pid, or -1.
pid_t start_vmpk(const std::vector<std::string>& args, const std::string& errors,
                 rlim_t file_limit = RLIM_INFINITY) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) std::signal(s, SIG_DFL);
    rlimit limit{file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<char*> argv{const_cast<char*>(VMPK_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VMPK_PATH, argv.data());
    _exit(127);
}

// A build or an extraction stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT, or failing at the file
// size limit with SIGXFSZ at its default, leaves no temporary file, and says why it stopped.
TEST(Vmpk, StoppedRunsLeaveNoTemporaryFile) {
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    for (int i = 0; i < 4; ++i)
        vxtest::write_file(dir + "/data/" + std::to_string(i), vxtest::noise(4 << 20, i));
    ASSERT_EQ(vmpk("build '" + dir + "/data' '" + dir + "/whole.dat'").code, 0);
    struct Case {
        const char* what;
        int signal;
        bool build;
    };
    const Case cases[] = {{"build, SIGTERM", SIGTERM, true},    {"build, SIGINT", SIGINT, true},
                          {"build, SIGHUP", SIGHUP, true},      {"build, SIGQUIT", SIGQUIT, true},
                          {"extract, SIGQUIT", SIGQUIT, false}, {"build, SIGXFSZ", SIGXFSZ, true},
                          {"extract, SIGXFSZ", SIGXFSZ, false}};
    for (const Case& c : cases) {
        std::string out = dir + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        std::vector<std::string> args = c.build
                                            ? std::vector<std::string>{"build", dir + "/data", out + "/p.dat"}
                                            : std::vector<std::string>{"extract", dir + "/whole.dat", out};
        bool limited = c.signal == SIGXFSZ;
        pid_t pid = start_vmpk(args, dir + "/errors.txt", limited ? 1 << 20 : RLIM_INFINITY);
        ASSERT_GT(pid, 0);
        bool seen = limited;
        for (int i = 0; i < 240000 && !seen; ++i) {  // the temporary file appears once the writing starts
            for (const std::string& name : vxtest::names_in(out))
                seen = seen || name.find(".tmp-") != std::string::npos;
            if (!seen) usleep(500);
        }
        if (!limited) kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(seen) << c.what;
        // At the limit the write fails with its reason: SIGXFSZ is ignored, as the show ignores it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (limited ? 1 : 128 + c.signal))
            << c.what << " " << status;
        EXPECT_EQ(vxtest::names_in(out), std::vector<std::string>{}) << c.what;
        std::string says =
            limited ? std::strerror(EFBIG) : std::string("vmpk: stopped by SIG") + sigabbrev_np(c.signal);
        EXPECT_NE(vxtest::read_file(dir + "/errors.txt").find(says), std::string::npos)
            << c.what << ": " << vxtest::read_file(dir + "/errors.txt");
        ASSERT_EQ(rmdir(out.c_str()), 0) << c.what;
    }
}

TEST(Vmpk, BuildSaysWhichFilesItSkipped) {
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    vxtest::write_file(dir + "/data/a.txt", "hello\n");
    vxtest::write_file(dir + "/secret.txt", "outside\n");
    ASSERT_EQ(symlink("../secret.txt", (dir + "/data/out.txt").c_str()), 0);
    ToolRun built = vmpk("build '" + dir + "/data' '" + dir + "/out.dat'");
    EXPECT_EQ(built.code, 0);
    EXPECT_EQ(built.out, "vmpk: skipped out.txt: link out of the folder\n");
    ToolRun listed = vmpk("list '" + dir + "/out.dat'");
    EXPECT_EQ(listed.out, "         6          6 raw a.txt\n");
}

// Makes the folders of a relative path one inside the other through descriptors, so the whole
// path may be longer than the system takes in one call; the descriptor of the last one.
int make_folders(int at, const std::vector<std::string>& parts) {
    int fd = dup(at);
    for (const std::string& part : parts) {
        mkdirat(fd, part.c_str(), 0755);
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

void write_at(int folder, const std::string& name, const std::string& data) {
    int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
}

// Every fault the walk meets fails the build with the name and the reason, writes nothing and
// keeps the pack that was there: a name longer than the format holds. A path longer than the
// system takes in one call is no fault: the walk goes folder by folder, so every file is packed.
TEST(Vmpk, BuildFailsOnEveryWalkFaultAndPacksDeepFolders) {
    std::string dir = vxtest::temp_dir();
    const std::string part(250, 'd');
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    // 20 folders of 250 bytes: about 5000 bytes of path, more than PATH_MAX.
    int deep = make_folders(top, std::vector<std::string>(21, part));
    ASSERT_GE(deep, 0);
    write_at(deep, "deep.txt", "deep");
    close(deep);
    int shallow = make_folders(top, {part, "a"});
    write_at(shallow, "a.txt", "a");
    close(shallow);
    ToolRun built = vmpk("build '" + dir + "/" + part + "' '" + dir + "/deep.dat'");
    EXPECT_EQ(built.code, 0) << built.out;
    EXPECT_EQ(built.out, "");
    ToolRun listed = vmpk("list '" + dir + "/deep.dat'");
    std::string deep_name;
    for (int i = 0; i < 20; ++i) deep_name += part + "/";
    EXPECT_EQ(listed.out,
              "         1          1 raw a/a.txt\n"
              "         4          4 raw " +
                  deep_name + "deep.txt\n");

    // 263 folders of 250 bytes: names longer than 65535 bytes.
    vxtest::write_file(dir + "/long.dat", "the old pack");
    int longest = make_folders(top, std::vector<std::string>(263, "l" + part));
    ASSERT_GE(longest, 0);
    write_at(longest, "x", "x");
    close(longest);
    close(top);
    ToolRun refused = vmpk("build '" + dir + "/l" + part + "' '" + dir + "/long.dat'");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find(": name longer than 65535 bytes\n"), std::string::npos)
        << refused.out.substr(0, 300);
    EXPECT_EQ(refused.out.rfind("vmpk: l" + part.substr(0, 99), 0), 0u) << refused.out.substr(0, 300);
    EXPECT_EQ(vxtest::read_file(dir + "/long.dat"), "the old pack");
    EXPECT_EQ(vxtest::names_in(dir), (std::vector<std::string>{part, "deep.dat", "l" + part, "long.dat"}));
}

// Links whose target's real path is longer than PATH_MAX (a short link into a folder near the
// limit, then one more hop): one to a file inside the folder packed is packed with the file's
// bytes, one out of the folder through such a path is skipped; the pack extracts into a folder
// whose own real path is past the limit, reached through a short link, with the bytes of the
// disk.
TEST(Vmpk, LinksPastThePathLimitArePackedWhenInsideAndExtractThere) {
    std::string dir = vxtest::temp_dir();
    auto parts = [](char letter, int levels) {
        std::vector<std::string> made;
        for (int i = 0; i < levels; ++i) made.push_back(std::string(197, letter) + std::to_string(100 + i));
        return made;
    };
    auto joined = [](const std::vector<std::string>& p) {
        std::string path;
        for (const std::string& s : p) path += (path.empty() ? "" : "/") + s;
        return path;
    };
    int top = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    ASSERT_EQ(mkdirat(top, "data", 0755), 0);
    int data = openat(top, "data", O_RDONLY | O_DIRECTORY);
    const std::vector<std::string> in = parts('d', 18), out = parts('o', 18), hop = parts('p', 3);
    // data/<in>/<hop>/x.txt and outside/<out>/<hop>/y.txt, each reached from "<in>" or "<out>" by
    // the short link "on".
    int deep = make_folders(data, in);
    int inner = make_folders(deep, hop);
    write_at(inner, "x.txt", "inside x");
    ASSERT_EQ(symlinkat(joined(hop).c_str(), deep, "on"), 0);
    int far_top = make_folders(top, {"outside"});
    int far = make_folders(far_top, out);
    int far_end = make_folders(far, hop);
    write_at(far_end, "y.txt", "outside y");
    ASSERT_EQ(symlinkat(joined(hop).c_str(), far, "on"), 0);
    ASSERT_EQ(symlinkat((joined(in) + "/on/x.txt").c_str(), data, "in.txt"), 0);
    ASSERT_EQ(symlinkat(("../outside/" + joined(out) + "/on/y.txt").c_str(), data, "out.txt"), 0);
    for (int fd : {data, deep, inner, far_top, far, far_end}) close(fd);

    ToolRun built = vmpk("build '" + dir + "/data' '" + dir + "/p.dat'");
    EXPECT_EQ(built.code, 0) << built.out;
    EXPECT_EQ(built.out, "vmpk: skipped " + joined(in) +
                             "/on: link to a folder, not followed\n"
                             "vmpk: skipped out.txt: link out of the folder\n");
    ToolRun listed = vmpk("list '" + dir + "/p.dat'");
    const std::string deep_x = joined(in) + "/" + joined(hop) + "/x.txt";
    EXPECT_EQ(listed.out, "         8          8 raw " + deep_x + "\n         8          8 raw in.txt\n");

    // The extraction's folder: 20 levels through the short link "ext", one more made by vmpk.
    const std::vector<std::string> to = parts('e', 20);
    close(make_folders(top, to));
    ASSERT_EQ(symlinkat(joined(to).c_str(), top, "ext"), 0);
    const std::string last = std::string(200, 'f');
    ToolRun extracted = vmpk("extract '" + dir + "/p.dat' '" + dir + "/ext/" + last + "'");
    EXPECT_EQ(extracted.code, 0) << extracted.out;
    std::vector<std::string> down = to;
    down.push_back(last);
    int into = make_folders(top, down);
    ASSERT_GE(into, 0);
    auto read_at = [](int folder, const std::string& name) {
        int fd = openat(folder, name.c_str(), O_RDONLY);
        std::string text(64, '\0');
        ssize_t n = fd >= 0 ? read(fd, text.data(), text.size()) : -1;
        if (fd >= 0) close(fd);
        text.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return text;
    };
    EXPECT_EQ(read_at(into, "in.txt"), "inside x");
    int copy = make_folders(into, in);
    int copy_end = copy >= 0 ? make_folders(copy, hop) : -1;
    EXPECT_EQ(read_at(copy_end, "x.txt"), "inside x");
    EXPECT_EQ(vxtest::names_in("/proc/self/fd/" + std::to_string(into)),
              (std::vector<std::string>{in[0], "in.txt"}));
    for (int fd : {into, copy, copy_end, top}) close(fd);
}

// A tree far deeper than the call stack allows (run with a stack of 256 KB, so a walk that took
// a frame of more than 44 bytes per level would end by a signal), with names more than twice as
// long as PATH_MAX and more levels than the usual limit of open files, packed with a limit of open
// files at its depth and with the usual one: it is packed whole, extracts whole and packs again
// to the same bytes, and the test's own removal takes it away. With a limit too low for any
// walk, the build fails cleanly: exit 1, one line naming the folder and the reason, the old pack
// kept. An extraction records the path of every folder it makes, so its work grows with the
// square of the depth: the depth is no more than these proofs need.
TEST(Vmpk, TreesOfAnyDepthPackWholeOrFailNamingTheFolder) {
    constexpr int kLevels = 6000;
    static_assert(2 * kLevels > 2 * PATH_MAX && kLevels > 1024 && 256 * 1024 / kLevels < 45);
    rlimit open_files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &open_files), 0);
    std::string dir = vxtest::deep_tree_dir();
    std::string data = dir + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    ASSERT_TRUE(vxtest::make_deep_tree(data, kLevels, {0, 1, kLevels / 2, kLevels}));
    std::vector<std::string> names;
    for (int level : {0, 1, kLevels / 2, kLevels}) names.push_back(vxtest::deep_name(level));
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) {
        // f<level>.txt holds the level's digits.
        std::string size = std::to_string(name.size() - name.rfind('/') - 1 - std::strlen("f.txt"));
        if (name.find('/') == std::string::npos) size = "1";
        std::string column = std::string(10 - size.size(), ' ') + size;
        listing += column + " " + column + " raw " + name + "\n";
    }
    struct Case {
        const char* what;
        int open_files;  // the limit of open files for the runs
        bool whole;
    };
    const Case cases[] = {
        {"a limit as high as the depth", kLevels, true},
        {"the usual limit", 1024, true},
        {"a limit too low for any walk", 20, false},
    };
    // A row whose limit is above the hard limit is left out: only a privileged process may raise it.
    bool skipped = false;
    for (const Case& c : cases) {
        if (open_files.rlim_max < static_cast<rlim_t>(c.open_files)) {
            skipped = true;
            continue;
        }
        std::string pack = dir + "/p.dat";
        vxtest::write_file(pack, "the old pack");
        std::string limits =
            "ulimit -s 256 && ulimit -n " + std::to_string(c.open_files) + " && " + VMPK_PATH;
        ToolRun r = run_limited(limits + " build '" + data + "' '" + pack + "' 2>&1", {}, 120);
        if (!c.whole) {
            EXPECT_EQ(r.code, 1) << c.what << ": " << r.out.substr(0, 300);
            EXPECT_EQ(r.out.rfind("vmpk: d/d/", 0), 0u) << c.what << ": " << r.out.substr(0, 300);
            std::string reason = std::string(": ") + std::strerror(EMFILE) + "\n";
            EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), reason.size())), reason)
                << c.what << ": " << r.out.substr(0, 300);
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.what;
            EXPECT_EQ(vxtest::read_file(pack), "the old pack") << c.what;
            continue;
        }
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.out.substr(0, 300);
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(vmpk("list '" + pack + "'").out, listing) << c.what;
        std::string back = dir + "/back", again = dir + "/again.dat";
        ToolRun extracted = run_limited(limits + " extract '" + pack + "' '" + back + "' 2>&1", {}, 120);
        EXPECT_EQ(extracted.code, 0) << c.what << ": " << extracted.out.substr(0, 300);
        ToolRun built = run_limited(limits + " build '" + back + "' '" + again + "' 2>&1", {}, 120);
        EXPECT_EQ(built.code, 0) << c.what << ": " << built.out.substr(0, 300);
        EXPECT_EQ(vxtest::read_file(again), vxtest::read_file(pack)) << c.what;
        EXPECT_TRUE(vxtest::remove_tree(back)) << c.what;
        unlink(again.c_str());
    }
    EXPECT_TRUE(vxtest::remove_tree(dir));
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
    if (skipped) GTEST_SKIP() << "a row needs a hard limit of open files of " << kLevels;
}

// As a user who cannot read part of the folder, the build fails: exit 1, the folder or file
// named with the system's reason, nothing written and the old pack kept. The case runs as the
// unprivileged user nobody, so the tests must run as the superuser to drop to it.
TEST(Vmpk, UnreadableFoldersAndFilesFailTheBuildForAnUnprivilegedUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to run the build as the user nobody";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    RunAs as{nobody->pw_uid, nobody->pw_gid, true};
    // vmpk is copied where that user can reach it.
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string tool = dir + "/vmpk";
    vxtest::write_file(tool, vxtest::read_file(VMPK_PATH));
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    struct Case {
        const char* what;
        const char* locked;  // made below data/ and given the mode
        mode_t mode;
        std::string says;
    };
    const Case cases[] = {
        {"a folder it cannot open", "sub", 0700, "sub: cannot open: Permission denied"},
        {"a folder it can enter but not list", "sub", 0711, "sub: cannot open: Permission denied"},
        {"a folder it can list but not enter", "sub", 0744, "sub/"},
        {"a file it cannot read", "sub/b.txt", 0600, "sub/b.txt: cannot open: Permission denied"},
        {"the folder itself", "", 0700, "data: cannot read the folder: Permission denied"},
    };
    for (const Case& c : cases) {
        std::string data = dir + "/data";
        std::filesystem::remove_all(data);
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((data + "/sub").c_str(), 0755), 0);
        vxtest::write_file(data + "/a.txt", "a");
        vxtest::write_file(data + "/sub/b.txt", "b");
        vxtest::write_file(data + "/z.txt", "z");
        std::string out = dir + "/out";
        std::filesystem::remove_all(out);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(chown(out.c_str(), as.uid, as.gid), 0);
        vxtest::write_file(out + "/p.dat", "the old pack");
        ASSERT_EQ(chown((out + "/p.dat").c_str(), as.uid, as.gid), 0);
        ASSERT_EQ(chmod((data + "/" + c.locked).c_str(), c.mode), 0) << c.what;
        ToolRun r = run_limited(tool + " build '" + data + "' '" + out + "/p.dat' 2>&1", as);
        EXPECT_EQ(r.code, 1) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.rfind("vmpk: ", 0), 0u) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(std::strerror(EACCES)), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(vxtest::read_file(out + "/p.dat"), "the old pack") << c.what;
        EXPECT_EQ(vxtest::names_in(out), std::vector<std::string>{"p.dat"}) << c.what;
        chmod((data + "/" + c.locked).c_str(), 0755);
    }
    // The same folder, all readable, packs whole as that user.
    ToolRun r = run_limited(tool + " build '" + dir + "/data' '" + dir + "/out/p.dat' 2>&1", as);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(vmpk("list '" + dir + "/out/p.dat'").out,
              "         1          1 raw a.txt\n"
              "         1          1 raw sub/b.txt\n"
              "         1          1 raw z.txt\n");
}

// A catalog or an entry whose block's stream ends before its announced size is refused by
// extract with the unpacker's code, and that entry is not written padded with zeros.
TEST(Vmpk, ExtractRefusesBlocksShortOfTheirSize) {
    std::string dir = vxtest::temp_dir();
    const std::string entry = vxtest::noise(3000) + std::string(3000, 'e');
    auto records = [](size_t z_len) {
        return vxtest::pack_record(static_cast<uint32_t>(z_len), 12, 1, "z.bin");
    };
    auto pack = [](const std::string& data, const std::string& catalog) {
        return "VMPK" + vxtest::u32(1) + vxtest::u32(12 + static_cast<uint32_t>(data.size())) + data +
               catalog;
    };
    const std::string good_z = vxtest::z_block(entry);
    struct Case {
        std::string what, pack, says;
    };
    std::vector<Case> cases;
    for (const auto& s : vxtest::short_z_blocks(records(good_z.size())))
        cases.push_back(
            {std::string("catalog, ") + s.what, pack(good_z, s.block), "catalog does not unpack (code 8)"});
    for (const auto& s : vxtest::short_z_blocks(entry))
        cases.push_back({std::string("entry, ") + s.what,
                         pack(s.block, vxtest::z_block(records(s.block.size()))),
                         "\"z.bin\" does not unpack (code 8)"});
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir + "/out");
        vxtest::write_file(dir + "/short.dat", c.pack);
        ToolRun r = vmpk("extract '" + dir + "/short.dat' '" + dir + "/out'");
        EXPECT_EQ(r.code, 1) << c.what << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir + "/out/z.bin")) << c.what;
    }
    vxtest::write_file(dir + "/whole.dat", pack(good_z, vxtest::z_block(records(good_z.size()))));
    ToolRun r = vmpk("extract '" + dir + "/whole.dat' '" + dir + "/out'");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(vxtest::read_file(dir + "/out/z.bin"), entry);
}

// Every file and folder below dir with its bytes ("/" for a folder), by path.
std::map<std::string, std::string> tree_of(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string path = e.path().string().substr(dir.size());
        tree[path] = e.is_directory() ? "/" : vxtest::read_file(e.path().string());
    }
    return tree;
}

struct PackEntry {
    std::string name, data;
    bool z;
};

// A pack of the entries in their order; an entry stored as z holds data as its block already.
std::string pack_of(const std::vector<PackEntry>& entries) {
    std::string data, catalog;
    for (const auto& e : entries) {
        catalog += vxtest::pack_record(static_cast<uint32_t>(e.data.size()),
                                       12 + static_cast<uint32_t>(data.size()), e.z ? 1 : 0, e.name);
        data += e.data;
    }
    return "VMPK" + vxtest::u32(static_cast<uint32_t>(entries.size())) +
           vxtest::u32(12 + static_cast<uint32_t>(data.size())) + data + vxtest::z_block(catalog);
}

// Starts vmpk with standard error to a file, a file size limit, SIGXFSZ ignored or not, and a
// limit of open files.
pid_t start_vmpk_with(const std::vector<std::string>& args, const std::string& errors, rlim_t file_limit,
                      bool ignore_xfsz, rlim_t open_files = RLIM_INFINITY) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) std::signal(s, SIG_DFL);
    if (ignore_xfsz) std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{file_limit, file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    if (open_files != RLIM_INFINITY) {
        rlimit files{open_files, open_files};
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<char*> argv{const_cast<char*>(VMPK_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VMPK_PATH, argv.data());
    _exit(127);
}

// The temporary files below dir.
int temporaries_in(const std::string& dir) {
    int n = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename().string().find(".tmp-") != std::string::npos) ++n;
    return n;
}

// An extraction over an earlier one that fails part-way, by its own fault, the disk's, the file
// size limit or a stop signal, leaves the earlier tree exactly as it was: every old file
// byte-identical, no file or folder that was not there, no temporary file; and it says why.
TEST(Vmpk, ExtractThatFailsPartWayLeavesTheOldTree) {
    const size_t kBig = 256 << 10;
    // The old tree: a mesh's files, an image pair, a file at the top.
    std::vector<PackEntry> old_entries = {{"mesh/ship.vtx", vxtest::noise(kBig, 1), false},
                                          {"mesh/ship.idx", vxtest::noise(kBig, 2), false},
                                          {"img/sky.jpg", vxtest::noise(kBig, 3), false},
                                          {"img/sky_a.jpg", vxtest::noise(kBig, 4), false},
                                          {"top.txt", "old top", false}};
    // The new pack: the same names with other bytes, a new file in a new folder, then the last
    // entries where a row plants its fault.
    auto new_entries = [&](const std::string& last_name, const std::string& last_data, bool last_z) {
        return std::vector<PackEntry>{{"mesh/ship.vtx", vxtest::noise(kBig, 11), false},
                                      {"mesh/ship.idx", vxtest::noise(kBig, 12), true},
                                      {"fresh/deep/new.bin", vxtest::noise(kBig, 13), false},
                                      {"img/sky.jpg", vxtest::noise(kBig, 14), false},
                                      {"img/sky_a.jpg", vxtest::noise(kBig, 15), false},
                                      {"top.txt", "new top", false},
                                      {last_name, last_data, last_z}};
    };
    auto built = [&](std::vector<PackEntry> entries) {
        for (auto& e : entries)
            if (e.z && e.name != "late/short.bin") e.data = vxtest::z_block(e.data);
        return pack_of(entries);
    };
    const std::string big = vxtest::noise(4 << 20, 20);
    struct Case {
        std::string what;
        std::string pack;
        bool tmpfs = false;  // the old tree on a tmpfs too small for the new one
        rlim_t file_limit = RLIM_INFINITY;
        bool ignore_xfsz = false;
        int stop = 0;  // a signal sent once two temporary files are under way
        bool folder_at_last = false;
        int code;
        std::string says;
    };
    std::vector<Case> cases;
    for (const auto& s : vxtest::short_z_blocks(vxtest::noise(kBig, 16)))
        cases.push_back({std::string("a later entry's block ") + s.what,
                         built(new_entries("late/short.bin", s.block, true)), false, RLIM_INFINITY, false, 0,
                         false, 1, "entry \"late/short.bin\" does not unpack (code 8)"});
    cases.push_back({"a full disk", built(new_entries("late/big.bin", big, false)), true, RLIM_INFINITY,
                     false, 0, false, 1, "cannot write: write failed: No space left on device"});
    cases.push_back({"the size limit, SIGXFSZ at its default", built(new_entries("late/big.bin", big, false)),
                     false, 1 << 20, false, 0, false, 1,
                     "late/big.bin: cannot write: write failed: File too large"});
    cases.push_back({"the size limit, SIGXFSZ ignored", built(new_entries("late/big.bin", big, false)), false,
                     1 << 20, true, 0, false, 1, "late/big.bin: cannot write: write failed: File too large"});
    cases.push_back({"a folder at a later entry's name", built(new_entries("late/dir", "x", false)), false,
                     RLIM_INFINITY, false, 0, true, 1, "late/dir: cannot write: not a regular file"});
    // An entry at the name of a folder that a later entry's name makes: the pack's fault, named
    // before anything is written.
    std::vector<PackEntry> clash = new_entries("late/clash", "x", false);
    clash.push_back({"late/clash/inside", "y", false});
    cases.push_back(
        {"an entry at a later entry's folder", built(clash), false, RLIM_INFINITY, false, 0, false, 1,
         "entry \"late/clash\" refused: a name that is also the folder of \"late/clash/inside\""});
    // More files under way than a table of a few could hold when the signal comes.
    std::vector<PackEntry> many = new_entries("late/big.bin", big, false);
    for (int i = 0; i < 24; ++i) many.push_back({"small/" + std::to_string(i), "small", false});
    for (int i = 0; i < 12; ++i) many.push_back({"later/" + std::to_string(i), big, false});
    cases.push_back({"SIGTERM while it writes", built(many), false, RLIM_INFINITY, false, SIGTERM, false,
                     128 + SIGTERM, "vmpk: stopped by SIGTERM"});
    cases.push_back({"SIGINT while it writes", built(many), false, RLIM_INFINITY, false, SIGINT, false,
                     128 + SIGINT, "vmpk: stopped by SIGINT"});

    std::string base = vxtest::temp_dir();
    vxtest::write_file(base + "/old.dat", pack_of(old_entries));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = base + "/out";
        std::filesystem::remove_all(out);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        if (c.tmpfs &&
            std::system(("mount -t tmpfs -o size=2M vxtest '" + out + "' 2>/dev/null").c_str()) != 0) {
            std::printf("skipped \"%s\": no tmpfs can be mounted here\n", c.what.c_str());
            continue;
        }
        ToolRun first = vmpk("extract '" + base + "/old.dat' '" + out + "'");
        ASSERT_EQ(first.code, 0) << first.out;
        if (c.folder_at_last) {
            ASSERT_EQ(mkdir((out + "/late").c_str(), 0755), 0);
            ASSERT_EQ(mkdir((out + "/late/dir").c_str(), 0755), 0);
            vxtest::write_file(out + "/late/dir/inside", "kept");
        }
        const auto before = tree_of(out);
        vxtest::write_file(base + "/new.dat", c.pack);
        pid_t pid = start_vmpk_with({"extract", base + "/new.dat", out}, base + "/errors.txt", c.file_limit,
                                    c.ignore_xfsz);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        if (c.stop) {
            // Stopped once entries are written and a big one is under way.
            bool under_way = false;
            for (int i = 0; i < 480000 && !under_way && !ended; ++i) {
                under_way = temporaries_in(out) >= 32;
                ended = waitpid(pid, &status, WNOHANG) == pid;
                if (!under_way) usleep(250);
            }
            EXPECT_TRUE(under_way);
            if (!ended) kill(pid, c.stop);
        }
        if (!ended) {
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
        std::string errors = vxtest::read_file(base + "/errors.txt");
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
        auto after = tree_of(out);
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [path, bytes] : before)
            EXPECT_TRUE(after.count(path) && after[path] == bytes) << path << " changed or is gone";
        for (const auto& [path, bytes] : after) EXPECT_TRUE(before.count(path)) << path << " was not there";
        if (c.tmpfs) std::system(("umount '" + out + "'").c_str());
    }
}

// Each file of an extraction is written whole, synced, given its mode and closed before any file is
// renamed into place. Every file here is smaller than a write's buffer, so none of its bytes reach
// the disk before that step: on a disk with no room, or room for only some of the new files, the
// extraction fails with the disk's reason and the old tree stays, every file with its bytes and
// mode and no temporary file; with room, every file comes whole with the mode a file takes.
TEST(Vmpk, ExtractFinishesEveryFileBeforeItsRename) {
    const std::vector<PackEntry> old_entries = {{"a.txt", "old a", false}, {"dir/b.txt", "old b", false}};
    std::vector<PackEntry> new_entries = {{"a.txt", std::string(100, 'a'), false},
                                          {"dir/b.txt", std::string(100, 'b'), false}};
    for (int i = 0; i < 4; ++i)
        new_entries.push_back(
            {"new/" + std::to_string(i) + ".txt", std::string(100, static_cast<char>('c' + i)), false});
    // Every file and folder below dir (the disk's filler aside) with its mode and bytes.
    auto files_of = [](const std::string& dir) {
        std::map<std::string, std::string> tree;
        for (const auto& [path, bytes] : tree_of(dir)) {
            struct stat st {};
            if (path != "/filler" && lstat((dir + path).c_str(), &st) == 0)
                tree[path] = std::to_string(st.st_mode & 07777) + ":" + bytes;
        }
        return tree;
    };
    struct Case {
        const char* what;
        bool disk;       // the tree on a tmpfs of its own, filled up
        off_t room = 0;  // pages left free on it
    } cases[] = {
        {"room for every file", false},
        {"a full disk", true},
        {"room for two of the new files", true, 2},
    };
    const mode_t mask = umask(022);
    const std::string base = vxtest::temp_dir();
    vxtest::write_file(base + "/old.dat", pack_of(old_entries));
    vxtest::write_file(base + "/new.dat", pack_of(new_entries));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = base + "/out";
        std::filesystem::remove_all(out);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        if (c.disk && mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") != 0) {
            std::printf("skipped \"%s\": no tmpfs can be mounted here: %s\n", c.what, std::strerror(errno));
            continue;
        }
        ToolRun first = vmpk("extract '" + base + "/old.dat' '" + out + "'");
        EXPECT_EQ(first.code, 0) << first.out;
        if (c.disk) {
            int fd = open((out + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0);
            std::string block(4096, 'f');
            while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
            }
            struct stat st {};
            EXPECT_EQ(fstat(fd, &st), 0);
            off_t pages = (st.st_size + 4095) / 4096;
            EXPECT_EQ(ftruncate(fd, (pages - c.room) * 4096), 0);
            if (fd >= 0) close(fd);
        }
        const auto before = files_of(out);
        ToolRun r = vmpk("extract '" + base + "/new.dat' '" + out + "'");
        if (c.disk) {
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_NE(r.out.find("cannot write: write failed: No space left on device"), std::string::npos)
                << r.out;
            EXPECT_EQ(files_of(out), before);
            EXPECT_EQ(temporaries_in(out), 0);
            EXPECT_EQ(umount2(out.c_str(), MNT_DETACH), 0);
        } else {
            EXPECT_EQ(r.code, 0) << r.out;
            const std::string folder = std::to_string(0755) + ":/";
            std::map<std::string, std::string> expected = {{"/dir", folder}, {"/new", folder}};
            for (const auto& e : new_entries) expected["/" + e.name] = std::to_string(0644) + ":" + e.data;
            EXPECT_EQ(files_of(out), expected);
        }
    }
    umask(mask);
}

// A pack of thousands of entries, many in folders of their own, extracts whole with few
// descriptors: no descriptor stays open for a file waiting to replace its old one.
TEST(Vmpk, ThousandsOfEntriesExtractWithFewDescriptors) {
    std::vector<PackEntry> entries;
    for (int i = 0; i < 3000; ++i) {
        std::string name =
            i % 2 ? "f" + std::to_string(i % 7) + "/g" + std::to_string(i) + "/e" : "top" + std::to_string(i);
        entries.push_back({name, "entry " + std::to_string(i), i % 3 == 0});
    }
    std::vector<PackEntry> stored = entries;
    for (auto& e : stored)
        if (e.z) e.data = vxtest::z_block(e.data);
    std::string dir = vxtest::temp_dir();
    vxtest::write_file(dir + "/many.dat", pack_of(stored));
    for (int round = 0; round < 2; ++round) {  // into a new folder, then over the files it made
        pid_t pid = start_vmpk_with({"extract", dir + "/many.dat", dir + "/out"}, dir + "/errors.txt",
                                    RLIM_INFINITY, false, 64);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << round << ": " << vxtest::read_file(dir + "/errors.txt").substr(0, 300);
        for (const auto& e : entries) EXPECT_EQ(vxtest::read_file(dir + "/out/" + e.name), e.data) << e.name;
        EXPECT_EQ(temporaries_in(dir + "/out"), 0);
    }
}

// Files the user may replace but not link (another user's, with links protected) are replaced
// by an extraction all the same.
TEST(Vmpk, ExtractReplacesFilesTheUserCannotLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to run the extraction as the user nobody";
    if (vxtest::read_file("/proc/sys/fs/protected_hardlinks") != "1\n")
        GTEST_SKIP() << "links to other users' files are not protected here";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string tool = dir + "/vmpk";
    vxtest::write_file(tool, vxtest::read_file(VMPK_PATH));
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    vxtest::write_file(dir + "/p.dat", pack_of({{"a", "new a", false}, {"b", "new b", false}}));
    ASSERT_EQ(chmod((dir + "/p.dat").c_str(), 0644), 0);
    std::string out = dir + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    for (const char* name : {"a", "b"}) vxtest::write_file(out + "/" + name, "old");
    ToolRun r = run_limited(tool + " extract '" + dir + "/p.dat' '" + out + "' 2>&1",
                            RunAs{nobody->pw_uid, nobody->pw_gid, true});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(vxtest::read_file(out + "/a"), "new a");
    EXPECT_EQ(vxtest::read_file(out + "/b"), "new b");
    EXPECT_EQ(vxtest::names_in(out), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
