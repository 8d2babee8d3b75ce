// Things that may lie at a file's name instead of a regular file: FIFOs (alone, or held open by
// another process), a folder, a character device, a socket and symbolic links (to a device, to
// themselves, to nothing); and sparse regular files too large for a 32-bit size.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/child.h"

namespace vxtest {

enum class NotAFile {
    kFifoWithReader,
    kFifoWithWriter,
    kFifoAlone,
    kFolder,
    kDevice,
    kSocket,
    kLinkToZero,
    kLinkToItself,
    kDanglingLink
};

inline const char* name_of(NotAFile kind) {
    switch (kind) {
        case NotAFile::kFifoWithReader:
            return "FIFO held by a reader that never reads";
        case NotAFile::kFifoWithWriter:
            return "FIFO held by a writer waiting for a reader";
        case NotAFile::kFifoAlone:
            return "FIFO without a holder";
        case NotAFile::kFolder:
            return "folder";
        case NotAFile::kDevice:
            return "character device (1, 3)";
        case NotAFile::kSocket:
            return "socket";
        case NotAFile::kLinkToZero:
            return "link to /dev/zero";
        case NotAFile::kLinkToItself:
            return "link to itself";
        case NotAFile::kDanglingLink:
            return "link to nothing";
    }
    return "";
}

// The file type that must still lie at the name afterwards.
inline mode_t type_of(NotAFile kind) {
    switch (kind) {
        case NotAFile::kFolder:
            return S_IFDIR;
        case NotAFile::kDevice:
            return S_IFCHR;
        case NotAFile::kSocket:
            return S_IFSOCK;
        case NotAFile::kLinkToZero:
        case NotAFile::kLinkToItself:
        case NotAFile::kDanglingLink:
            return S_IFLNK;
        default:
            return S_IFIFO;
    }
}

constexpr NotAFile kEveryNotAFile[] = {NotAFile::kFifoWithReader, NotAFile::kFifoWithWriter,
                                       NotAFile::kFifoAlone,      NotAFile::kFolder,
                                       NotAFile::kDevice,         NotAFile::kSocket};
constexpr NotAFile kEveryLink[] = {NotAFile::kLinkToZero, NotAFile::kLinkToItself, NotAFile::kDanglingLink};

inline void release_holder(pid_t& holder) {
    if (holder <= 0) return;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    holder = -1;
}

// Makes it at path. The process that holds a FIFO (a reader that never reads, or a writer that
// waits in its open for a reader) is started here; end it with release_holder. False when this
// system does not allow it.
inline bool make_not_a_file(const std::string& path, NotAFile kind, pid_t& holder) {
    holder = -1;
    switch (kind) {
        case NotAFile::kFolder:
            return mkdir(path.c_str(), 0755) == 0;
        case NotAFile::kDevice:
            return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        case NotAFile::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) return false;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            bool bound = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (s >= 0) close(s);
            return bound;
        }
        case NotAFile::kLinkToZero:
            return symlink("/dev/zero", path.c_str()) == 0;
        case NotAFile::kLinkToItself:
            return symlink(path.c_str(), path.c_str()) == 0;
        case NotAFile::kDanglingLink:
            return symlink((path + ".nowhere").c_str(), path.c_str()) == 0;
        default:
            break;
    }
    if (mkfifo(path.c_str(), 0644) != 0) return false;
    if (kind == NotAFile::kFifoAlone) return true;
    // A reader's open does not wait: it says on a pipe when it has the FIFO open, and the caller goes
    // on only then. A writer's open waits for the reader the test makes.
    bool reader = kind == NotAFile::kFifoWithReader;
    int opened[2] = {-1, -1};
    if (reader && pipe2(opened, O_CLOEXEC) != 0) return false;
    holder = fork();
    if (holder == 0) {
        int fd = open(path.c_str(), reader ? O_RDONLY | O_NONBLOCK : O_WRONLY);
        if (reader && fd >= 0 && write(opened[1], "o", 1) != 1) _exit(1);
        while (fd >= 0) pause();
        _exit(1);
    }
    if (!reader) return holder > 0;
    close(opened[1]);
    pollfd said{opened[0], POLLIN, 0};
    char byte = 0;
    bool open_now = holder > 0 && poll(&said, 1, 60000) == 1 && read(opened[0], &byte, 1) == 1;
    close(opened[0]);
    if (!open_now) release_holder(holder);
    return open_now;
}

// A regular file of that many bytes, all zero, that takes no room on the disk. False when this
// file system does not allow it.
inline bool make_sparse(const std::string& path, int64_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool made = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) close(fd);
    return made;
}

// Sizes about 32 bits: the largest a 32-bit size holds, one past it, 3 GB, and one that wraps
// to a small positive 32-bit number.
constexpr int64_t kLargeSizes[] = {2147483647LL, 2147483648LL, 3000000000LL, 4294967296LL + 100};

// The file type at path (S_IFMT bits of lstat), 0 when nothing is there.
inline mode_t type_at(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// What run_with_not_a_file saw.
struct NotAFileRun {
    bool made = false;  // false (and a line printed) when this system does not allow the kind
    ChildResult child;  // the child's result
    mode_t left = 0;    // the file type at the name after the run
};

// Makes the kind as name in a fresh temporary folder, runs body with that folder in a child
// for at most 20 s, ends the holder, notes what lies at the name and removes the folder.
inline NotAFileRun run_with_not_a_file(const std::string& name, NotAFile kind,
                                       const std::function<int(const std::string& dir)>& body) {
    NotAFileRun run;
    const std::string dir = temp_dir();
    const std::string path = dir + "/" + name;
    pid_t holder = -1;
    if (!make_not_a_file(path, kind, holder)) {
        std::printf("%s: cannot be made here\n", name_of(kind));
        return run;
    }
    run.made = true;
    run.child = run_child([&] { return body(dir); }, 20);
    release_holder(holder);
    run.left = type_at(path);
    run_command("rm -rf '" + dir + "'");
    return run;
}

}  // namespace vxtest
