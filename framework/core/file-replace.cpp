#include "framework/core/file-replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char kTempMark[] = ".tmp-";
constexpr size_t kSuffixLength = 6;
constexpr size_t kTempExtra = sizeof kTempMark - 1 + kSuffixLength;

// The temporary files under way, for sys_replace_remove_temps: a list of nodes that is only
// ever added to, so the cleanup can walk it from a signal handler or another thread while the
// program claims and releases nodes. A node's path is relative to its root descriptor; its
// folders are walked without following links.
enum NodeState { kFree = 0, kClaimed = 1, kFile = 2, kFolder = 3 };

}  // namespace

struct SysTempNode {
    SysTempNode* next;
    int state;     // a NodeState
    unsigned seq;  // odd while the node's root and path change
    int root;
    size_t capacity;
    char* path;
};

namespace {

SysTempNode* temp_nodes = nullptr;
int free_temp_nodes = 0;

SysTempNode* claim_node(int root, const std::string& path, bool folder) {
    size_t need = path.size() + 1;
    SysTempNode* node = nullptr;
    if (__atomic_load_n(&free_temp_nodes, __ATOMIC_ACQUIRE) > 0) {
        for (SysTempNode* n = __atomic_load_n(&temp_nodes, __ATOMIC_ACQUIRE); n && !node; n = n->next) {
            int expected = kFree;
            if (n->capacity >= need && __atomic_compare_exchange_n(&n->state, &expected, kClaimed, false,
                                                                   __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
                __atomic_sub_fetch(&free_temp_nodes, 1, __ATOMIC_ACQ_REL);
                node = n;
            }
        }
    }
    if (!node) {
        node = static_cast<SysTempNode*>(std::calloc(1, sizeof(SysTempNode)));
        size_t capacity = need < 64 ? 64 : need;
        char* buffer = node ? static_cast<char*>(std::calloc(1, capacity)) : nullptr;
        if (!buffer) {
            std::free(node);
            return nullptr;
        }
        node->state = kClaimed;
        node->capacity = capacity;
        node->path = buffer;
        node->next = __atomic_load_n(&temp_nodes, __ATOMIC_ACQUIRE);
        while (!__atomic_compare_exchange_n(&temp_nodes, &node->next, node, true, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE)) {
        }
    }
    __atomic_add_fetch(&node->seq, 1, __ATOMIC_ACQ_REL);
    node->root = root;
    for (size_t i = 0; i < need; ++i) __atomic_store_n(&node->path[i], path.c_str()[i], __ATOMIC_RELAXED);
    __atomic_add_fetch(&node->seq, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&node->state, folder ? kFolder : kFile, __ATOMIC_RELEASE);
    return node;
}

void release_node(SysTempNode*& node) {
    if (!node) return;
    __atomic_store_n(&node->state, kClaimed, __ATOMIC_RELEASE);
    __atomic_add_fetch(&node->seq, 2, __ATOMIC_ACQ_REL);
    __atomic_store_n(&node->state, kFree, __ATOMIC_RELEASE);
    __atomic_add_fetch(&free_temp_nodes, 1, __ATOMIC_ACQ_REL);
    node = nullptr;
}

// Removes root/path, its folders opened one after the other without following a link; only
// calls that are safe in a signal handler. path is the caller's own copy.
bool remove_below(int root, char* path, bool folder) {
    int dir = root, owned = -1;
    char* part = path;
    for (char* c = path; *c; ++c) {
        if (*c != '/') continue;
        *c = '\0';
        int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (owned >= 0) close(owned);
        if (next < 0) return false;
        dir = owned = next;
        part = c + 1;
    }
    bool removed = unlinkat(dir, part, folder ? AT_REMOVEDIR : 0) == 0;
    if (owned >= 0) close(owned);
    return removed;
}

// Whether the node still names what it named when seq was read.
bool node_unchanged(SysTempNode* n, unsigned seq, int kind) {
    return !(seq & 1) && __atomic_load_n(&n->seq, __ATOMIC_ACQUIRE) == seq &&
           __atomic_load_n(&n->state, __ATOMIC_ACQUIRE) == kind;
}

// Removes what the node names, its folders opened one part at a time (a path of any length);
// a node that changes meanwhile names another file and is left alone.
bool remove_node(SysTempNode* n, int kind) {
    unsigned seq = __atomic_load_n(&n->seq, __ATOMIC_ACQUIRE);
    if (!node_unchanged(n, seq, kind)) return false;
    int dir = n->root, owned = -1;
    bool removed = false;
    char part[NAME_MAX + 1];
    size_t length = 0;
    for (size_t i = 0; i < n->capacity; ++i) {
        char c = __atomic_load_n(&n->path[i], __ATOMIC_RELAXED);
        if (c != '/' && c != '\0') {
            if (length == NAME_MAX) break;
            part[length++] = c;
            continue;
        }
        part[length] = '\0';
        length = 0;
        if (!node_unchanged(n, seq, kind)) break;
        if (c == '\0') {
            removed = unlinkat(dir, part, kind == kFolder ? AT_REMOVEDIR : 0) == 0;
            break;
        }
        int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (owned >= 0) close(owned);
        owned = -1;
        if (next < 0) break;
        dir = owned = next;
    }
    if (owned >= 0) close(owned);
    return removed;
}

// Removes what every live node of the kind names; whether any was removed.
bool remove_nodes(int kind) {
    bool any = false;
    for (SysTempNode* n = __atomic_load_n(&temp_nodes, __ATOMIC_ACQUIRE); n; n = n->next)
        if (__atomic_load_n(&n->state, __ATOMIC_ACQUIRE) == kind && remove_node(n, kind)) any = true;
    return any;
}

// Six letters or digits, different on every call.
std::string unique_suffix() {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static uint64_t counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = (static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30) +
                 static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull +
                 __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) * 0xBF58476D1CE4E5B9ull;
    std::string suffix;
    for (size_t i = 0; i < kSuffixLength; ++i) {
        x ^= x >> 29;
        x *= 0x94D049BB133111EBull;
        suffix.push_back(digits[(x >> 32) % (sizeof digits - 1)]);
    }
    return suffix;
}

// The process's umask, read without changing it where the system tells it.
mode_t current_umask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

// The stem of the temporary name: the entry's name, cut so that the temporary name fits
// wherever the entry's own name fits.
std::string temp_stem(int folder, const std::string& base) {
    long max = fpathconf(folder, _PC_NAME_MAX);
    if (max <= 0 || max > NAME_MAX) max = NAME_MAX;
    size_t room = static_cast<size_t>(max) - kTempExtra;
    return base.size() > room ? base.substr(0, room) : base;
}

// The symbolic links that resolving path passes through, the folders' links as well as the
// file's own, each as the entry it is; as many as could be followed when the path stops
// resolving.
std::vector<SysReplacement::Entry> links_on_the_way(const std::string& path) {
    std::vector<SysReplacement::Entry> links;
    // What is resolved so far holds no link: "" is the root, "." the working folder.
    std::string done = path.compare(0, 1, "/") == 0 ? "" : ".";
    std::vector<std::string> todo;  // the parts left, the next one last
    auto push_parts = [&todo](const std::string& text) {
        std::vector<std::string> parts;
        for (size_t start = 0; start <= text.size();) {
            size_t end = std::min(text.find('/', start), text.size());
            if (end > start) parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push_parts(path);
    for (int hops = 0; !todo.empty();) {
        std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        std::string next = done + "/" + part;
        struct stat st {};
        if (part == ".." || (lstat(next.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))) {
            done = next;
            continue;
        }
        struct stat folder {};
        char target[PATH_MAX];
        ssize_t n =
            ++hops > 40 || !S_ISLNK(st.st_mode) || stat(done.empty() ? "/" : done.c_str(), &folder) != 0
                ? -1
                : readlink(next.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        links.push_back({folder.st_dev, folder.st_ino, part});
        std::string to(target, static_cast<size_t>(n));
        if (to[0] == '/') done.clear();
        push_parts(to);
    }
    return links;
}

}  // namespace

bool sys_path_lies_under(const std::string& real, const std::string& root) {
    if (root.empty() || real.compare(0, root.size(), root) != 0) return false;
    return real.size() == root.size() || root == "/" || real[root.size()] == '/';
}

std::string sys_fd_real_path(int fd) {
    char link[64], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0 || real[0] != '/') return {};
    return std::string(real, static_cast<size_t>(n));
}

bool sys_fd_lies_under(int fd, const char* root) {
    std::string real = sys_fd_real_path(fd);
    return root && !real.empty() && sys_path_lies_under(real, root);
}

void sys_replace_remove_temps() {
    int saved = errno;
    remove_nodes(kFile);
    // Folders made for the files go once empty, the deepest first: each round removes a level.
    for (int round = 0; round < PATH_MAX / 2 && remove_nodes(kFolder); ++round) {
    }
    errno = saved;
}

SysReplacement::~SysReplacement() { abandon(); }

int SysReplacement::fail(const char* what) {
    int error = errno;
    reason_ = std::string(what) + ": " + std::strerror(error);
    abandon();
    errno = error;
    return -1;
}

void SysReplacement::abandon() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
    temp_.clear();
    release_node(slot_);
    if (own_folder_ && folder_ >= 0) close(folder_);
    folder_ = -1;
    own_folder_ = false;
    removal_ = false;
    links_.clear();
}

int SysReplacement::open(const char* path, const char* root) {
    abandon();
    reason_.clear();
    std::string target = path ? path : "";
    if (target.empty()) {
        reason_ = "no path";
        return -1;
    }
    path_ = target;
    links_ = links_on_the_way(target);
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            reason_ = "not a regular file";
            return -1;
        }
        if (char* real = realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        reason_ = "not a regular file";
        return -1;
    }
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("cannot create a temporary file");
    if (root && !sys_fd_lies_under(fd, root)) {
        close(fd);
        reason_ = "not below the mounted folder";
        return -1;
    }
    return begin(fd, true, base, true);
}

int SysReplacement::open_at(int folder, const char* base) {
    abandon();
    reason_.clear();
    if (folder < 0 || !base || !*base || std::strchr(base, '/')) {
        reason_ = "no path";
        return -1;
    }
    path_ = base;
    return begin(folder, false, base, false);
}

int SysReplacement::open_removal(const char* path, const char* root) {
    abandon();
    reason_.clear();
    std::string target = path ? path : "";
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        reason_ = "no path";
        return -1;
    }
    path_ = target;
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open the folder");
    folder_ = fd;
    own_folder_ = true;
    if (root && !sys_fd_lies_under(fd, root)) {
        abandon();
        reason_ = "not below the mounted folder";
        return -1;
    }
    struct stat st {};
    if (fstatat(fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode)) {
        abandon();
        reason_ = "not a regular file";
        return -1;
    }
    base_ = base;
    removal_ = true;
    return 0;
}

int SysReplacement::begin(int folder, bool own_folder, const std::string& base, bool follows_links) {
    folder_ = folder;
    own_folder_ = own_folder;
    base_ = base;
    // The entry is looked at again in the folder that was opened: a link put in the place of a
    // file that open() resolved is not replaced.
    struct stat st {};
    bool exists = fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool regular = exists && S_ISREG(st.st_mode);
    if (exists && !regular && (follows_links || !S_ISLNK(st.st_mode))) {
        abandon();
        reason_ = "not a regular file";
        return -1;
    }
    mode_ = regular ? (st.st_mode & 0777) : (0666 & ~current_umask());
    std::string stem = temp_stem(folder, base);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = stem + kTempMark + unique_suffix();
        slot_ = claim_node(folder, temp_, false);
        fd = openat(folder, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) release_node(slot_);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        temp_.clear();
        return fail("cannot create a temporary file");
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        close(fd);
        return fail("cannot open");
    }
    return 0;
}

int SysReplacement::write(const void* data, size_t size) {
    if (!stream_) return -1;
    if (size && std::fwrite(data, 1, size, stream_) != size) return fail("write failed");
    return 0;
}

int SysReplacement::seek(long offset) {
    if (!stream_) return -1;
    return std::fseek(stream_, offset, SEEK_SET) == 0 ? 0 : fail("seek failed");
}

// Everything of a commit but the rename: the temporary file is complete on the disk and closed.
int SysReplacement::finish() {
    if (!stream_) return -1;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) return fail("write failed");
    if (fsync(fileno(stream_)) != 0) return fail("cannot flush to the disk");
    if (fchmod(fileno(stream_), mode_) != 0) return fail("cannot set the permissions");
    FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) return fail("write failed");
    return 0;
}

int SysReplacement::commit() {
    if (finish() != 0) return -1;
    if (renameat(folder_, temp_.c_str(), folder_, base_.c_str()) != 0)
        return fail("cannot rename over the file");
    temp_.clear();
    abandon();
    return 0;
}

namespace {

std::string below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

void remove_below(int root, const std::string& path, bool folder) {
    std::string copy = path;
    remove_below(root, copy.data(), folder);
}

// Every signal that ends the process unless it is caught, held off in this thread while it
// lives, so that a set of renames is never cut part-way by a signal or a handler of it: all but
// the faults the thread itself raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which
// cannot wait. SIGKILL alone cannot be held.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ, SIGXCPU, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                      SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGABRT})
            sigaddset(&stops, s);
        // The real-time signals end the process too; the C library keeps a few for itself and
        // refuses to add those.
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&stops, s);
        pthread_sigmask(SIG_BLOCK, &stops, &old_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t old_;
};

}  // namespace

int SysReplaceBatch::made_folder(const std::string& path) {
    SysTempNode* node = claim_node(root_, path, true);
    if (!node) return -1;
    folders_.push_back({path, node});
    return 0;
}

int SysReplaceBatch::add(int folder, const std::string& folder_path, const std::string& base,
                         const void* data, size_t size) {
    reason_.clear();
    failed_.clear();
    Pending pending;
    pending.shown = below(folder_path, base);
    struct stat st {};
    if (fstat(folder, &st) != 0) {
        reason_ = std::string("cannot open the folder: ") + std::strerror(errno);
        failed_ = pending.shown;
        return -1;
    }
    pending.entry = {st.st_dev, st.st_ino, base};
    if (refuse_one_file(pending) != 0) return -1;
    SysReplacement out;
    if (out.open_at(folder, base.c_str()) != 0 || out.write(data, size) != 0 || out.finish() != 0) {
        reason_ = out.reason();
        failed_ = below(folder_path, base);
        return -1;
    }
    // The temporary file is recorded by its path below root before the replacement lets it go,
    // so that it is never without a record.
    pending.folder = folder_path;
    pending.base = base;
    pending.temp = out.temp_;
    pending.temp_node = claim_node(root_, below(folder_path, out.temp_), false);
    if (!pending.temp_node) {
        errno = ENOMEM;
        reason_ = std::string("cannot record the temporary file: ") + std::strerror(errno);
        failed_ = below(folder_path, base);
        return -1;
    }
    out.temp_.clear();
    release_node(out.slot_);
    files_.push_back(std::move(pending));
    return 0;
}

// Makes fd the folder at path below root (-1 standing for root itself), opened one folder after
// the other without following a link; the folder open before is closed first.
int SysReplaceBatch::open_folder(const std::string& path, int& fd, std::string& open_path) {
    if (open_path == path && (fd >= 0 || path.empty())) return 0;
    if (fd >= 0) close(fd);
    fd = -1;
    open_path.clear();
    for (size_t start = 0; start < path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        int next = openat(fd >= 0 ? fd : root_, path.substr(start, end - start).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        if (fd >= 0) close(fd);
        fd = next;
        if (fd < 0) {
            errno = error;
            return -1;
        }
        start = end + 1;
    }
    open_path = path;
    return 0;
}

// A node for the entry's folder: the replacement's descriptor, or root with the path below it.
SysTempNode* SysReplaceBatch::claim(const Pending& p, const std::string& name) {
    return p.fd >= 0 ? claim_node(p.fd, name, false) : claim_node(root_, below(p.folder, name), false);
}

void SysReplaceBatch::remove_entry(const Pending& p, const std::string& name) {
    if (p.fd >= 0)
        unlinkat(p.fd, name.c_str(), 0);
    else
        remove_below(root_, below(p.folder, name), false);
}

int SysReplaceBatch::add(SysReplacement& file) {
    reason_.clear();
    failed_.clear();
    Pending pending;
    pending.fd = file.folder_;
    pending.base = file.base_;
    pending.removal = file.removal_;
    pending.shown = file.path_;
    pending.links = file.links_;
    // The entry is told by the descriptor the rename (or removal) goes through.
    struct stat st {};
    if (pending.fd >= 0 && fstat(pending.fd, &st) != 0) {
        reason_ = std::string("cannot open the folder: ") + std::strerror(errno);
        failed_ = pending.base;
        return -1;
    }
    pending.entry = {st.st_dev, st.st_ino, pending.base};
    if (pending.fd >= 0 && refuse_one_file(pending) != 0) return -1;
    // A set replaced together lies in one folder: the one its first file is replaced in.
    if (pending.fd >= 0 && !files_.empty() &&
        (pending.entry.dev != files_[0].entry.dev || pending.entry.ino != files_[0].entry.ino)) {
        reason_ = "not in the folder of " + files_[0].shown;
        failed_ = pending.shown;
        return -1;
    }
    if (pending.fd < 0 || (!pending.removal && file.finish() != 0)) {
        reason_ = file.reason().empty() ? "no file" : file.reason();
        failed_ = pending.base;
        return -1;
    }
    pending.temp = file.temp_;
    pending.temp_node = file.slot_;
    file.temp_.clear();
    file.slot_ = nullptr;
    files_.push_back(std::move(pending));
    return 0;
}

namespace {

bool same_entry(const SysReplacement::Entry& a, const SysReplacement::Entry& b) {
    return a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

bool passes(const std::vector<SysReplacement::Entry>& links, const SysReplacement::Entry& e) {
    return std::any_of(links.begin(), links.end(), [&](const auto& l) { return same_entry(l, e); });
}

}  // namespace

// Refuses p when it and a file already in the batch are one entry, or when one of them is a
// removal of a link that the other is reached through: the second rename would overwrite the
// first, or the removal would leave a name that no longer reaches its new file.
int SysReplaceBatch::refuse_one_file(const Pending& p) {
    for (const Pending& q : files_) {
        if (same_entry(p.entry, q.entry))
            reason_ = "the same file as " + q.shown;
        else if (q.removal && passes(p.links, q.entry))
            reason_ = "reached through " + q.shown + ", which the set removes";
        else if (p.removal && passes(q.links, p.entry))
            reason_ = "a link that " + q.shown + " is reached through";
        else
            continue;
        failed_ = p.shown;
        return -1;
    }
    return 0;
}

// A second name for the old file in dir, so that it can be put back; none when there is no old
// file, or when the file system cannot give it one (p.unkept).
int SysReplaceBatch::keep_old(Pending& p, int dir) {
    std::string stem = temp_stem(dir, p.base);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + kTempMark + unique_suffix();
        p.old_node = claim(p, name);
        if (!p.old_node) {
            errno = ENOMEM;
            return -1;
        }
        if (linkat(dir, p.base.c_str(), dir, name.c_str(), 0) == 0) {
            p.old = name;
            return 0;
        }
        int error = errno;
        release_node(p.old_node);
        if (error == ENOENT) return 0;
        // No hard links here (another user's file, a file system without them): the file is
        // replaced with no way back.
        if (error == EPERM || error == EOPNOTSUPP) {
            p.unkept = true;
            return 0;
        }
        errno = error;
        if (error != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

namespace {

SysReplaceHook replace_hook = nullptr;
void* replace_hook_context = nullptr;

}  // namespace

void sys_replace_set_hook(SysReplaceHook hook, void* context) {
    replace_hook = hook;
    replace_hook_context = context;
}

int SysReplaceBatch::commit() {
    reason_.clear();
    failed_.clear();
    int fd = -1;
    std::string open_path;
    // The folder of an entry: its own descriptor, or its path below root, opened one at a time.
    auto folder_of = [&](const Pending& p) {
        if (p.fd >= 0) return p.fd;
        if (open_folder(p.folder, fd, open_path) != 0) return -1;
        return fd >= 0 ? fd : root_;
    };
    auto stop = [&](const Pending& p, const char* what) {
        reason_ = std::string(what) + ": " + std::strerror(errno);
        failed_ = below(p.folder, p.base);
        return -1;
    };
    int rc = 0;
    // Every old file but the last first gets a second name, so that it can be put back; the
    // last is replaced only once every other file is in place. A removal keeps its entry so,
    // wherever it stands.
    for (size_t i = 0; i < files_.size(); ++i) {
        Pending& p = files_[i];
        if (i + 1 == files_.size() && !p.removal) break;
        int dir = folder_of(p);
        if (dir < 0) {
            rc = stop(p, "cannot open the folder");
            break;
        }
        if (keep_old(p, dir) != 0) {
            rc = stop(p, "cannot keep the old file");
            break;
        }
    }
    size_t done = 0;
    {
        StopSignalsHeld held;
        for (; rc == 0 && done < files_.size(); ++done) {
            if (replace_hook) replace_hook(replace_hook_context, static_cast<int>(done));
            Pending& p = files_[done];
            int dir = folder_of(p);
            if (dir < 0) {
                rc = stop(p, "cannot open the folder");
                break;
            }
            if (p.removal) {
                // No entry was there (nothing could be kept of it): nothing to remove.
                if ((!p.old.empty() || p.unkept) && unlinkat(dir, p.base.c_str(), 0) != 0 &&
                    errno != ENOENT) {
                    rc = stop(p, "cannot remove the file");
                    break;
                }
            } else if (renameat(dir, p.temp.c_str(), dir, p.base.c_str()) != 0) {
                rc = stop(p, "cannot rename over the file");
                break;
            } else {
                p.temp.clear();
                release_node(p.temp_node);
            }
            p.replaced = true;
        }
        int error = errno;
        // A failed commit puts the files already replaced back as they were, the last first.
        for (size_t j = done; rc != 0 && j-- > 0;) {
            Pending& p = files_[j];
            if (!p.replaced || (p.removal && p.old.empty() && !p.unkept)) continue;
            if (p.unkept) {
                reason_ += "; " + below(p.folder, p.base) + (p.removal ? ": removed" : ": replaced") +
                           ", the old file could not be kept";
                continue;
            }
            int dir = folder_of(p);
            int put = dir < 0         ? -1
                      : p.old.empty() ? unlinkat(dir, p.base.c_str(), 0)
                                      : renameat(dir, p.old.c_str(), dir, p.base.c_str());
            // An old file that cannot be put back stays under its second name.
            if (put != 0)
                reason_ += "; " + below(p.folder, p.base) +
                           ": cannot put the old file back: " + std::strerror(errno) +
                           (p.old.empty() ? "" : "; it is kept as " + p.old);
            p.old.clear();
            release_node(p.old_node);
        }
        if (rc == 0)
            for (Made& m : folders_) release_node(m.node);
        errno = error;
    }
    if (fd >= 0) close(fd);
    if (rc != 0) {
        int error = errno;
        abandon();
        errno = error;
        return -1;
    }
    // Every file is in place: the second names of the old files go.
    for (Pending& p : files_) {
        if (!p.old.empty()) remove_entry(p, p.old);
        release_node(p.old_node);
    }
    files_.clear();
    folders_.clear();
    return 0;
}

void SysReplaceBatch::abandon() {
    for (Pending& p : files_) {
        if (!p.temp.empty()) remove_entry(p, p.temp);
        release_node(p.temp_node);
        if (!p.old.empty()) remove_entry(p, p.old);
        release_node(p.old_node);
    }
    files_.clear();
    for (size_t i = folders_.size(); i-- > 0;) {
        remove_below(root_, folders_[i].path, true);
        release_node(folders_[i].node);
    }
    folders_.clear();
}

int sys_replace_together(SysReplacement* const* files, int count, std::string* reason) {
    int rc = files && count > 0 ? 0 : -1;
    std::string why = "no file";
    {
        // The batch borrows the replacements' folders, so it goes first.
        SysReplaceBatch set(-1);
        for (int i = 0; rc == 0 && i < count; ++i) rc = set.add(*files[i]);
        if (rc == 0) rc = set.commit();
        if (rc != 0 && files && count > 0) why = set.failed() + ": " + set.reason();
    }
    int error = errno;
    for (int i = 0; files && i < count; ++i) files[i]->abandon();
    if (rc != 0 && reason) *reason = why;
    errno = error;
    return rc;
}
