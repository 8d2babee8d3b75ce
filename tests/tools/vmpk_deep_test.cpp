// vmpk extract on packs whose names are long and deep: what it holds grows with the entries and
// their names, not with entries x depth x name length; a stop just after it makes a folder
// removes exactly the folders it made, however deep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/core/pack_bytes.h"
#include "tests/support/child.h"
#include "tests/tools/vmpk_extract.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_DEEP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_DEEP_SANITIZED 1
#endif
#endif

namespace fs = std::filesystem;

namespace {

#if defined(VMPK_PATH) && defined(STOP_AT_MKDIR_PATH)

// A pack of the named entries, each stored raw and empty, its catalog deflated as it is made so
// that the test never holds it whole. Returns the catalog's unpacked size.
size_t write_empty_pack(const std::string& path, size_t count, const std::function<std::string(size_t)>& name_of) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    std::string stream;
    size_t length = 0;
    auto feed = [&](const std::string& in, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        char out[65536];
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            stream.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    };
    for (size_t i = 0; i < count; ++i) {
        std::string record = vxtest::pack_record(0, 12, 0, name_of(i));
        length += record.size();
        feed(record, Z_NO_FLUSH);
    }
    feed({}, Z_FINISH);
    deflateEnd(&z);
    auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stream.data()), stream.size()));
    vxtest::write_file(path, "VMPK" + vxtest::u32(static_cast<uint32_t>(count)) + vxtest::u32(12) +
                                 vxtest::u32(static_cast<uint32_t>(length)) +
                                 vxtest::u32(static_cast<uint32_t>(stream.size())) + vxtest::u32(crc) + stream);
    return length;
}

using vxtest::ExtractRun;

// vmpk extract in a child, its address space held to limit (none at 0), or stopped by signal
// just after it makes its folder numbered at; with a count file, the opens of the stop's cleanup
// are counted there.
ExtractRun extract(const std::string& pack, const std::string& out, const std::string& errors, rlim_t limit,
                   int signal = 0, int at = 0, const std::string& count = "") {
    vxtest::ExtractSetting setting;
    setting.address_space = limit;
    if (signal) {
        setting.preload = STOP_AT_MKDIR_PATH;
        setting.values = {{"VX_STOP_AT_MKDIR", std::to_string(at)},
                          {"VX_STOP_SIGNAL", std::to_string(signal)}};
        if (!count.empty()) setting.values["VX_OPEN_COUNT"] = count;
    }
    return vxtest::vmpk_extract(pack, out, errors, setting);
}

// Every file and folder below dir ("/" for a folder, else its bytes), by path.
std::map<std::string, std::string> tree_of(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        tree[e.path().string().substr(dir.size())] = e.is_directory() ? "/" : vxtest::read_file(e.path());
    return tree;
}

// The files in the folder at path below dir, reached one folder at a time (the path is longer
// than the system takes whole): how many, and whether each is an empty regular file.
size_t empty_files_in(const std::string& dir, const std::string& path, bool* all_empty) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 0, slash; fd >= 0 && (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
        int next = openat(fd, path.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) return 0;
    size_t count = 0;
    *all_empty = true;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size != 0)
            *all_empty = false;
        ++count;
    }
    closedir(d);
    return count;
}

// 20,000 empty files in the deepest of a chain of folders with 255-byte names: the unpacked
// catalog holds every full name, and extract holds little beside it.
void extract_long_names(size_t levels) {
    constexpr size_t kFiles = 20000;
    const std::string base = vxtest::temp_dir();
    std::string folder;
    for (size_t level = 0; level < levels; ++level)
        folder += std::string(255, static_cast<char>('a' + level % 26)) + "/";
    const size_t catalog = write_empty_pack(base + "/deep.dat", kFiles,
                                            [&](size_t i) { return folder + "f" + std::to_string(i); });
    // The catalog and 192 MiB besides: a copy of each file's folder path for every file takes
    // gigabytes.
#ifdef VX_DEEP_SANITIZED
    const rlim_t limit = 0;
#else
    const rlim_t limit = static_cast<rlim_t>(catalog) + (rlim_t(192) << 20);
#endif
    ExtractRun r = extract(base + "/deep.dat", base + "/out", base + "/errors.txt", limit);
    ASSERT_EQ(r.code, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    bool all_empty = false;
    EXPECT_EQ(empty_files_in(base + "/out", folder, &all_empty), kFiles);
    EXPECT_TRUE(all_empty);
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(base + "/out")) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{folder.substr(0, 255)});
    // A path this long is removed by a tool that walks it one folder at a time.
    EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

TEST(VmpkDeep, LongNamesHundredLevelsExtractWithinABound) { extract_long_names(100); }
TEST(VmpkDeep, LongNamesTwoHundredLevelsExtractWithinABound) { extract_long_names(200); }

// A stop just after a folder is made, at each folder of a pack and at the bottom of a chain far
// deeper than a call stack takes: every folder the extraction made goes, the folder that was
// there and its file stay, and no temporary file is left. The cleanup opens a few folders per
// folder made, not the whole chain again for each: a chain 5,000 deep once took it 19 minutes.
TEST(VmpkDeep, AStopAtTheMadeFolderRemovesExactlyWhatWasMade) {
    const std::string base = vxtest::temp_dir();
    std::string chain;
    for (int level = 0; level < 1000; ++level) chain += "d/";
    struct Case {
        const char* pack;
        size_t count;
        std::function<std::string(size_t)> name;
        int made;  // folders the extraction makes
        std::vector<int> signals;
    } cases[] = {
        {"small",
         4,
         [](size_t i) {
             return std::vector<std::string>{"was/new/a", "was/new/b/c", "fresh/x", "top"}[i];
         },
         3,
         {SIGTERM, SIGINT, SIGHUP, SIGQUIT}},
        {"deep", 2, [&](size_t i) { return chain + (i ? "g" : "f"); }, 1000, {SIGTERM}},
    };
    for (const Case& c : cases) {
        const std::string pack = base + "/" + c.pack + ".dat";
        write_empty_pack(pack, c.count, c.name);
        for (int signal : c.signals) {
            for (int at : {1, 2, c.made}) {
                SCOPED_TRACE(std::string(c.pack) + " " + sigabbrev_np(signal) + " at folder " +
                             std::to_string(at));
                const std::string out = base + "/out";
                fs::remove_all(out);
                fs::create_directories(out + "/was");
                vxtest::write_file(out + "/was/kept", "kept");
                const auto before = tree_of(out);
                const std::string count = base + "/opens.txt";
                fs::remove(count);
                ExtractRun r = extract(pack, out, base + "/errors.txt", 0, signal, at, count);
                EXPECT_EQ(r.code, 128 + signal) << r.errors;
                ASSERT_TRUE(fs::exists(count));
                EXPECT_LE(std::stol(vxtest::read_file(count)), 5 * c.made + 20);
                EXPECT_EQ(r.errors.rfind("vmpk: stopped by SIG" + std::string(sigabbrev_np(signal)), 0), 0u)
                    << r.errors;
                EXPECT_TRUE(tree_of(out) == before);
            }
        }
    }
    // A destination that was not there is made by the extraction, and goes with the rest.
    const std::string pack = base + "/small.dat";
    for (int at : {1, 2}) {
        SCOPED_TRACE("a new destination, SIGTERM at folder " + std::to_string(at));
        const std::string out = base + "/new-out";
        ExtractRun r = extract(pack, out, base + "/errors.txt", 0, SIGTERM, at);
        EXPECT_EQ(r.code, 128 + SIGTERM) << r.errors;
        EXPECT_FALSE(fs::exists(out));
    }
}

#endif

}  // namespace
