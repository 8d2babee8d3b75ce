// Every tool and every command that takes a folder or a file, over each hostile folder entry
// (tests/support/hostile_entries.h), met inside the folder it walks and given as the folder or
// file itself: each run ends with exit 1 naming the entry, or with 0 where the tool leaves such an
// entry out; never by a signal or an exception, never hanging on a FIFO.
#include "tests/support/hostile_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/graphics/TL.h"
#include "tests/support/child.h"
#include "tests/support/not_a_file.h"

namespace fs = std::filesystem;

namespace {

#if defined(ASSETCHECK_PATH) && defined(PREVIEW_PATH) && defined(VMPK_PATH) && defined(ASSETKIT_PATH) && \
    defined(VX_ASSET_DIR) && defined(VX_DATA_DIR) && defined(VX_FONT_DIR)

using vxtest::HostileEntry;

// Room for every tool's own work, far below the sparse file: a run that reads it whole fails.
constexpr rlim_t kAddressLimit = rlim_t(1) << 30;

struct ToolRun {
    int code = -1;       // the exit code, 128 + the signal that ended it, -1 when it did not end in time
    std::string output;  // standard output and standard error together
};

// Runs the program, as the user nobody when asked, with standard input empty and its output
// collected, under the address-space limit, for at most 120 s.
ToolRun run_tool(const std::vector<std::string>& argv, bool as_nobody) {
    ToolRun r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(125);
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(out[1], STDERR_FILENO) < 0) _exit(125);
#if !defined(__SANITIZE_ADDRESS__)
        // A sanitized tool maps terabytes of shadow at its start: the bound holds only the plain one.
        rlimit as{kAddressLimit, kAddressLimit};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(125);
#endif
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE}) std::signal(s, SIG_DFL);
        if (as_nobody && !vxtest::run_as_nobody()) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    bool ended = vxtest::read_for(out[0], r.output, 120);
    close(out[0]);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = !ended ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// What a run must end with: exit 1 naming the entry, or exit 0 leaving it out (and naming it
// when the tool names what it leaves out).
enum class Outcome { kFails, kLeftOut, kLeftOutNamed };

struct Route {
    const char* what;
    // The command line with the entry at path; folders of the route's own in work.
    std::vector<std::string> (*argv)(const std::string& path, const std::string& work);
    bool inside;  // the entry lies in the folder the command walks, else it is the argument
    // The outcome for each kind, in the order of vxtest::hostile_entries().
    std::vector<Outcome> outcomes;
    // What the run says of the sparse file, when it is refused by its size before it is read.
    const char* huge_says = "";
};

const std::string kEntry = "hostile";

TEST(HostileEntries, EveryToolEndsWithItsCodeAndNamesTheEntry) {
    const std::string base = vxtest::temp_dir();
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    std::error_code ec;
    // The generated data, the kit's sources, a small folder and a pack of it, each walked with the
    // entry added; the fonts in a folder of their own.
    fs::copy(VX_ASSET_DIR, base + "/assets", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::copy(VX_DATA_DIR, base + "/data", fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_directories(base + "/small", ec);
    fs::create_directories(base + "/fonts", ec);
    for (const char* font : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
        fs::copy_file(std::string(VX_FONT_DIR) + "/" + font, base + "/fonts/" + font, ec);
    ASSERT_FALSE(ec) << ec.message();
    vxtest::write_file(base + "/small/a.txt", "a file\n");
    ASSERT_EQ(run_tool({VMPK_PATH, "build", base + "/small", base + "/small.dat"}, false).code, 0);
    for (const auto& e : fs::recursive_directory_iterator(base))
        fs::permissions(e.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ec);
    // Where the runs write: open to every user.
    const std::string work = base + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);

    using O = Outcome;
    const O F = O::kFails, L = O::kLeftOut, N = O::kLeftOutNamed;
    // Kinds: link to itself, long target name, link into a locked folder, FIFO, link to a device,
    // sparse 3 GB file, link that leads nowhere.
    const std::vector<Route> routes = {
        {"vmpk build, in the folder",
         [](const std::string&, const std::string& w) {
             return std::vector<std::string>{VMPK_PATH, "build", w + "/../small", w + "/out.dat"};
         },
         true,
         {N, F, F, N, N, F, N},
         "larger than 2 GiB"},
        {"vmpk build, as the folder",
         [](const std::string& p, const std::string& w) {
             return std::vector<std::string>{VMPK_PATH, "build", p, w + "/out.dat"};
         },
         false,
         {F, F, F, F, F, F, F}},
        {"vmpk list",
         [](const std::string& p, const std::string&) {
             return std::vector<std::string>{VMPK_PATH, "list", p};
         },
         false,
         {F, F, F, F, F, F, F},
         "larger than 2 GiB"},
        {"vmpk extract, as the pack",
         [](const std::string& p, const std::string& w) {
             return std::vector<std::string>{VMPK_PATH, "extract", p, w + "/x"};
         },
         false,
         {F, F, F, F, F, F, F},
         "larger than 2 GiB"},
        {"vmpk extract, as the folder",
         [](const std::string& p, const std::string& w) {
             return std::vector<std::string>{VMPK_PATH, "extract", w + "/../small.dat", p};
         },
         false,
         {F, F, F, F, F, F, F}},
        {"assetcheck, in the folder",
         [](const std::string&, const std::string& w) {
             return std::vector<std::string>{ASSETCHECK_PATH, w + "/../assets"};
         },
         true,
         {F, F, F, L, L, F, L}},
        {"assetcheck, as the folder",
         [](const std::string& p, const std::string&) {
             return std::vector<std::string>{ASSETCHECK_PATH, p};
         },
         false,
         {F, F, F, F, F, F, F}},
        {"assetcheck, as the pack",
         [](const std::string& p, const std::string& w) {
             return std::vector<std::string>{ASSETCHECK_PATH, w + "/../assets", p};
         },
         false,
         {F, F, F, F, F, F, F}},
        {"preview, in the folder",
         [](const std::string&, const std::string& w) {
             return std::vector<std::string>{PREVIEW_PATH, w + "/../assets", w + "/pictures"};
         },
         true,
         {F, F, F, L, L, F, L}},
        {"preview, as the folder",
         [](const std::string& p, const std::string& w) {
             return std::vector<std::string>{PREVIEW_PATH, p, w + "/pictures"};
         },
         false,
         {F, F, F, F, F, F, F}},
        {"assetkit, in the data folder",
         [](const std::string&, const std::string& w) {
             return std::vector<std::string>{ASSETKIT_PATH, w + "/kit", w + "/../data", w + "/../fonts"};
         },
         true,
         {F, F, F, L, L, F, L}},
        {"assetkit, as the data folder",
         [](const std::string& p, const std::string& w) {
             return std::vector<std::string>{ASSETKIT_PATH, w + "/kit", p, w + "/../fonts"};
         },
         false,
         {F, F, F, F, F, F, F}},
    };
    // The folder each route that walks one finds the entry in.
    auto folder_of = [&](const Route& r) {
        std::string first(r.what);
        return first.rfind("vmpk", 0) == 0       ? base + "/small"
               : first.rfind("assetkit", 0) == 0 ? base + "/data"
                                                 : base + "/assets";
    };

    const std::vector<HostileEntry> kinds = vxtest::hostile_entries();
    for (size_t k = 0; k < kinds.size(); ++k) {
        bool as_nobody = vxtest::needs_other_user(kinds[k]);
        if (as_nobody && geteuid() != 0) {
            std::printf("skipped \"%s\": needs the superuser to run the tools as the user nobody\n",
                        vxtest::name_of(kinds[k]));
            continue;
        }
#if defined(__SANITIZE_ADDRESS__)
        // Only the address-space bound, which a sanitized tool cannot run under, refuses it.
        if (kinds[k] == HostileEntry::kSparseHuge) continue;
#endif
        for (const Route& r : routes) {
            SCOPED_TRACE(std::string(r.what) + ", " + vxtest::name_of(kinds[k]));
            std::string path = (r.inside ? folder_of(r) : base) + "/" + kEntry;
            std::string why;
            ASSERT_TRUE(vxtest::make_hostile_entry(path, kinds[k], &why)) << why;
            ToolRun run = run_tool(r.argv(path, work), as_nobody);
            vxtest::remove_hostile_entry(path);
            // What the run wrote goes, so that the next run, perhaps as another user, starts afresh.
            for (const char* made : {"/x", "/out.dat", "/pictures", "/kit"}) fs::remove_all(work + made, ec);
            ASSERT_NE(run.code, 126) << "cannot become the user nobody";
            Outcome expected = r.outcomes[k];
            EXPECT_EQ(run.code, expected == O::kFails ? 1 : 0) << run.output;
            if (expected != O::kLeftOut) {
                EXPECT_NE(run.output.find(kEntry), std::string::npos) << run.output;
            }
            EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
            if (kinds[k] == HostileEntry::kSparseHuge) {
                EXPECT_NE(run.output.find(r.huge_says), std::string::npos) << run.output;
            }
        }
    }
}

// A grey TGA of width x height, rows top first: an alpha map the loader and the checker take.
std::string grey_tga(int width, int height) {
    std::string tga(18, '\0');
    tga[2] = 3;
    tga[12] = static_cast<char>(width & 255), tga[13] = static_cast<char>(width >> 8);
    tga[14] = static_cast<char>(height & 255), tga[15] = static_cast<char>(height >> 8);
    tga[16] = 8, tga[17] = 0x20;
    for (int i = 0; i < width * height; ++i) tga += static_cast<char>(i * 7);
    return tga;
}

// Whatever lies at a texture's companion name ("_a"), the checker and the preview say of the
// texture what the show's loader does on the same folder: only nothing, a folder or a good map
// there lets it pass; anything else there fails it, and nothing at the name is waited on.
TEST(HostileEntries, CheckerAndPreviewJudgeACompanionAsTheLoaderDoes) {
    const std::string base = vxtest::temp_dir();
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    std::error_code ec;
    const std::string assets = base + "/assets", work = base + "/work";
    fs::copy(VX_ASSET_DIR, assets, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::permissions(assets, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, ec);
    for (const auto& e : fs::directory_iterator(assets))
        fs::permissions(e.path(), fs::perms::others_read, fs::perm_options::add, ec);
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    const std::string texture = assets + "/rover01.tga", companion = assets + "/rover01_a.tga";
    const std::string good = grey_tga(256, 256);

    struct Row {
        std::string what;
        std::function<bool(pid_t&)> make;  // lays it at the companion's name
        bool as_nobody = false;
        bool loads = false;
    };
    std::vector<Row> rows = {
        {"nothing", [](pid_t&) { return true; }, false, true},
        {"a good map", [&](pid_t&) { return vxtest::write_file(companion, good), true; }, false, true},
        {"a cut map", [&](pid_t&) { return vxtest::write_file(companion, good.substr(0, 1000)), true; }},
        {"an empty file", [&](pid_t&) { return vxtest::write_file(companion, ""), true; }},
    };
    // Made by its name from inside the folder: a socket's whole path must fit in 108 bytes.
    auto not_a_file = [&](vxtest::NotAFile k) {
        return [&, k](pid_t& holder) {
            std::string back = fs::current_path().string();
            bool made = chdir(assets.c_str()) == 0 && vxtest::make_not_a_file("rover01_a.tga", k, holder);
            return chdir(back.c_str()) == 0 && made;
        };
    };
    for (vxtest::NotAFile k : vxtest::kEveryNotAFile)
        rows.push_back({vxtest::name_of(k), not_a_file(k), false, k == vxtest::NotAFile::kFolder});
    for (vxtest::NotAFile k : vxtest::kEveryLink) rows.push_back({vxtest::name_of(k), not_a_file(k)});
    for (HostileEntry k : vxtest::hostile_entries())
        rows.push_back({vxtest::name_of(k),
                        [&, k](pid_t&) { return vxtest::make_hostile_entry(companion, k, nullptr); },
                        vxtest::needs_other_user(k)});

    for (const Row& r : rows) {
        SCOPED_TRACE("at the companion's name: " + r.what);
        if (r.as_nobody && geteuid() != 0) {
            std::printf("skipped \"%s\": needs the superuser to run as the user nobody\n", r.what.c_str());
            continue;
        }
        pid_t holder = -1;
        if (!r.make(holder)) {
            std::printf("%s: cannot be made here\n", r.what.c_str());
            continue;
        }
        vxtest::ChildResult load = vxtest::run_child(
            [&] {
                if (r.as_nobody && !vxtest::run_as_nobody()) return 126;
                txInit(nullptr);
                txBitmap* b = txLoad(texture.c_str());
                std::printf("%d %d\n", b ? 1 : 0, SYS_GetError());
                if (b) txFree(&b);
                return 0;
            },
            60);
        ToolRun check = run_tool({ASSETCHECK_PATH, assets}, r.as_nobody);
        ToolRun preview = run_tool({PREVIEW_PATH, assets, work + "/pictures"}, r.as_nobody);
        vxtest::release_holder(holder);
        vxtest::remove_hostile_entry(companion);
        fs::remove_all(companion, ec);
        fs::remove_all(work + "/pictures", ec);
        ASSERT_EQ(load.exit_code, 0) << load.out;
        EXPECT_EQ(load.out.substr(0, 1), r.loads ? "1" : "0") << load.out;
        EXPECT_EQ(check.code, r.loads ? 0 : 1) << check.output;
        EXPECT_EQ(preview.code, r.loads ? 0 : 1) << preview.output;
        if (!r.loads) {
            EXPECT_NE(check.output.find("rover01_a.tga: "), std::string::npos) << check.output;
            EXPECT_NE(preview.output.find("rover01_a.tga: "), std::string::npos) << preview.output;
        }
    }
}

#endif

}  // namespace
