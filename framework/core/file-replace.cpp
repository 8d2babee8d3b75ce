#include "framework/core/file-replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// program claims and releases nodes. A node's path is relative to its parent node's folder, or
// to its root descriptor when it has none; its folders are walked without following links. A
// parent is released only after every node below it.
enum NodeState { kFree = 0, kClaimed = 1, kFile = 2, kFolder = 3, kStep = 4 };  // kStep: never removed

}  // namespace

struct SysTempNode {
    SysTempNode* next;
    int state;     // a NodeState
    unsigned seq;  // odd while the node's root and path change
    int root;
    SysTempNode* parent;  // the folder's node the path is below, or null for root
    size_t depth;         // nodes from the top of the chain down to this one
    size_t capacity;
    char* path;
};

namespace {

SysTempNode* temp_nodes = nullptr;
int free_temp_nodes = 0;

// Room for the chain of the deepest node, so that the cleanup walks a chain of any depth without
// allocating: for each level, its node as walked and the folder reached there. It only grows; one
// it outgrew stays, as a cleanup may be using it.
struct ChainLevel {
    SysTempNode* node;
    unsigned seq;
    int parts;  // the folders its path passes: as many ".." lead back up
    dev_t dev;
    ino_t ino;
};
struct NodeChain {
    size_t capacity;
    ChainLevel levels[1];
};
NodeChain* node_chain = nullptr;
int node_chain_busy = 0;

bool reserve_chain(size_t depth) {
    NodeChain* chain = __atomic_load_n(&node_chain, __ATOMIC_ACQUIRE);
    while (!chain || chain->capacity < depth) {
        size_t capacity = std::max(depth, chain ? chain->capacity * 2 : size_t{64});
        auto* fresh = static_cast<NodeChain*>(std::calloc(1, sizeof(NodeChain) + capacity * sizeof(ChainLevel)));
        if (!fresh) return false;
        fresh->capacity = capacity;
        if (__atomic_compare_exchange_n(&node_chain, &chain, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            break;
        std::free(fresh);
    }
    return true;
}

SysTempNode* claim_node(int root, SysTempNode* parent, const std::string& path, int kind) {
    size_t depth = parent ? parent->depth + 1 : 1;
    if (!reserve_chain(depth)) return nullptr;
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
    __atomic_store_n(&node->parent, parent, __ATOMIC_RELAXED);
    __atomic_store_n(&node->depth, depth, __ATOMIC_RELAXED);
    for (size_t i = 0; i < need; ++i) __atomic_store_n(&node->path[i], path.c_str()[i], __ATOMIC_RELAXED);
    __atomic_add_fetch(&node->seq, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&node->state, kind, __ATOMIC_RELEASE);
    return node;
}

SysTempNode* claim_node(int root, const std::string& path, bool folder) {
    return claim_node(root, nullptr, path, folder ? kFolder : kFile);
}

void release_node(SysTempNode*& node) {
    if (!node) return;
    __atomic_store_n(&node->state, kClaimed, __ATOMIC_RELEASE);
    __atomic_add_fetch(&node->seq, 2, __ATOMIC_ACQ_REL);
    __atomic_store_n(&node->state, kFree, __ATOMIC_RELEASE);
    __atomic_add_fetch(&free_temp_nodes, 1, __ATOMIC_ACQ_REL);
    node = nullptr;
}

// Whether the node still names what it named when seq was read.
bool node_unchanged(SysTempNode* n, unsigned seq, int kind) {
    return !(seq & 1) && __atomic_load_n(&n->seq, __ATOMIC_ACQUIRE) == seq &&
           __atomic_load_n(&n->state, __ATOMIC_ACQUIRE) == kind;
}

// The node k steps below the top of n's chain (depth long), walked up from n.
SysTempNode* chain_at(SysTempNode* n, size_t depth, size_t k) {
    for (size_t at = depth - 1; n && at > k; --at) n = __atomic_load_n(&n->parent, __ATOMIC_RELAXED);
    return n;
}

SysTempNode* parent_of(SysTempNode* n) { return __atomic_load_n(&n->parent, __ATOMIC_RELAXED); }

// Copies the part of c's path that begins at *at into part and moves *at past it: 1 when more
// parts follow, 0 for the last, -1 for what no node holds.
int next_part(SysTempNode* c, size_t* at, char* part) {
    size_t length = 0, capacity = __atomic_load_n(&c->capacity, __ATOMIC_RELAXED);
    char* path = __atomic_load_n(&c->path, __ATOMIC_RELAXED);
    for (size_t i = *at; i < capacity; ++i) {
        char ch = __atomic_load_n(&path[i], __ATOMIC_RELAXED);
        if (ch != '/' && ch != '\0') {
            if (length == NAME_MAX) return -1;
            part[length++] = ch;
            continue;
        }
        part[length] = '\0';
        *at = i + 1;
        return length == 0 ? -1 : ch == '/' ? 1 : 0;
    }
    return -1;
}

int open_folder(int dir, const char* name) {
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes what n names, its path walked from dir without following a link; false when a part is
// not there or n changes meanwhile (it then names another file and is left alone).
bool remove_at(int dir, SysTempNode* n, unsigned seq, int kind) {
    char part[NAME_MAX + 1];
    size_t at = 0;
    int owned = -1;
    bool removed = false;
    for (;;) {
        int more = next_part(n, &at, part);
        if (more < 0 || !node_unchanged(n, seq, kind)) break;
        int from = owned >= 0 ? owned : dir;
        if (more == 0) {
            removed = unlinkat(from, part, kind == kFolder ? AT_REMOVEDIR : 0) == 0;
            break;
        }
        int next = open_folder(from, part);
        if (owned >= 0) close(owned);
        owned = next;
        if (owned < 0) break;
    }
    if (owned >= 0) close(owned);
    return removed;
}

// Removes what the node names, the folders of its chain opened top down one part at a time (a
// path of any length and depth, without recursion or allocation). Used while another cleanup
// holds the chain's room: each level is found by walking up from n, which costs depth per level.
bool remove_node(SysTempNode* n, int kind) {
    unsigned seq = __atomic_load_n(&n->seq, __ATOMIC_ACQUIRE);
    if (!node_unchanged(n, seq, kind)) return false;
    size_t depth = __atomic_load_n(&n->depth, __ATOMIC_RELAXED);
    SysTempNode* top = depth ? chain_at(n, depth, 0) : nullptr;
    if (!top) return false;
    int dir = __atomic_load_n(&top->root, __ATOMIC_RELAXED), owned = -1;
    char part[NAME_MAX + 1];
    bool ok = true;
    for (size_t k = 0; k + 1 < depth && ok; ++k) {
        SysTempNode* c = chain_at(n, depth, k);
        size_t at = 0;
        for (int more = 1; more == 1 && ok;) {
            more = c ? next_part(c, &at, part) : -1;
            int next = more >= 0 && node_unchanged(n, seq, kind) ? open_folder(dir, part) : -1;
            if (owned >= 0) close(owned);
            dir = owned = next;
            ok = next >= 0;
        }
    }
    bool removed = ok && remove_at(dir, n, seq, kind);
    if (owned >= 0) close(owned);
    return removed;
}

// A cleanup's place in the tree of nodes: the folder of chain level `held` (-1: none), opened
// top down without following a link. The next node is reached from the deepest level its chain
// shares with the held one, going back up through ".." only to the very folder walked down
// before; so a pass costs what the nodes' tree holds, not the depth of every node.
struct Walk {
    ChainLevel* levels = nullptr;
    size_t capacity = 0;
    long held = -1;
    int fd = -1;
    void drop() {
        if (fd >= 0) close(fd);
        fd = -1;
        held = -1;
    }
};

// Goes up from the held level to level `to` (-1: the chain's root), checking at each level that
// ".." is the folder walked down through; false, with nothing held, when it is not.
bool climb(Walk& w, long to) {
    while (w.held > to) {
        if (w.held == 0) {
            w.drop();
            return true;
        }
        for (int p = 0; p < w.levels[w.held].parts && w.fd >= 0; ++p) {
            int up = openat(w.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(w.fd);
            w.fd = up;
        }
        struct stat st {};
        const ChainLevel& above = w.levels[w.held - 1];
        if (w.fd < 0 || fstat(w.fd, &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) {
            w.drop();
            return false;
        }
        --w.held;
    }
    return true;
}

// Removes what n names through the walk: up to the level its chain shares with the held one,
// then down to its folder, holding each level reached.
bool remove_walked(SysTempNode* n, int kind, Walk& w) {
    unsigned seq = __atomic_load_n(&n->seq, __ATOMIC_ACQUIRE);
    if (!node_unchanged(n, seq, kind)) return false;
    size_t depth = __atomic_load_n(&n->depth, __ATOMIC_RELAXED);
    if (depth == 0 || depth > w.capacity) return remove_node(n, kind);
    ChainLevel* levels = w.levels;
    const long last = static_cast<long>(depth) - 1;  // n's own level
    long shared = -1;
    if (w.held >= 0) {
        SysTempNode* x = n;
        long m = last;
        for (; x && m > w.held; --m) x = parent_of(x);
        for (; x && m >= 0; --m, x = parent_of(x))
            if (x == levels[m].node && __atomic_load_n(&x->seq, __ATOMIC_ACQUIRE) == levels[m].seq) break;
        shared = x ? std::min(m, last - 1) : -1;
    }
    if (!climb(w, shared)) shared = -1;
    SysTempNode* x = n;
    for (long k = last; k > shared; --k, x = parent_of(x)) {
        if (!x) return false;
        levels[k].node = x;
        levels[k].seq = __atomic_load_n(&x->seq, __ATOMIC_ACQUIRE);
    }
    if (x != (shared >= 0 ? levels[shared].node : nullptr)) return false;  // the chain changed
    char part[NAME_MAX + 1];
    for (long k = shared + 1; k < last; ++k) {
        int dir = w.held >= 0 ? w.fd : __atomic_load_n(&levels[0].node->root, __ATOMIC_RELAXED);
        int owned = -1, parts = 0;
        size_t at = 0;
        for (int more = 1; more == 1;) {
            more = next_part(levels[k].node, &at, part);
            int next = more >= 0 && node_unchanged(n, seq, kind) ? open_folder(owned >= 0 ? owned : dir, part) : -1;
            if (owned >= 0) close(owned);
            owned = next;
            if (owned < 0) return false;
            ++parts;
        }
        struct stat st {};
        if (fstat(owned, &st) != 0) {
            close(owned);
            return false;
        }
        if (w.fd >= 0) close(w.fd);
        w.fd = owned;
        w.held = k;
        levels[k].parts = parts;
        levels[k].dev = st.st_dev;
        levels[k].ino = st.st_ino;
    }
    int dir = w.held >= 0 ? w.fd : __atomic_load_n(&levels[0].node->root, __ATOMIC_RELAXED);
    return remove_at(dir, n, seq, kind);
}

// Removes what every live node of the kind names; whether any was removed. A folder removed
// takes the folders made above it that it leaves empty, so a chain goes in one pass.
bool remove_nodes(int kind) {
    bool any = false;
    Walk w;
    int idle = 0;
    bool owns = __atomic_compare_exchange_n(&node_chain_busy, &idle, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    if (NodeChain* chain = owns ? __atomic_load_n(&node_chain, __ATOMIC_ACQUIRE) : nullptr) {
        w.levels = chain->levels;
        w.capacity = chain->capacity;
    }
    for (SysTempNode* n = __atomic_load_n(&temp_nodes, __ATOMIC_ACQUIRE); n; n = n->next) {
        if (__atomic_load_n(&n->state, __ATOMIC_ACQUIRE) != kind) continue;
        for (SysTempNode* c = n; c && remove_walked(c, kind, w); c = parent_of(c)) {
            any = true;
            if (kind != kFolder || !parent_of(c) || __atomic_load_n(&parent_of(c)->state, __ATOMIC_ACQUIRE) != kFolder)
                break;
        }
    }
    w.drop();
    if (owns) __atomic_store_n(&node_chain_busy, 0, __ATOMIC_RELEASE);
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
// resolving. The way is followed from folder to folder by descriptors, so it goes on at any
// depth.
std::vector<SysReplacement::Entry> links_on_the_way(const std::string& path) {
    std::vector<SysReplacement::Entry> links;
    // The folder resolved so far, which holds no link on its way.
    int done = open(path.compare(0, 1, "/") == 0 ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    for (int hops = 0; done >= 0 && !todo.empty();) {
        std::string part = todo.back();
        todo.pop_back();
        if (part == ".") continue;
        struct stat st {};
        bool there = part == ".." || fstatat(done, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there) break;
        if (part == ".." || !S_ISLNK(st.st_mode)) {
            if (todo.empty()) break;
            int next = openat(done, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(done);
            done = next;
            continue;
        }
        struct stat folder {};
        char target[PATH_MAX];
        ssize_t n = ++hops > 40 || fstat(done, &folder) != 0
                        ? -1
                        : readlinkat(done, part.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        links.push_back({folder.st_dev, folder.st_ino, part});
        std::string to(target, static_cast<size_t>(n));
        if (to[0] == '/') {
            close(done);
            done = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        push_parts(to);
    }
    if (done >= 0) close(done);
    return links;
}

// The folder that holds what the name of the open folder leads to, the links of the name's chain
// followed one link's text at a time (so no path longer than a link's text is ever resolved), and
// in base the name there, which is no link. The folder itself when the name is no link (owned
// false), a new O_PATH descriptor otherwise; -1 with errno when the chain is broken, loops, or
// ends in a folder's "." or "..".
int open_link_end(int folder, const std::string& name, std::string& base, bool& owned) {
    int dir = folder;
    owned = false;
    std::string part = name;
    auto fail = [&](int error) {
        if (owned) close(dir);
        owned = false;
        errno = error;
        return -1;
    };
    for (int hops = 0;; ++hops) {
        if (part.empty() || part == "." || part == "..") return fail(EISDIR);
        struct stat st {};
        if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
        if (!S_ISLNK(st.st_mode)) {
            base = part;
            return dir;
        }
        if (hops == 40) return fail(ELOOP);
        char text[PATH_MAX];
        ssize_t n = readlinkat(dir, part.c_str(), text, sizeof text - 1);
        if (n <= 0) return fail(n < 0 ? errno : ENOENT);
        std::string to(text, static_cast<size_t>(n));
        size_t slash = to.rfind('/');
        part = slash == std::string::npos ? to : to.substr(slash + 1);
        if (slash == std::string::npos) continue;
        std::string head = slash == 0 ? "/" : to.substr(0, slash);
        int next = openat(dir, head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return fail(errno);
        if (owned) close(dir);
        dir = next;
        owned = true;
    }
}

uint64_t climb_steps = 0;

// Whether the folder open on fd (of identity start) is root or lies below it, climbed to through
// "..": each folder on the way is compared with root by identity, up to "/", which is its own
// parent. 1 below, 0 not; -1 with errno when a step cannot be taken, *first set when it was the
// first (a folder that may not be searched). With memo, a folder found there ends the climb, and
// the folders passed are remembered on the side the climb ended.
int climbs_to(int fd, const SysFolderId& start, const SysRoot& root, SysFoldersBelow* memo, bool* first) {
    constexpr size_t kMostSteps = size_t{1} << 20;
    SysFolderId id = start;
    std::vector<SysFolderId> passed;
    int at = -1, judged = 0, error = 0;
    *first = false;
    for (size_t step = 0; step < kMostSteps; ++step) {
        if (id == root.id || (memo && memo->below.count(id))) {
            judged = 1;
            break;
        }
        if (memo && memo->outside.count(id)) break;
        if (memo) passed.push_back(id);
        // Watched before the step above it, so that its place from then on is what the climb saw.
        if (memo && memo->watch >= 0 && !memo->unwatched)
            memo->unwatched = sys_watch_folder(memo->watch, at >= 0 ? at : fd);
        if (sys_climb_hook) sys_climb_hook(id);
        int up = openat(at >= 0 ? at : fd, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        error = up < 0 ? errno : 0;
        __atomic_add_fetch(&climb_steps, 1, __ATOMIC_RELAXED);
        if (at >= 0) close(at);
        at = up;
        SysFolderId next;
        if (!error) error = sys_folder_id(up, next);
        if (error) {
            *first = step == 0;
            judged = -1;
            break;
        }
        if (next == id) break;
        id = next;
    }
    if (at >= 0) close(at);
    if (memo && judged >= 0) (judged ? memo->below : memo->outside).insert(passed.begin(), passed.end());
    errno = error;
    return judged;
}

}  // namespace

int sys_folder_lies_under(int fd, const SysFolderId& id, const SysRoot& root, SysFoldersBelow* below) {
    bool first = false;
    return climbs_to(fd, id, root, below, &first);
}

int sys_watch_folder(int watch, int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(watch, path, IN_MOVE_SELF | IN_DELETE_SELF) < 0 ? errno : 0;
}

int sys_folder_id(int fd, SysFolderId& id) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_MNT_ID, &sx) != 0)
        return errno;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.ino = sx.stx_ino;
    id.mount = sx.stx_mask & STATX_MNT_ID ? sx.stx_mnt_id : 0;
    return 0;
}

int sys_fd_lies_under(int fd, const SysRoot& root, SysFoldersBelow* below) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    std::string real = sys_fd_real_path(fd);
    if (real.empty() && errno != ENAMETOOLONG) return -1;
    if (!real.empty() && root.real && !sys_path_lies_under(real, root.real)) return 0;
    SysFolderId id;
    bool first = false;
    if (S_ISDIR(st.st_mode)) {
        if (int error = sys_folder_id(fd, id)) {
            errno = error;
            return -1;
        }
        int judged = climbs_to(fd, id, root, below, &first);
        // A folder that may not be searched cannot be climbed from: it is judged by its parent.
        if (judged >= 0 || !first || errno != EACCES || real.empty()) return judged;
    } else if (real.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Anything else lies where the folder that holds it lies: the one its real path names, taken
    // only while the file is there under that name.
    size_t slash = real.rfind('/');
    std::string base = real.substr(slash + 1);
    int folder = open(slash == 0 ? "/" : real.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return base.empty() || errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    struct stat there {};
    int judged = 0;
    if (!base.empty() && fstatat(folder, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
        int error = sys_folder_id(folder, id);
        judged = error ? -1 : climbs_to(folder, id, root, below, &first);
        if (error) errno = error;
    }
    int error = errno;
    close(folder);
    errno = error;
    return judged;
}

int sys_entry_lies_under(int folder, const char* name, int fd, const SysRoot& root, SysFoldersBelow* below) {
    int judged = sys_fd_lies_under(fd, root, below);
    if (judged >= 0 || errno != ENAMETOOLONG || !name) return judged;
    struct stat opened {};
    if (fstat(fd, &opened) != 0) return -1;
    std::string base;
    bool owned = false;
    int end = open_link_end(folder, name, base, owned);
    if (end < 0) return 0;
    struct stat there {};
    bool same = fstatat(end, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                there.st_dev == opened.st_dev && there.st_ino == opened.st_ino;
    judged = same ? sys_fd_lies_under(end, root, below) : 0;
    int error = errno;
    if (owned) close(end);
    errno = error;
    return judged;
}

bool sys_path_lies_under(const std::string& real, const std::string& root) {
    if (root.empty() || real.compare(0, root.size(), root) != 0) return false;
    return real.size() == root.size() || root == "/" || real[root.size()] == '/';
}

void (*sys_climb_hook)(const SysFolderId& at) = nullptr;

uint64_t sys_climb_steps() { return __atomic_load_n(&climb_steps, __ATOMIC_RELAXED); }

std::string sys_fd_real_path(int fd) {
    char link[64], real[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0 || real[0] != '/') {
        if (n >= 0) errno = ENOENT;
        return {};
    }
    return std::string(real, static_cast<size_t>(n));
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
    // A temporary file that stays is named after the reason.
    if (!temp_.empty() && unlinkat(folder_, temp_.c_str(), 0) != 0 && errno != ENOENT) {
        size_t slash = path_.rfind('/');
        reason_ += "; " + (slash == std::string::npos ? "" : path_.substr(0, slash + 1)) + temp_ +
                   ": cannot remove: " + std::strerror(errno);
    }
    temp_.clear();
    release_node(slot_);
    if (own_folder_ && folder_ >= 0) close(folder_);
    folder_ = -1;
    own_folder_ = false;
    removal_ = false;
    elsewhere_ = false;
    links_.clear();
}

int SysReplacement::open(const char* path, const SysRoot* root) {
    abandon();
    reason_.clear();
    std::string target = path ? path : "";
    if (target.empty()) {
        reason_ = "no path";
        return -1;
    }
    path_ = target;
    links_ = links_on_the_way(target);
    // The folder the name is in, its own link (when it is one) not followed.
    size_t named_slash = target.rfind('/');
    std::string named = named_slash == std::string::npos ? "."
                        : named_slash == 0               ? "/"
                                                         : target.substr(0, named_slash);
    struct stat named_st {};
    bool named_known = stat(named.c_str(), &named_st) == 0;
    struct stat st {};
    bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        reason_ = "not a regular file";
        return -1;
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
    // A file that is there is replaced in the folder it really lies in, its links followed from
    // this folder one after the other.
    if (exists) {
        std::string end_base;
        bool owned = false;
        int end = open_link_end(fd, base, end_base, owned);
        if (end >= 0 && owned) {
            close(fd);
            fd = end;
        }
        if (end >= 0) base = end_base;
    }
    if (root && sys_fd_lies_under(fd, *root) != 1) {
        close(fd);
        reason_ = "not below the mounted folder";
        return -1;
    }
    struct stat real_st {};
    elsewhere_ = named_known && fstat(fd, &real_st) == 0 &&
                 (real_st.st_dev != named_st.st_dev || real_st.st_ino != named_st.st_ino);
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

int SysReplacement::open_removal(const char* path, const SysRoot* root) {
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
    if (root && sys_fd_lies_under(fd, *root) != 1) {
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

// Every signal that ends the process unless it is caught, held off in this thread while it
// lives, so that a set of renames is never cut part-way by a signal or a handler of it: all but
// the crashes (SIGSEGV, SIGBUS, SIGFPE, SIGILL), which cannot wait. SIGTRAP and SIGSYS are held
// as sent by another process; raised by the thread itself, the kernel delivers them anyway, at
// their default. SIGKILL alone cannot be held.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ, SIGXCPU, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                      SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGABRT, SIGTRAP, SIGSYS})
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

// Finds or adds the record of name in parent; a made folder's node is one the cleanup removes.
int SysReplaceBatch::record(int parent, const std::string& name, bool made, const struct stat* st) {
    auto found = folder_index_.find({parent, name});
    int index = found != folder_index_.end() ? found->second : -1;
    if (index < 0) {
        SysTempNode* node = claim_node(root_, folders_[parent].node, name, made ? kFolder : kStep);
        if (!node) return -1;
        try {
            folders_.push_back({parent, name, node});
            folder_index_.emplace(std::make_pair(parent, name), static_cast<int>(folders_.size()) - 1);
        } catch (const std::bad_alloc&) {
            if (folders_.size() > 0 && folders_.back().node == node) folders_.pop_back();
            release_node(node);
            return -1;
        }
        index = static_cast<int>(folders_.size()) - 1;
    } else if (made && !folders_[index].made) {
        __atomic_store_n(&folders_[index].node->state, kFolder, __ATOMIC_RELEASE);
    }
    Folder& f = folders_[index];
    f.made = f.made || made;
    if (st) {
        f.dev = st->st_dev;
        f.ino = st->st_ino;
        f.known = true;
    }
    return index;
}

// The record of a path below root, its folders recorded as they were there.
int SysReplaceBatch::index_of(const std::string& path) {
    int index = kRoot;
    for (size_t start = 0; index >= 0 && start < path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        if (end > start) index = record(index, path.substr(start, end - start), false, nullptr);
        start = end + 1;
    }
    return index;
}

std::string SysReplaceBatch::path_of(int index, const std::string& name) const {
    std::vector<int> chain;
    for (int i = index; i > kRoot; i = folders_[i].parent) chain.push_back(i);
    std::string path;
    for (size_t k = chain.size(); k-- > 0;) path += folders_[chain[k]].name + "/";
    return path + name;
}

std::string SysReplaceBatch::shown_of(const Pending& p) const {
    return p.shown.empty() ? path_of(p.folder, p.base) : p.shown;
}

int SysReplaceBatch::make_folder(int parent, int parent_fd, const std::string& name) {
    if (parent < 0 || parent >= static_cast<int>(folders_.size())) {
        errno = EINVAL;
        return -1;
    }
    StopSignalsHeld held;
    if (mkdirat(parent_fd, name.c_str(), 0755) != 0) return -1;
    struct stat st {};
    int index = fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    ? record(parent, name, true, &st)
                    : record(parent, name, true, nullptr);
    if (index < 0) {
        unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
        errno = ENOMEM;
    }
    return index;
}

int SysReplaceBatch::folder(int parent, int fd, const std::string& name) {
    if (parent < 0 || parent >= static_cast<int>(folders_.size())) {
        errno = EINVAL;
        return -1;
    }
    struct stat st {};
    int index = record(parent, name, false, fstat(fd, &st) == 0 ? &st : nullptr);
    if (index < 0) errno = ENOMEM;
    return index;
}

int SysReplaceBatch::made_folder(const std::string& path) {
    size_t slash = path.rfind('/');
    int parent = slash == std::string::npos ? kRoot : index_of(path.substr(0, slash));
    if (parent < 0) return -1;
    return record(parent, slash == std::string::npos ? path : path.substr(slash + 1), true, nullptr) < 0 ? -1 : 0;
}

int SysReplaceBatch::add(int folder, const std::string& folder_path, const std::string& base,
                         const void* data, size_t size) {
    int index = index_of(folder_path);
    if (index < 0) {
        reason_ = std::string("cannot record the folder: ") + std::strerror(ENOMEM);
        failed_ = below(folder_path, base);
        return -1;
    }
    return add_at(folder, index, base, data, size);
}

int SysReplaceBatch::add_at(int folder, int index, const std::string& base, const void* data, size_t size) {
    reason_.clear();
    failed_.clear();
    Pending pending;
    pending.folder = index >= 0 && index < static_cast<int>(folders_.size()) ? index : kRoot;
    pending.base = base;
    struct stat st {};
    if (index != pending.folder || fstat(folder, &st) != 0) {
        reason_ = std::string("cannot open the folder: ") + std::strerror(index != pending.folder ? EINVAL : errno);
        failed_ = shown_of(pending);
        return -1;
    }
    pending.entry = {st.st_dev, st.st_ino, base};
    if (refuse_one_file(pending) != 0) return -1;
    SysReplacement out;
    if (out.open_at(folder, base.c_str()) != 0 || out.write(data, size) != 0 || out.finish() != 0) {
        reason_ = out.reason();
        failed_ = shown_of(pending);
        return -1;
    }
    // The temporary file is recorded by its name below its folder's record before the
    // replacement lets it go, so that it is never without a record.
    pending.temp = out.temp_;
    pending.temp_node = claim_node(root_, folders_[pending.folder].node, out.temp_, kFile);
    if (!pending.temp_node) {
        errno = ENOMEM;
        reason_ = std::string("cannot record the temporary file: ") + std::strerror(errno);
        failed_ = shown_of(pending);
        return -1;
    }
    out.temp_.clear();
    release_node(out.slot_);
    keep_folder(pending.folder, folder);
    files_.push_back(std::move(pending));
    note_file(files_.size() - 1);
    return 0;
}

// The folder recorded as index, opened one folder after the other from root without following a
// link (root itself for kRoot), or -1. The folder last opened stays open for the next call; one
// opened below the wanted folder goes up through "..", when that is the folder recorded.
int SysReplaceBatch::folder_fd(int index) {
    if (index == kRoot) return root_;
    if (open_fd_ >= 0 && open_index_ == index) return open_fd_;
    if (open_fd_ >= 0 && folders_[open_index_].parent == index && folders_[index].known) {
        int up = openat(open_fd_, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (up >= 0 && fstat(up, &st) == 0 && st.st_dev == folders_[index].dev && st.st_ino == folders_[index].ino) {
            close(open_fd_);
            open_fd_ = up;
            open_index_ = index;
            return open_fd_;
        }
        if (up >= 0) close(up);
    }
    if (open_fd_ >= 0) close(open_fd_);
    open_fd_ = -1;
    open_index_ = kRoot;
    std::vector<int> chain;
    for (int i = index; i > kRoot; i = folders_[i].parent) chain.push_back(i);
    int fd = -1;
    for (size_t k = chain.size(); k-- > 0;) {
        int next = openat(fd >= 0 ? fd : root_, folders_[chain[k]].name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        if (fd >= 0) close(fd);
        fd = next;
        if (fd < 0) {
            errno = error;
            return -1;
        }
    }
    open_fd_ = fd;
    open_index_ = index;
    return fd;
}

// Keeps a descriptor of the folder recorded as index (open on fd), the one its temporary files
// are written in, for their removal: at most a quarter of the descriptors the process may open,
// and never more than 32, so that a batch of many folders never runs short; past that, or when
// none can be had, the folder is found again by its path.
void SysReplaceBatch::keep_folder(int index, int fd) {
    Folder& f = folders_[index];
    if (index == kRoot || f.kept >= 0) return;
    rlimit limit {};
    rlim_t most = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur / 4 : 0;
    if (kept_count_ >= 32 || static_cast<rlim_t>(kept_count_) >= most) return;
    f.kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (f.kept >= 0) ++kept_count_;
}

// A node for the entry's folder: the replacement's descriptor, or its folder's record.
SysTempNode* SysReplaceBatch::claim(const Pending& p, const std::string& name) {
    return p.fd >= 0 ? claim_node(p.fd, name, false) : claim_node(root_, folders_[p.folder].node, name, kFile);
}

// Removes the batch's own entry name (a temporary file or a second name) beside p, through the
// folder's kept descriptor when asked and there is one; one that is still there afterwards is
// named in left_, with the reason.
void SysReplaceBatch::remove_entry(const Pending& p, const std::string& name, bool through_kept) {
    int kept = p.fd < 0 && through_kept ? folders_[p.folder].kept : -1;
    int dir = p.fd >= 0 ? p.fd : kept >= 0 ? kept : folder_fd(p.folder);
    if (dir >= 0 && (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)) return;
    std::string shown = shown_of(p);
    size_t slash = shown.rfind('/');
    shown = (slash == std::string::npos ? "" : shown.substr(0, slash + 1)) + name;
    left_.push_back(shown + ": cannot remove: " + std::strerror(errno));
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
    // A removal acts on the name, a replacement on the file: in a set with a removal, a name that
    // is a link to a file of another folder would leave the names' folder and the files' apart.
    pending.elsewhere = file.elsewhere_;
    for (const Pending& p : files_) {
        if (!(p.removal && pending.elsewhere) && !(pending.removal && p.elsewhere)) continue;
        const Pending& linked = pending.elsewhere ? pending : p;
        reason_ = "a link to a file of another folder";
        failed_ = linked.shown;
        return -1;
    }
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
    note_file(files_.size() - 1);
    return 0;
}

// Refuses p when it and a file already in the batch are one entry, or when one of them is a
// removal of a link that the other is reached through: the second rename would overwrite the
// first, or the removal would leave a name that no longer reaches its new file.
int SysReplaceBatch::refuse_one_file(const Pending& p) {
    auto key = [](const SysReplacement::Entry& e) { return EntryKey{e.dev, e.ino, e.name}; };
    if (auto same = entries_.find(key(p.entry)); same != entries_.end()) {
        reason_ = "the same file as " + shown_of(files_[same->second]);
    } else if (auto removed = std::find_if(p.links.begin(), p.links.end(),
                                           [&](const auto& l) { return removals_.count(key(l)) != 0; });
               removed != p.links.end()) {
        reason_ = "reached through " + shown_of(files_[removals_.at(key(*removed))]) + ", which the set removes";
    } else if (auto through = p.removal ? links_.find(key(p.entry)) : links_.end(); through != links_.end()) {
        reason_ = "a link that " + shown_of(files_[through->second]) + " is reached through";
    } else {
        return 0;
    }
    failed_ = shown_of(p);
    return -1;
}

// Takes the file just added at index into the lookups of refuse_one_file.
void SysReplaceBatch::note_file(size_t index) {
    const Pending& p = files_[index];
    entries_.emplace(EntryKey{p.entry.dev, p.entry.ino, p.entry.name}, index);
    if (p.removal) removals_.emplace(EntryKey{p.entry.dev, p.entry.ino, p.entry.name}, index);
    for (const auto& l : p.links) links_.emplace(EntryKey{l.dev, l.ino, l.name}, index);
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
            const Folder& f = folders_[p.folder];
            struct stat st {};
            p.old_in_kept = p.fd < 0 && f.kept >= 0 && fstat(dir, &st) == 0 && st.st_dev == p.entry.dev &&
                            st.st_ino == p.entry.ino;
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
    left_.clear();
    // The folder of an entry: its own descriptor, or its record's, opened one folder at a time.
    auto folder_of = [&](const Pending& p) { return p.fd >= 0 ? p.fd : folder_fd(p.folder); };
    auto stop = [&](const Pending& p, const char* what) {
        reason_ = std::string(what) + ": " + std::strerror(errno);
        failed_ = shown_of(p);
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
                reason_ += "; " + shown_of(p) + (p.removal ? ": removed" : ": replaced") +
                           ", the old file could not be kept";
                continue;
            }
            int dir = folder_of(p);
            int put = dir < 0         ? -1
                      : p.old.empty() ? unlinkat(dir, p.base.c_str(), 0)
                                      : renameat(dir, p.old.c_str(), dir, p.base.c_str());
            // An old file that cannot be put back stays under its second name.
            if (put != 0)
                reason_ += "; " + shown_of(p) +
                           ": cannot put the old file back: " + std::strerror(errno) +
                           (p.old.empty() ? "" : "; it is kept as " + p.old);
            p.old.clear();
            release_node(p.old_node);
        }
        // The folders made stay: their nodes become steps, released once nothing is below them.
        // The second names of the old files go before the held signals are let through, so a
        // stop that was held finds every file in place and no second name left.
        if (rc == 0) {
            for (Folder& f : folders_)
                if (f.node) __atomic_store_n(&f.node->state, kStep, __ATOMIC_RELEASE);
            for (Pending& p : files_) {
                if (!p.old.empty()) remove_entry(p, p.old, p.old_in_kept);
                release_node(p.old_node);
            }
        }
        errno = error;
    }
    if (rc != 0) {
        int error = errno;
        abandon();
        errno = error;
        return -1;
    }
    // Every file is in place, so the batch is replaced; what it could not remove is named.
    for (const std::string& left : left_) reason_ += (reason_.empty() ? "" : "; ") + left;
    files_.clear();
    entries_.clear();
    removals_.clear();
    links_.clear();
    release_folders(false);
    return 0;
}

void SysReplaceBatch::abandon() {
    size_t named = left_.size();
    for (Pending& p : files_) {
        if (!p.temp.empty()) remove_entry(p, p.temp, true);
        release_node(p.temp_node);
        if (!p.old.empty()) remove_entry(p, p.old, p.old_in_kept);
        release_node(p.old_node);
    }
    for (size_t i = named; i < left_.size(); ++i) reason_ += (reason_.empty() ? "" : "; ") + left_[i];
    files_.clear();
    entries_.clear();
    removals_.clear();
    links_.clear();
    release_folders(true);
}

// Lets the folder records go, the deepest first (a record comes after its parent's), each made
// folder removed first when remove is set; the folder last opened is closed.
void SysReplaceBatch::release_folders(bool remove) {
    for (size_t i = folders_.size(); i-- > kRoot + 1;) {
        Folder& f = folders_[i];
        if (remove && f.made) {
            int dir = folder_fd(f.parent);
            if (dir >= 0) unlinkat(dir, f.name.c_str(), AT_REMOVEDIR);
        }
        release_node(f.node);
        if (f.kept >= 0) close(f.kept);
        f.kept = -1;
    }
    kept_count_ = 0;
    if (open_fd_ >= 0) close(open_fd_);
    open_fd_ = -1;
    open_index_ = kRoot;
    folders_.resize(1);
    folder_index_.clear();
}

int sys_replace_together(SysReplacement* const* files, int count, std::string* reason) {
    int rc = files && count > 0 ? 0 : -1;
    std::string why = rc != 0 ? "no file" : "";
    {
        // The batch borrows the replacements' folders, so it goes first.
        SysReplaceBatch set(-1);
        for (int i = 0; rc == 0 && i < count; ++i) rc = set.add(*files[i]);
        if (rc == 0) rc = set.commit();
        int error = errno;
        if (rc != 0) set.abandon();
        if (files && count > 0) why = rc != 0 ? set.failed() + ": " + set.reason() : set.reason();
        errno = error;
    }
    int error = errno;
    for (int i = 0; files && i < count; ++i) {
        // A replacement the batch did not take still holds its temporary file.
        size_t before = files[i]->reason_.size();
        files[i]->abandon();
        if (files[i]->reason_.size() > before)
            why += (why.empty() ? "" : "; ") + files[i]->reason_.substr(before + 2);
    }
    if (reason) *reason = why;
    errno = error;
    return rc;
}
