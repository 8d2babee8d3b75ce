#include "framework/core/file-pack-write.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/errors.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-replace.h"
#include "framework/core/file-walk.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"

namespace {

constexpr uint64_t kMaxOffset = UINT32_MAX;

void put_u32_le(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

struct Reason {
    char* text;
    int32_t size;
    int32_t fail(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        if (text && size > 0) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, static_cast<size_t>(size), format, args);
            va_end(args);
        }
        return sys_fail(code);
    }
};

// The faults of a name, or null when the program can ask for it.
const char* name_fault(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name.size() > UINT16_MAX) return "name longer than 65535 bytes";
    if (name.front() == '/') return "absolute name";
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return "name with a \"..\" part";
        start = end + 1;
    }
    return nullptr;
}

int32_t check_names(const SYS_PackItem_t* items, int32_t count, Reason& reason) {
    if (!items || count <= 0) return reason.fail(ERR_INVALID_ARGUMENT, "no entries");
    std::set<std::string_view> seen;
    for (int32_t i = 0; i < count; ++i) {
        if (!items[i].name) return reason.fail(ERR_INVALID_ARGUMENT, "entry %d has no name", i);
        if (items[i].size < 0 || (items[i].size > 0 && !items[i].data))
            return reason.fail(ERR_INVALID_ARGUMENT, "%s: no data", items[i].name);
        if (const char* fault = name_fault(items[i].name))
            return reason.fail(ERR_INVALID_ARGUMENT, "%s: %s", items[i].name, fault);
        if (!seen.insert(items[i].name).second)
            return reason.fail(ERR_INVALID_ARGUMENT, "%s: name given twice", items[i].name);
    }
    return 0;
}

// A tracked compressed block, released with its owner.
struct Block {
    void* data = nullptr;
    int32_t size = 0;
    ~Block() { SYS_MEM_FREE(data); }
};

// The output, written to a temporary file beside it and renamed over it once complete: a pack
// that is not finished never replaces the one that was there.
class Output {
public:
    Output(const char* path, Reason& reason) : path_(path), reason_(reason) {}
    int32_t open() {
        if (file_.open(path_) != 0)
            return reason_.fail(ERR_WRITE_OPEN, "%s: %s", path_, file_.reason().c_str());
        return put(std::string(SYS_PACK_HEADER_SIZE, '\0'));
    }
    int32_t put(std::string_view bytes) { return put(bytes.data(), bytes.size()); }
    int32_t put(const void* bytes, size_t size) {
        if (file_.write(bytes, size) != 0)
            return reason_.fail(ERR_WRITE_OPEN, "%s: %s", path_, file_.reason().c_str());
        at_ += size;
        if (at_ > kMaxOffset) return reason_.fail(ERR_RANGE, "%s: pack larger than 4 GiB", path_);
        return 0;
    }
    uint64_t at() const { return at_; }
    // Writes the header over its placeholder and puts the pack in place.
    int32_t finish(uint32_t count, uint32_t catalog) {
        std::string header = "VMPK";
        put_u32_le(header, count);
        put_u32_le(header, catalog);
        if (file_.seek(0) != 0 || file_.write(header.data(), header.size()) != 0 || file_.commit() != 0)
            return reason_.fail(ERR_WRITE_OPEN, "%s: %s", path_, file_.reason().c_str());
        return 0;
    }

private:
    const char* path_;
    Reason& reason_;
    SysReplacement file_;
    uint64_t at_ = 0;
};

int32_t write_pack(const char* path, const SYS_PackItem_t* items, int32_t count, Reason& reason) {
    if (!path) return reason.fail(ERR_INVALID_ARGUMENT, "no output path");
    if (check_names(items, count, reason)) return -1;
    Output out(path, reason);
    if (out.open()) return -1;
    std::string catalog;
    for (int32_t i = 0; i < count; ++i) {
        const SYS_PackItem_t& item = items[i];
        Block block;
        if (item.size > 0 && SYS_ZCompress(item.data, item.size, &block.data, &block.size))
            return reason.fail(SYS_GetError(), "%s: cannot compress", item.name);
        bool z = block.data && block.size < item.size;
        uint32_t stored = static_cast<uint32_t>(z ? block.size : item.size);
        put_u32_le(catalog, stored);
        put_u32_le(catalog, static_cast<uint32_t>(out.at()));
        catalog.push_back(static_cast<char>(z ? SYS_PACK_FLAG_Z : 0));
        size_t length = std::strlen(item.name);
        catalog.push_back(static_cast<char>(length));
        catalog.push_back(static_cast<char>(length >> 8));
        catalog.append(item.name, length);
        if (out.put(z ? block.data : item.data, stored)) return -1;
    }
    if (catalog.size() > static_cast<size_t>(INT32_MAX)) return reason.fail(ERR_RANGE, "catalog too large");
    uint64_t catalog_offset = out.at();
    Block block;
    if (SYS_ZCompress(catalog.data(), static_cast<int32_t>(catalog.size()), &block.data, &block.size))
        return reason.fail(SYS_GetError(), "cannot compress the catalog");
    if (out.put(block.data, static_cast<size_t>(block.size))) return -1;
    return out.finish(static_cast<uint32_t>(count), static_cast<uint32_t>(catalog_offset));
}

SysPackWalkHook walk_hook = nullptr;
void* walk_hook_context = nullptr;

void at_moment(const std::string& name, int32_t moment) {
    if (walk_hook) walk_hook(walk_hook_context, name.c_str(), moment);
}

// A descriptor closed with its owner.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// A name as a reason shows it: a name of more than a thousand bytes is cut.
std::string shown(const std::string& name) {
    return name.size() > 1000 ? name.substr(0, 1000) + "..." : name;
}

struct Packed {
    std::string name, data;
};

// The walk of one folder tree by descriptors, of any depth: every folder is opened in its
// parent's descriptor, every file in its folder's, neither through a link, and each is judged by
// what fstat says of the descriptor that is then read. A link is opened (following it) on its own
// descriptor, which must be a regular file below the folder being packed, as the descriptors of
// both show it; the bytes are read by reopening that same descriptor.
class Walk {
public:
    Walk(int root, const char* root_name, Reason& reason)
        : root_fd_(root), root_name_(root_name), reason_(reason) {}

    int32_t run() {
        if (int error = sys_folder_id(root_fd_, root_.id))
            return fault(root_name_, "cannot read the folder", error);
        // Folders are watched for moves, and the mount table for changes, where the system lets
        // them be (with /proc, within its limits); elsewhere each file read is judged afresh.
        watch_.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", watch_.fd);
        if (watch_.fd >= 0 && access(proc, F_OK) == 0)
            mounts_.fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (mounts_.fd < 0) judge_afresh();
        judged_.watch = watch_.fd;
        int fd = fcntl(root_fd_, F_DUPFD_CLOEXEC, 0);
        int error = fd < 0 ? errno : tree_.enter(fd, "");
        if (error) return fault(root_name_, "cannot read the folder", error);
        try {
            std::string name;
            while (tree_.next(name)) {
                std::string relative = tree_.path_of(name);
                if (relative.size() > UINT16_MAX)
                    return reason_.fail(ERR_INVALID_ARGUMENT, "%s: name longer than 65535 bytes",
                                        shown(relative).c_str());
                at_moment(relative, SYS_PACK_WALK_OPEN);
                if (entry(tree_.folder(), name, relative)) return -1;
            }
        } catch (const std::bad_alloc&) {
            return reason_.fail(ERR_NO_MEMORY, "%s: out of memory", shown(here()).c_str());
        }
        if (tree_.failed()) {
            std::string where = tree_.where().empty() ? root_name_ : tree_.where();
            if (tree_.error()) return fault(where, "cannot open the folder again", tree_.error());
            return reason_.fail(ERR_NO_FILE, "%s: %s", shown(where).c_str(), tree_.why().c_str());
        }
        return 0;
    }

    std::vector<Packed> files;
    std::vector<std::pair<std::string, const char*>> left_out;

private:
    int32_t fault(const std::string& name, const char* what, int error) {
        return reason_.fail(ERR_NO_FILE, "%s: %s: %s", shown(name).c_str(), what, std::strerror(error));
    }

    std::string here() const { return tree_.path().empty() ? root_name_ : tree_.path(); }

    int32_t entry(int folder_fd, const std::string& name, const std::string& relative) {
        struct stat seen {};
        if (fstatat(folder_fd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            return fault(relative, "cannot look at", errno);
        if (S_ISLNK(seen.st_mode)) return link(folder_fd, name, relative);
        // FIFOs, devices and sockets are never opened, so none can block or answer the open.
        if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) {
            left_out.emplace_back(relative, "not a regular file");
            return 0;
        }
        at_moment(relative, SYS_PACK_WALK_LOOKED);
        Descriptor fd(
            openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.fd < 0) {
            if (errno == ELOOP) return link(folder_fd, name, relative);  // a link put there since
            return fault(relative, "cannot open", errno);
        }
        struct stat opened {};
        if (fstat(fd.fd, &opened) != 0) return fault(relative, "cannot look at", errno);
        if (S_ISDIR(opened.st_mode)) {
            // Met again on the same mount only when moved while the walk runs: packing it twice
            // is refused. A folder bind-mounted at a second place is packed there as well.
            if (tree_.entered_before(fd.fd))
                return reason_.fail(ERR_NO_FILE, "%s: a folder met before under another name",
                                    shown(relative).c_str());
            // Watched, then seen still at its name, so that any move of it from here on shows,
            // also before the first of its files is judged.
            if (watch_.fd >= 0 && sys_watch_folder(watch_.fd, fd.fd) != 0) judge_afresh();
            struct stat still {};
            if (fstatat(folder_fd, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 ||
                still.st_dev != opened.st_dev || still.st_ino != opened.st_ino)
                return reason_.fail(ERR_NO_FILE, "%s: moved while it was packed", shown(relative).c_str());
            int error = tree_.enter(fd.fd, name);
            fd.fd = -1;  // the walk's now
            return error ? fault(relative, "cannot read the folder", error) : 0;
        }
        if (!S_ISREG(opened.st_mode)) {
            left_out.emplace_back(relative, "not a regular file");
            return 0;
        }
        at_moment(relative, SYS_PACK_WALK_READ);
        return read(fd.fd, relative, folder_fd, name, false);
    }

    int32_t link(int folder_fd, const std::string& name, const std::string& relative) {
        Descriptor target(openat(folder_fd, name.c_str(), O_PATH | O_CLOEXEC));
        if (target.fd < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
                left_out.emplace_back(relative, "broken link");
                return 0;
            }
            return fault(relative, "cannot open", errno);
        }
        struct stat opened {};
        if (fstat(target.fd, &opened) != 0) return fault(relative, "cannot look at", errno);
        if (S_ISDIR(opened.st_mode)) {
            left_out.emplace_back(relative, "link to a folder, not followed");
            return 0;
        }
        // The folder packed as its descriptor names it now, wherever it has moved; without /proc
        // nothing can be told.
        std::string real = sys_fd_real_path(root_fd_);
        root_.real = real.empty() ? nullptr : real.c_str();
        int below = !real.empty() || errno == ENAMETOOLONG
                        ? sys_entry_lies_under(folder_fd, name.c_str(), target.fd, root_, &judged_)
                        : -1;
        if (below < 0)
            return reason_.fail(ERR_NO_FILE, "%s: cannot tell where the link leads", shown(relative).c_str());
        if (below == 0) {
            left_out.emplace_back(relative, "link out of the folder");
            return 0;
        }
        if (!S_ISREG(opened.st_mode)) {
            left_out.emplace_back(relative, "not a regular file");
            return 0;
        }
        at_moment(relative, SYS_PACK_WALK_READ);
        char again[64];
        std::snprintf(again, sizeof again, "/proc/self/fd/%d", target.fd);
        Descriptor fd(open(again, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.fd < 0) return fault(relative, "cannot open", errno);
        struct stat read_from {};
        if (fstat(fd.fd, &read_from) != 0) return fault(relative, "cannot look at", errno);
        if (read_from.st_dev != opened.st_dev || read_from.st_ino != opened.st_ino)
            return reason_.fail(ERR_NO_FILE, "%s: replaced while it was opened", shown(relative).c_str());
        return read(fd.fd, relative, folder_fd, name, true);
    }

    // From now on every file read is judged afresh, by a climb from its folder that remembers
    // nothing: a folder could not be watched, so no move would show.
    void judge_afresh() {
        if (watch_.fd >= 0) close(watch_.fd);
        watch_.fd = -1;
        judged_.watch = -1;
    }

    // Whether nothing watched has moved and no mount has changed since the last look; what has
    // happened is taken, so the next look tells only of what follows it.
    bool quiet() {
        bool still = true;
        char events[4096];
        ssize_t n;
        while ((n = ::read(watch_.fd, events, sizeof events)) > 0 || (n < 0 && errno == EINTR)) still = false;
        if (n < 0 && errno != EAGAIN) still = false;
        pollfd changed{mounts_.fd, POLLPRI, 0};
        if (poll(&changed, 1, 0) != 0) still = false;
        return still;
    }

    // Whether the file open on fd lies below the root now: the walk's own, in the open folder
    // (and still there as name, when asked), or a link's, found through the link name there. With
    // memo, every folder a climb passes is watched, and a folder found before ends it. 1, 0, -1
    // with errno, or 2 for a file no longer at its name.
    int lies_below(int fd, int folder_fd, const std::string& name, bool linked, SysFoldersBelow* memo,
                   bool at_name) {
        if (linked) {
            std::string real = sys_fd_real_path(root_fd_);
            root_.real = real.empty() ? nullptr : real.c_str();
            return sys_entry_lies_under(folder_fd, name.c_str(), fd, root_, memo);
        }
        SysFolderId id;
        if (int error = sys_folder_id(folder_fd, id)) {
            errno = error;
            return -1;
        }
        int below = sys_folder_lies_under(folder_fd, id, root_, memo);
        // Looked at after the folder was: the file there then, in a folder below the root.
        struct stat there {}, opened {};
        if (below == 1 && at_name &&
            (fstatat(folder_fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || fstat(fd, &opened) != 0 ||
             there.st_dev != opened.st_dev || there.st_ino != opened.st_ino))
            below = 2;
        return below;
    }

    // Whether the file just read lay below the root as it was read. Watched, nothing has moved
    // and no mount has changed since the last look, which came before the file was opened: where
    // its folder lies now is where it lay. When something has, what the climbs remembered is
    // forgotten, and the file, which must also be still where it was opened, is judged again
    // until a judgement is followed by no move (a few times, else it is taken as moved out).
    // Where nothing can be watched, each judgement is made so, from nothing.
    int lay_below(int fd, int folder_fd, const std::string& name, bool linked) {
        if (watch_.fd < 0 || judged_.unwatched) {
            judge_afresh();
            return lies_below(fd, folder_fd, name, linked, nullptr, true);
        }
        int below = linked ? 1 : lies_below(fd, folder_fd, name, linked, &judged_, false);
        for (int tries = 0; tries < 4; ++tries) {
            if (below >= 0 && quiet() && !judged_.unwatched) return below;
            if (judged_.unwatched) {
                judge_afresh();
                return lies_below(fd, folder_fd, name, linked, nullptr, true);
            }
            judged_.below.clear();
            judged_.outside.clear();
            below = lies_below(fd, folder_fd, name, linked, &judged_, true);
        }
        return below < 0 ? below : 0;
    }

    // Reads the file open on fd, found as name in the open folder (through a link there when
    // linked), and takes it when it lay below the root as it was read.
    int32_t read(int fd, const std::string& relative, int folder_fd, const std::string& name, bool linked) {
        // A file larger than any entry is refused before any of it is held.
        struct stat info {};
        if (fstat(fd, &info) == 0 && info.st_size > INT32_MAX)
            return reason_.fail(ERR_NO_FILE, "%s: larger than 2 GiB", shown(relative).c_str());
        std::string data;
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fault(relative, "cannot read", errno);
            if (n == 0) break;
            data.append(buffer, static_cast<size_t>(n));
            if (data.size() > static_cast<size_t>(INT32_MAX))
                return reason_.fail(ERR_NO_FILE, "%s: larger than 2 GiB", shown(relative).c_str());
        }
        int below = lay_below(fd, folder_fd, name, linked);
        if (below == 2)
            return reason_.fail(ERR_NO_FILE, "%s: moved or replaced while it was packed", shown(relative).c_str());
        if (below == 0)
            return reason_.fail(ERR_NO_FILE, "%s: a folder on its way was moved or removed while it was packed",
                                shown(relative).c_str());
        if (below < 0) return fault(relative, "cannot tell where it lies", errno);
        files.push_back({relative, std::move(data)});
        return 0;
    }

    int root_fd_;
    SysRoot root_;  // its real path set for each link judged
    SysFoldersBelow judged_;  // what the links' climbs found, so each folder is climbed through once
    Descriptor watch_{-1};    // every folder seen below the root, and every one a climb passed
    Descriptor mounts_{-1};   // the mount table, which tells of its changes
    const char* root_name_;
    Reason& reason_;
    SysFolderWalk tree_;
};

}  // namespace

void sys_pack_walk_set_hook(SysPackWalkHook hook, void* context) {
    walk_hook = hook;
    walk_hook_context = context;
}

int32_t SYS_PackWrite(const char* path, const SYS_PackItem_t* items, int32_t count, char* reason,
                      int32_t reason_size) {
    SYS_ClearError();
    Reason r{reason, reason_size};
    return write_pack(path, items, count, r);
}

int32_t SYS_PackWriteDir(const char* dir, const char* path, char* reason, int32_t reason_size,
                         SYS_PackSkip_f skipped, void* context) {
    SYS_ClearError();
    Reason r{reason, reason_size};
    if (!dir) return r.fail(ERR_INVALID_ARGUMENT, "no directory");
    // The folder named may itself be a link; below it nothing is followed but checked links.
    Descriptor root(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return r.fail(ERR_NO_FILE, "%s: cannot read the folder: %s", dir, std::strerror(errno));
    Walk walk(root.fd, dir, r);
    if (walk.run()) return -1;
    std::sort(walk.files.begin(), walk.files.end(),
              [](const Packed& a, const Packed& b) { return a.name < b.name; });
    std::sort(walk.left_out.begin(), walk.left_out.end());
    if (skipped)
        for (const auto& [name, why] : walk.left_out) skipped(context, name.c_str(), why);
    std::vector<SYS_PackItem_t> items(walk.files.size());
    for (size_t i = 0; i < walk.files.size(); ++i)
        items[i] = {walk.files[i].name.c_str(), walk.files[i].data.data(),
                    static_cast<int32_t>(walk.files[i].data.size())};
    return write_pack(path, items.data(), static_cast<int32_t>(items.size()), r);
}
