// Replacing a file whole. The new content is written to "<name>.tmp-XXXXXX" in the file's own
// folder, with no access for others until it is complete; it is flushed to the disk, given the
// final permissions and renamed over the file only then, so a failed write leaves the old file
// as it was and only the temporary file is removed.
#pragma once
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct SysTempNode;
struct stat;
struct SysRoot;

class SysReplacement {
public:
    SysReplacement() = default;
    SysReplacement(const SysReplacement&) = delete;
    SysReplacement& operator=(const SysReplacement&) = delete;
    ~SysReplacement();  // removes the temporary file unless it was committed

    // Creates the temporary file for path. A path that exists and is not a regular file (a
    // FIFO, a device, a directory) is refused; a symbolic link has the file it names replaced
    // (the links passed on the way are noted, for sys_replace_together).
    // With root, the folder the file is replaced in must lie at or below it, as the folder
    // actually opened shows. 0, or -1 with reason() set.
    int open(const char* path, const SysRoot* root = nullptr);
    // Creates the temporary file for the entry base of the open folder (the descriptor stays
    // the caller's and must stay open until the end). An entry that is a symbolic link is
    // replaced itself, never followed; other entries that are not regular files are refused.
    int open_at(int folder, const char* base);
    // Makes this a removal of path's entry, for sys_replace_together: nothing is written, and the
    // entry (a regular file, or a symbolic link removed itself, never followed) is gone once the
    // set is replaced, or stays where the set is not. No entry is nothing to remove; any other
    // kind of entry is refused. With root as open() says. 0, or -1 with reason() set.
    int open_removal(const char* path, const SysRoot* root = nullptr);
    // Writes bytes to the temporary file; 0, or -1 with reason() set.
    int write(const void* data, size_t size);
    int seek(long offset);
    // Flushes the temporary file to the disk, gives it the old file's permissions (set-user-ID
    // and set-group-ID are not kept; a new file gets 0666 less the umask), closes it and
    // renames it over the entry; 0, or -1 with reason() set and the temporary file removed.
    int commit();

    const std::string& reason() const { return reason_; }

    // An entry of a folder: the folder's device and inode, and the name in it.
    struct Entry {
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;
    };

private:
    friend class SysReplaceBatch;
    friend int sys_replace_together(SysReplacement* const* files, int count, std::string* reason);
    int begin(int folder, bool own_folder, const std::string& base, bool follows_links);
    int fail(const char* what);
    void abandon();
    int finish();

    std::string base_, temp_, reason_;
    std::string path_;          // as the caller named it
    std::vector<Entry> links_;  // the symbolic links open() passed through to reach the file
    int folder_ = -1;
    bool own_folder_ = false;
    mode_t mode_ = 0;
    SysTempNode* slot_ = nullptr;
    FILE* stream_ = nullptr;
    bool removal_ = false;
    bool elsewhere_ = false;  // open() followed the name's own link into another folder
};

// Replaces several files as one, through a SysReplaceBatch: each replacement has been opened and
// written; every temporary file is completed (as commit does, short of the rename) before any
// file is replaced, so a file that cannot be written whole leaves every old file as it was. A
// removal (open_removal) goes in its turn like a rename. A set in which two files are one entry
// (through a link, a folder mounted twice), in which a removal takes away a link that a file of
// the set is reached through, in which a file lies in another folder than the first one's, or
// whose name is a link to a file of another folder than the name's own, is refused before any
// file is replaced. 0, or -1 with *reason
// set ("<name>: <why>") and every temporary file removed. A temporary file or second name that
// cannot be removed is named in *reason ("<name>: cannot remove: <why>"), after a failure's
// reason, and alone after a replacement, which still gives 0 (*reason is empty when nothing is
// left).
int sys_replace_together(SysReplacement* const* files, int count, std::string* reason);

// Any number of files replaced as one; the one way the program replaces more than one file. Each
// file is written whole to its temporary file, flushed to the disk and closed as it is added, so
// no descriptor stays open for it: only its folder's path below the root is kept (or the folder
// descriptor of a replacement that sys_replace_together brings). The renames go by that path;
// the temporary files of a batch given up are removed through a descriptor of the folder they
// were written in, kept for the first few folders (by path for the others, so a folder moved
// away meanwhile keeps their temporary files). commit replaces the files only
// once all are written. Each old file but the last is first kept under a second name (a hard
// link; one that cannot be made, on a file system without hard links or for another user's file,
// leaves that file replaced with no way back), so the last old file is untouched until every
// other file is in place. Every signal that ends the process unless caught (SIGHUP, SIGINT,
// SIGQUIT, SIGTERM, SIGXFSZ, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGTRAP, SIGSYS, the real-time
// signals and the like; not the crashes SIGSEGV, SIGBUS, SIGFPE and SIGILL, nor SIGKILL) is held
// in the committing thread from the first rename until every rename is done or undone and the
// second names of the old files are removed, so such a signal, or a stop handler of it that runs
// there, leaves all old files or all new ones, and no second name: a rename
// that fails puts the files already replaced back as they were (a file that was not there is
// removed). A batch that is not committed, or whose commit fails, leaves every old file as it
// was, removes the files and the folders that were not there before, and leaves no temporary
// file. Two files of a batch that are one entry (the same folder, as its device and inode tell,
// and name) are refused as the second is added.
class SysReplaceBatch {
public:
    // root: the folder every path is below; the descriptor stays the caller's and open.
    explicit SysReplaceBatch(int root) : root_(root) {}
    SysReplaceBatch(const SysReplaceBatch&) = delete;
    SysReplaceBatch& operator=(const SysReplaceBatch&) = delete;
    ~SysReplaceBatch() { abandon(); }

    // The folders of the files are recorded once each, as their parent's index and their own
    // name, so what a batch holds grows with its folders and files, not with their depth. The
    // index of root itself:
    static constexpr int kRoot = 0;
    // Makes the folder name in parent (open on parent_fd) and records it, the stop signals held
    // between the two so that it is never there unrecorded: removed again when the batch is not
    // committed. Its index, or -1 with errno set (EEXIST: it was there already).
    int make_folder(int parent, int parent_fd, const std::string& name);
    // Records the folder name in parent that was there already, open on fd. Its index, or -1.
    int folder(int parent, int fd, const std::string& name);
    // Writes the entry base of the folder recorded as index, open on fd, to its temporary file;
    // the entry itself is left as it is. 0, or -1 with reason() set (as SysReplacement says it).
    int add_at(int fd, int index, const std::string& base, const void* data, size_t size);

    // The same by paths below root: a folder the caller made (path relative to root), removed
    // again when the batch is not committed; 0, or -1 when it cannot be recorded.
    int made_folder(const std::string& path);
    // Writes the entry base of folder, which is open on the folder at folder_path below root ("" for
    // root itself), to its temporary file; as add_at.
    int add(int folder, const std::string& folder_path, const std::string& base, const void* data,
            size_t size);
    // Replaces every added file; 0, or -1 with reason() and failed() set and every old file as
    // it was. Once every file is in place the batch is replaced, and commit gives 0 even when a
    // second name of an old file cannot be removed: that copy of the old file is left, named in
    // left() and reason().
    int commit();
    // Gives the batch up as the destructor does: every old file as it was, the temporary files
    // and the folders made removed. A temporary file that cannot be removed is named in left()
    // and appended to reason().
    void abandon();

    const std::string& reason() const { return reason_; }
    // The path below root of the file whose replacement failed.
    const std::string& failed() const { return failed_; }
    // The temporary files and second names of the last commit or abandon that could not be
    // removed, one "<path below root>: cannot remove: <why>" each.
    const std::vector<std::string>& left() const { return left_; }

private:
    friend int sys_replace_together(SysReplacement* const* files, int count, std::string* reason);
    struct Pending {
        int folder = kRoot;  // the folder's index, when opened by its record
        std::string base, temp, old;
        std::string shown;                         // the name a refusal gives ("": its path)
        SysReplacement::Entry entry;               // what the rename or removal acts on
        std::vector<SysReplacement::Entry> links;  // the links it was reached through
        int fd = -1;  // the folder's descriptor (the replacement's) when not opened by its path
        SysTempNode* temp_node = nullptr;
        SysTempNode* old_node = nullptr;
        bool removal = false;  // the entry is removed rather than replaced
        bool elsewhere = false;  // named through a link to a file of another folder
        bool replaced = false;
        bool unkept = false;  // no second name could be made for the old file
        bool old_in_kept = false;  // the second name was made in the folder's kept descriptor
    };
    // A folder of the files: its parent's index (-1 for root) and its own name. Its node is a
    // step of the paths the stop handler's cleanup walks; a made folder's node is removed there.
    struct Folder {
        int parent = -1;
        std::string name;
        SysTempNode* node = nullptr;
        dev_t dev = 0;
        ino_t ino = 0;
        bool known = false;  // dev and ino are the folder's
        bool made = false;
        int kept = -1;  // a descriptor of the folder the temporary files were written in, or -1
    };
    // Takes the written (or removal) replacement's temporary file into the batch, its folder
    // descriptor borrowed: the replacement must outlive the batch.
    int add(SysReplacement& file);
    int record(int parent, const std::string& name, bool made, const struct stat* st);
    int index_of(const std::string& path);
    int folder_fd(int index);
    std::string path_of(int index, const std::string& name) const;
    std::string shown_of(const Pending& p) const;
    int refuse_one_file(const Pending& p);
    void note_file(size_t index);
    int keep_old(Pending& p, int dir);
    SysTempNode* claim(const Pending& p, const std::string& name);
    void remove_entry(const Pending& p, const std::string& name, bool through_kept);
    void keep_folder(int index, int fd);
    void release_folders(bool remove);

    int root_;
    std::vector<Pending> files_;
    // Each file's entry, the removals' entries and every link a file is reached through, to the
    // first file of each: a new file is checked against the batch in logarithmic time.
    using EntryKey = std::tuple<dev_t, ino_t, std::string>;
    std::map<EntryKey, size_t> entries_, removals_, links_;
    std::vector<Folder> folders_ = std::vector<Folder>(1);  // [kRoot] is root itself
    std::map<std::pair<int, std::string>, int> folder_index_;
    int open_fd_ = -1, open_index_ = kRoot;  // the folder last opened by its record
    std::string reason_, failed_;
    std::vector<std::string> left_;
    int kept_count_ = 0;
};

// For tests: a hook called inside a batch's commit before each rename (or removal) but the first
// with the number done, and once before the first (0) after every check and second name, while
// the signals are held. Null (the default) calls nothing.
using SysReplaceHook = void (*)(void* context, int done);
void sys_replace_set_hook(SysReplaceHook hook, void* context);

// Removes the temporary files of every replacement under way, and the folders a batch made for
// them, of any number. Safe in a signal handler and beside the threads that replace files: a
// program that is stopped by a signal calls it so that no temporary file is left behind.
void sys_replace_remove_temps();

// The real path of the file open on fd as the system names it, or "" with errno set when it
// cannot tell: ENAMETOOLONG for a path of PATH_MAX bytes or more, another code without /proc.
std::string sys_fd_real_path(int fd);

// A folder as the system knows it at any depth: its device, inode and the mount it is seen on
// (0 where the system does not tell), so that the same folder bound at another place is another.
struct SysFolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t mount = 0;
    auto operator<=>(const SysFolderId&) const = default;
};
// The identity of the folder open on fd; 0, or the errno of the failure.
int sys_folder_id(int fd, SysFolderId& id);

// The folder that what is served or replaced must lie at or below: its identity, which alone
// decides, so that whatever stands at its path later (it moved away, another folder was put
// there) is never taken for it; and, when the system can name it, its real path (null past
// PATH_MAX), which what lies below it must still have: a folder moved out of it, or the root
// moved itself, is refused at once, however it was found before.
struct SysRoot {
    SysFolderId id;
    const char* real = nullptr;
};

// What the climbs of a walk have found, by identity, so that each folder is climbed through at
// most once however many names lead into it: the folders found at or below the root, and those
// found outside it (a climb that reached "/"). With watch (an inotify descriptor), every folder a
// climb passes is watched for moves and removal before the climb steps above it, so a folder
// remembered as below that moves later shows there; unwatched keeps the errno of the first watch
// that could not be set, after which the watcher cannot vouch for what is remembered.
struct SysFoldersBelow {
    std::set<SysFolderId> below;
    std::set<SysFolderId> outside;
    int watch = -1;
    int unwatched = 0;
};

// Watches the folder open on fd (any kind of descriptor) on the inotify descriptor watch for its
// moves and removal; 0, or the errno of the failure.
int sys_watch_folder(int watch, int fd);

// Whether the file open on fd lies at or below root: 1 when it does, 0 when it does not, -1 with
// errno when the system cannot tell. A real path the system names must lie under the root's, when
// it has one. Then a folder is judged by identity, climbing from it through ".." until it meets
// the root (below) or "/" (not), a mount's root leading to the folder it is mounted on; so only
// the very folder mounted counts. With below, every folder a climb passes is remembered on the
// side it was found, and a folder met there again ends the climb. Any other file is judged by the
// folder its real path names, once that folder is seen to hold that very file; a file deeper than
// the system names cannot be judged so: -1 with ENAMETOOLONG, for sys_entry_lies_under.
int sys_fd_lies_under(int fd, const SysRoot& root, SysFoldersBelow* below = nullptr);

// The same for fd opened (following links) on the name of the open folder: a file deeper than
// the system names is judged by the folder it lies in, found by following the chain of links of
// the name one link's text at a time, and only while that name still leads to fd's file.
int sys_entry_lies_under(int folder, const char* name, int fd, const SysRoot& root,
                         SysFoldersBelow* below = nullptr);

// Whether the folder open on fd, of identity id, is root or lies below it, climbed to through
// ".." (no /proc needed), with below as for the judgements above: 1, 0, or -1 with errno.
int sys_folder_lies_under(int fd, const SysFolderId& id, const SysRoot& root, SysFoldersBelow* below = nullptr);

// For tests: the ".." steps that the judgements above have climbed in the process so far, and a
// hook called with each folder a climb is at just before its step above it.
uint64_t sys_climb_steps();
extern void (*sys_climb_hook)(const SysFolderId& at);

// Whether a real path is root or lies below it.
bool sys_path_lies_under(const std::string& real, const std::string& root);
