// The tools' results that do not reach their place: standard output on a full device, a full
// disk, at the file-size limit or on a pipe nobody reads, and output files on a full disk or at
// the limit. Every such run fails with its reason, and no cut file is left where a result goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tools/assetkit/image.h"
#include "tools/assetkit/mesh.h"
#include "tools/assetkit/music.h"

namespace fs = std::filesystem;

namespace {

// A tmpfs of the given size mounted on a fresh temporary folder, unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes) : path_(vxtest::temp_dir()) {
        std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) refused_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (refused_.empty()) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the mount was refused, "" when it is there.
    const std::string& refused() const { return refused_; }
    const std::string& path() const { return path_; }
    // Writes a filler file until the disk has no room left.
    void fill() const {
        int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::string block(4096, 'f');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        while (fd >= 0 && write(fd, block.data(), 1) > 0) {
        }
        if (fd >= 0) close(fd);
    }

private:
    std::string path_, refused_;
};

#define SKIP_UNLESS_MOUNTED(disk) \
    if (!(disk).refused().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << (disk).refused()

// Where a run's standard output goes.
enum class Out {
    File,        // a regular file, no limit
    DevFull,     // /dev/full
    FullDisk,    // a file on a full tmpfs
    SizeLimit,   // a regular file with a small file-size limit, SIGXFSZ ignored
    SizeSignal,  // the same with SIGXFSZ at its default, as a shell leaves it
    ClosedPipe,  // a pipe whose reader has gone, SIGPIPE ignored
};

const char* name_of(Out out) {
    switch (out) {
        case Out::File:
            return "a file";
        case Out::DevFull:
            return "/dev/full";
        case Out::FullDisk:
            return "a full disk";
        case Out::SizeLimit:
            return "the size limit";
        case Out::SizeSignal:
            return "the size limit, SIGXFSZ at its default";
        case Out::ClosedPipe:
            return "a closed pipe";
    }
    return "";
}

struct ToolRun {
    int code = -1;       // the exit code, 128 + the signal that ended it, -1 when it timed out
    std::string errors;  // standard error
};

// Runs the program with the arguments, standard output as out says (into out_file unless it
// goes to /dev/full or a pipe) and standard error collected through a pipe, for at most 60 s.
// The file-size limit, when given, holds for every file the run writes; SIGXFSZ is ignored then
// unless size_signal is set.
ToolRun run_tool(const std::vector<std::string>& argv, Out out, const std::string& out_file,
                 rlim_t size_limit = RLIM_INFINITY, bool size_signal = false) {
    ToolRun r;
    int errors[2], reader[2];
    if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(reader, O_CLOEXEC) != 0) return r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = out == Out::ClosedPipe ? reader[1]
                 : out == Out::DevFull  ? open("/dev/full", O_WRONLY)
                                        : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(errors[1], STDERR_FILENO) < 0) _exit(125);
        close(reader[0]);  // the only reader goes before the program starts
        std::signal(SIGPIPE, out == Out::ClosedPipe ? SIG_IGN : SIG_DFL);
        std::signal(SIGXFSZ, size_limit != RLIM_INFINITY && !size_signal && out != Out::SizeSignal ? SIG_IGN
                                                                                                   : SIG_DFL);
        rlimit limit{size_limit, size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(errors[1]);
    close(reader[0]);
    close(reader[1]);
    bool timed_out = !vxtest::read_for(errors[0], r.errors, 60);
    close(errors[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.code = timed_out ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// What the system says for the sink when a write to it fails.
std::string reason_of(Out out) {
    switch (out) {
        case Out::DevFull:
        case Out::FullDisk:
            return std::strerror(ENOSPC);
        case Out::SizeLimit:
        case Out::SizeSignal:
            return std::strerror(EFBIG);
        case Out::ClosedPipe:
            return std::strerror(EPIPE);
        case Out::File:
            break;
    }
    return "";
}

// Every regular file below dir by its relative path, with its content.
std::map<std::string, std::string> files_below(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = vxtest::read_file(e.path());
    return files;
}

// The names below dir of files a writer left half made (its temporary files).
std::vector<std::string> temporaries_below(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path());
    return found;
}

// Bytes that do not compress, so the pack and the extracted files need the room they claim.
std::string noise(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// A listing, the usage text, a pack and an extracted folder that do not reach their place fail
// the run with the reason; those that do, succeed. No cut pack or extracted file is left.
TEST(ToolOutput, VmpkFailsWhenItsResultIsNotWritten) {
    SmallDisk disk(256 << 10);
    SKIP_UNLESS_MOUNTED(disk);
    std::string dir = vxtest::temp_dir();
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    std::map<std::string, std::string> originals;
    for (int i = 0; i < 40; ++i) {
        std::string name = "entry" + std::to_string(i) + ".bin";
        originals[name] = noise(6000, static_cast<uint32_t>(i));
        vxtest::write_file(dir + "/data/" + name, originals[name]);
    }
    const std::string vmpk = VMPK_PATH, pack = dir + "/p.dat";
    ASSERT_EQ(run_tool({vmpk, "build", dir + "/data", pack}, Out::File, dir + "/unused.txt").code, 0);
    disk.fill();

    const rlim_t kLimit = 64;  // below the listing, the usage text, the pack and each extracted file
    struct Case {
        std::vector<std::string> args;
        Out out;
        std::string target;  // the pack or the folder the command writes, "" for none
    };
    // Standard output of the listing and the usage text, in every place.
    std::vector<Case> cases;
    for (Out out : {Out::File, Out::DevFull, Out::FullDisk, Out::SizeLimit, Out::SizeSignal, Out::ClosedPipe})
        for (std::vector<std::string> args :
             {std::vector<std::string>{"list", pack}, std::vector<std::string>{"--help"},
              std::vector<std::string>{"-h"}})
            cases.push_back({args, out, ""});
    // The pack and the extracted files, in every place; standard output gets nothing.
    for (Out out : {Out::File, Out::DevFull, Out::FullDisk, Out::SizeLimit, Out::SizeSignal}) {
        std::string base = out == Out::DevFull    ? "/dev/full"
                           : out == Out::FullDisk ? disk.path() + "/out"
                                                  : dir + "/out" + std::to_string(static_cast<int>(out));
        cases.push_back({{"build", dir + "/data", base + (out == Out::DevFull ? "" : ".dat")},
                         out,
                         base + (out == Out::DevFull ? "" : ".dat")});
        cases.push_back({{"extract", pack, base + (out == Out::DevFull ? "" : "-x")},
                         out,
                         base + (out == Out::DevFull ? "" : "-x")});
    }
    for (const Case& c : cases) {
        bool to_stdout = c.target.empty();
        std::string what = c.args[0] + " to " + name_of(c.out);
        std::string listing = (c.out == Out::FullDisk && to_stdout ? disk.path() : dir) + "/listing.txt";
        std::vector<std::string> argv{vmpk};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        bool limited = c.out == Out::SizeLimit || c.out == Out::SizeSignal;
        ToolRun r = run_tool(argv, to_stdout || c.out == Out::SizeSignal ? c.out : Out::File, listing,
                             limited ? kLimit : RLIM_INFINITY);
        if (c.out == Out::File) {
            EXPECT_EQ(r.code, 0) << what << ": " << r.errors;
            EXPECT_EQ(r.errors, "") << what;
        } else if (to_stdout) {
            EXPECT_EQ(r.code, 1) << what << ": " << r.errors;
            EXPECT_EQ(r.errors, "vmpk: standard output: " + reason_of(c.out) + "\n") << what;
        } else {
            EXPECT_EQ(r.code, 1) << what << ": " << r.errors;
            std::string says = c.out == Out::DevFull
                                   ? (c.args[0] == "build" ? "not a regular file" : std::strerror(ENOTDIR))
                                   : reason_of(c.out);
            EXPECT_NE(r.errors.find(says), std::string::npos) << what << ": " << r.errors;
        }
        if (c.target.empty() || c.out == Out::DevFull) continue;
        // What was written is whole: the pack equal to the first one, every extracted file equal
        // to its original; nothing half made.
        if (c.args[0] == "build") {
            std::string made = vxtest::read_file(c.target);
            EXPECT_EQ(made.size(), c.out == Out::File ? vxtest::read_file(pack).size() : 0u) << what;
            EXPECT_TRUE(made == vxtest::read_file(pack) || made.empty()) << what;
        } else {
            auto extracted = files_below(c.target);
            if (c.out == Out::File) {
                EXPECT_EQ(extracted.size(), originals.size()) << what;
            }
            for (const auto& [name, data] : extracted)
                EXPECT_EQ(data, originals[name]) << what << ": " << name;
        }
        std::string folder = c.out == Out::FullDisk ? disk.path() : dir;
        EXPECT_EQ(temporaries_below(folder), std::vector<std::string>{}) << what;
    }
}

// The other tools that print their result: a result that does not all reach standard output
// fails the run with the reason, and the same run with room succeeds.
TEST(ToolOutput, EveryToolFailsWhenStandardOutputIsNotWritten) {
    SmallDisk disk(64 << 10);
    SKIP_UNLESS_MOUNTED(disk);
    disk.fill();
    std::string dir = vxtest::temp_dir();
    struct Case {
        const char* tool;
        std::vector<std::string> argv;
        rlim_t limit;  // a limit the printed result passes
    };
    const Case cases[] = {
        {"charsetgen", {CHARSETGEN_PATH}, 1024},
        {"assetcheck", {ASSETCHECK_PATH, VX_ASSET_DIR, VX_PACK}, 16},
        // The pictures go to a folder with room; the summary line to standard output.
        {"preview", {PREVIEW_PATH, VX_ASSET_DIR, dir + "/pictures"}, RLIM_INFINITY},
        // The tables it writes pass any limit its summary would meet.
        {"gltables",
         {"/usr/bin/python3", GLTABLES_SCRIPT, "/usr/include/GL", dir + "/tables"},
         RLIM_INFINITY},
    };
    ASSERT_EQ(mkdir((dir + "/tables").c_str(), 0755), 0);
    for (const Case& c : cases) {
        for (Out out :
             {Out::File, Out::DevFull, Out::FullDisk, Out::SizeLimit, Out::SizeSignal, Out::ClosedPipe}) {
            bool limited = out == Out::SizeLimit || out == Out::SizeSignal;
            if (limited && c.limit == RLIM_INFINITY) continue;
            std::string what = std::string(c.tool) + " to " + name_of(out);
            std::string printed = (out == Out::FullDisk ? disk.path() : dir) + "/printed.txt";
            ToolRun r = run_tool(c.argv, out, printed, limited ? c.limit : RLIM_INFINITY);
            if (out == Out::File) {
                EXPECT_EQ(r.code, 0) << what << ": " << r.errors;
                EXPECT_GT(vxtest::read_file(printed).size(), 0u) << what;
            } else {
                EXPECT_EQ(r.code, 1) << what << ": " << r.errors;
                EXPECT_EQ(r.errors, std::string(c.tool) + ": standard output: " + reason_of(out) + "\n")
                    << what;
            }
        }
    }
}

// The data kit on a disk that fills up part way, and at the file-size limit: the run fails and
// names the reason, and every file it left is whole, equal to the same file made with room, also
// with SIGXFSZ at its default.
TEST(ToolOutput, AssetkitLeavesNoCutFile) {
    SmallDisk disk(1 << 20);
    SKIP_UNLESS_MOUNTED(disk);
    const std::map<std::string, std::string> whole = files_below(VX_ASSET_DIR);
    ASSERT_GT(whole.size(), 20u);
    std::string dir = vxtest::temp_dir();
    struct Case {
        const char* what;
        std::string out;
        rlim_t limit;
        bool size_signal;
        int code;
        std::string reason;
    };
    const Case cases[] = {
        {"full disk", disk.path() + "/assets", RLIM_INFINITY, false, 1, std::strerror(ENOSPC)},
        {"size limit", dir + "/assets", 64 << 10, false, 1, std::strerror(EFBIG)},
        {"size limit, SIGXFSZ at its default", dir + "/assets-signal", 64 << 10, true, 1,
         std::strerror(EFBIG)},
    };
    for (const Case& c : cases) {
        ToolRun r = run_tool({ASSETKIT_PATH, c.out, VX_DATA_DIR, VX_FONT_DIR}, Out::File,
                             dir + "/printed.txt", c.limit, c.size_signal);
        EXPECT_EQ(r.code, c.code) << c.what << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.reason), std::string::npos) << c.what << ": " << r.errors;
        auto made = files_below(c.out);
        EXPECT_GT(made.size(), 0u) << c.what;            // some files fit
        EXPECT_LT(made.size(), whole.size()) << c.what;  // and some did not
        for (const auto& [name, data] : made) {
            auto it = whole.find(name);
            if (it == whole.end()) continue;  // demo.ogg is added by the build, not by the kit
            EXPECT_TRUE(data == it->second) << c.what << ": " << name << " is cut (" << data.size() << " of "
                                            << it->second.size() << " bytes)";
        }
        EXPECT_EQ(temporaries_below(c.out), std::vector<std::string>{}) << c.what;
    }
}

// Each writer of the kit on a full disk and at the file-size limit: false with the reason, and
// the file it replaces is left as it was.
TEST(ToolOutput, AssetWritersKeepTheOldFileWhenTheWriteFails) {
    SmallDisk disk(256 << 10);
    SKIP_UNLESS_MOUNTED(disk);
    assetkit::Image picture(128, 128, 3);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            picture.set(x, y, {x / 127.0f, y / 127.0f, ((x * y) & 255) / 255.0f, 1});
    assetkit::Mesh mesh;
    mesh.sphere({0, 0, 0}, {1, 1, 1}, 32, 16, {0, 0, 1, 1});
    std::vector<float> tone(44100 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
    struct Writer {
        const char* what;
        std::string file;  // the name written below the folder
        std::function<bool(const std::string& folder, std::string* why)> write;
    };
    const Writer writers[] = {
        {"tga", "p.tga",
         [&](const std::string& f, std::string* why) {
             return assetkit::write_tga(f + "/p.tga", picture, why);
         }},
        {"jpeg", "p.jpg",
         [&](const std::string& f, std::string* why) {
             return assetkit::write_jpeg(f + "/p.jpg", picture, 90, why);
         }},
        {"png", "p.png",
         [&](const std::string& f, std::string* why) {
             return assetkit::write_png(f + "/p.png", picture, why);
         }},
        {"mesh", "m.face", [&](const std::string& f, std::string* why) { return mesh.write(f, "m", why); }},
        {"ogg", "t.ogg",
         [&](const std::string& f, std::string* why) {
             return assetkit::encode_ogg(f + "/t.ogg", tone, 44100, 0.3f, why);
         }},
    };
    const std::string old = "the file as it was";
    std::string dir = vxtest::temp_dir();
    for (const Writer& w : writers) vxtest::write_file(disk.path() + "/" + w.file, old);
    disk.fill();
    for (const Writer& w : writers) {
        std::string why;
        EXPECT_FALSE(w.write(disk.path(), &why)) << w.what;
        EXPECT_NE(why.find(std::strerror(ENOSPC)), std::string::npos) << w.what << ": " << why;
        EXPECT_EQ(vxtest::read_file(disk.path() + "/" + w.file), old) << w.what;
        // The limit is process-wide: the run at the limit is a child of its own. A limit one byte
        // short of the whole file lets every write through but the last part, which goes out only
        // when the file is finished (flushed before its rename).
        std::string room = vxtest::temp_dir();
        ASSERT_TRUE(w.write(room, nullptr)) << w.what;
        const rlim_t whole = vxtest::read_file(room + "/" + w.file).size();
        for (rlim_t size_limit : {rlim_t{1024}, whole - 1}) {
            vxtest::write_file(dir + "/" + w.file, old);
            vxtest::ChildResult r = vxtest::run_child([&] {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{size_limit, size_limit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
                std::string reason;
                if (w.write(dir, &reason)) return 1;
                return reason.find(std::strerror(EFBIG)) != std::string::npos ? 0 : 2;
            });
            EXPECT_EQ(r.exit_code, 0) << w.what << ", limit " << size_limit;
            EXPECT_EQ(vxtest::read_file(dir + "/" + w.file), old) << w.what << ", limit " << size_limit;
        }
        EXPECT_EQ(temporaries_below(disk.path()), std::vector<std::string>{}) << w.what;
        EXPECT_EQ(temporaries_below(dir), std::vector<std::string>{}) << w.what;
    }
    // With room, each writer replaces the old file.
    for (const Writer& w : writers) {
        EXPECT_TRUE(w.write(dir, nullptr)) << w.what;
        EXPECT_NE(vxtest::read_file(dir + "/" + w.file), old) << w.what;
    }
}

}  // namespace
