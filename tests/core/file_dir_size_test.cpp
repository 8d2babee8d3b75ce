// Mounted directories whose listing costs what they hold: a folder of long names many levels deep
// and a folder of 100,000 files are mounted within a bound of address space far below what a
// listing of every file's full path would take, and every name they hold is served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/core/file-dir.h"
#include "framework/core/file.h"
#include "tests/core/core_helpers.h"
#include "tests/support/child.h"
#include "tests/support/tree.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VX_DIR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_DIR_SANITIZED 1
#endif
#endif

using vxtest::expect_in_child;

namespace {

#ifdef VX_DIR_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Address space the mount may take beyond what the process holds before it.
constexpr rlim_t kMountBytes = rlim_t(64) << 20;

// Bounds the process's address space to what it maps now and bytes more; a sanitizer's shadow
// memory does not fit such a bound, so there the bound is left out.
void bound_address_space(rlim_t bytes) {
    if (kSanitized) return;
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t now = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) now = std::stoull(line.substr(7)) << 10;
    ASSERT_GT(now, 0u);
    rlimit limit{now + bytes, now + bytes};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

std::string file_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    return name;
}

// levels folders of 255-byte names one inside the other below root, with files empty files in
// the deepest; the root-led path of that folder, with a slash.
std::string make_long_names(const std::string& root, int levels, int files) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path;
    for (int level = 0; fd >= 0 && level < levels; ++level) {
        std::string name(255, static_cast<char>('a' + level % 26));
        int next =
            mkdirat(fd, name.c_str(), 0755) == 0 ? openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        close(fd);
        fd = next;
        path += name + "/";
    }
    for (int i = 0; fd >= 0 && i < files; ++i) {
        int file = openat(fd, file_name(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (file < 0) return "";
        close(file);
    }
    if (fd < 0) return "";
    close(fd);
    return path;
}

// 100 levels of 255-byte names with 20,000 empty files at the bottom: 0.9 MB on disk, and half a
// gigabyte as a listing of full paths.
TEST(FileDirSize, ALongNamedDeepFolderIsMountedInMemoryOfItsOwnNames) {
    expect_in_child([] {
        const int levels = 100, files = 20000;
        const std::string data = vxtest::deep_tree_dir() + "/data";
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        const std::string deepest = make_long_names(data, levels, files);
        ASSERT_FALSE(deepest.empty());
        bound_address_space(kMountBytes);
        ASSERT_EQ(SYS_FilePackOpen(data.c_str()), 0) << SYS_GetError();
        for (int i = 0; i < files; ++i) {
            const std::string name = deepest + file_name(i);
            ASSERT_EQ(SYS_FileExists(name.c_str()), 0) << i;
            if (i % 97 == 0) {
                SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
                ASSERT_NE(f, nullptr) << i;
                EXPECT_EQ(f->size, 0);
                SYS_FileClose(f);
            }
        }
        EXPECT_NE(SYS_FileExists((deepest + file_name(files)).c_str()), 0);
        EXPECT_NE(SYS_FileExists((deepest.substr(1) + file_name(0)).c_str()), 0);
        vxtest::remove_tree(data.substr(0, data.rfind('/')));
    });
}

// Every one of 100,000 files is listed and found, and every tenth read with its own content.
TEST(FileDirSize, AFolderOfAHundredThousandFilesIsListedAndEveryNameFound) {
    // The bound leaves a machine several busy processes a core the time to make the files.
    expect_in_child(
        [] {
            const int files = 100000;
            const std::string data = vxtest::deep_tree_dir() + "/data";
            ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
            int fd = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            for (int i = 0; i < files; ++i) {
                int file = openat(fd, file_name(i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(file, 0);
                std::string text = std::to_string(i);
                ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                close(file);
            }
            close(fd);
            bound_address_space(kMountBytes);
            ASSERT_EQ(SYS_FilePackOpen(data.c_str()), 0) << SYS_GetError();
            for (int i = 0; i < files; ++i) {
                const std::string name = file_name(i);
                ASSERT_EQ(SYS_FileExists(name.c_str()), 0) << name;
                if (i % 10 != 0) continue;
                SYS_File_p f = SYS_FileOpen(name.c_str(), 0);
                ASSERT_NE(f, nullptr) << name;
                char text[16] = {};
                int32_t n = SYS_FileRead(f, text, sizeof text - 1);
                SYS_FileClose(f);
                ASSERT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), std::to_string(i)) << name;
            }
            EXPECT_NE(SYS_FileExists(file_name(files).c_str()), 0);
            EXPECT_NE(SYS_FileExists(("x/" + file_name(0)).c_str()), 0);
            vxtest::remove_tree(data.substr(0, data.rfind('/')));
        },
        280);
}

}  // namespace
