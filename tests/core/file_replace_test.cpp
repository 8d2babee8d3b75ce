// Several files replaced as one: a rename that fails part-way puts back the files already
// replaced, so the set is all old or all new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/file-replace.h"
#include "tests/core/core_helpers.h"

namespace {

TEST(ReplaceTogether, AllOldOrAllNew) {
    struct Case {
        const char* what;
        bool first_exists;
        bool second_becomes_folder;  // after the temporary files are made: its rename fails
    } cases[] = {
        {"both replaced", true, false},
        {"a new first file", false, false},
        {"second rename fails", true, true},
        {"second rename fails, first file new", false, true},
    };
    for (const auto& c : cases) {
        std::string dir = vxtest::temp_dir();
        std::string a = dir + "/a.txt", b = dir + "/b.txt";
        if (c.first_exists) vxtest::write_file(a, "old a");
        vxtest::write_file(b, "old b");
        SysReplacement first, second;
        ASSERT_EQ(first.open(a.c_str()), 0) << c.what;
        ASSERT_EQ(second.open(b.c_str()), 0) << c.what;
        ASSERT_EQ(first.write("new a", 5), 0) << c.what;
        ASSERT_EQ(second.write("new b", 5), 0) << c.what;
        if (c.second_becomes_folder) {
            ASSERT_EQ(unlink(b.c_str()), 0);
            ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
            vxtest::write_file(b + "/inside", "x");
        }
        SysReplacement* set[] = {&first, &second};
        std::string reason;
        int rc = sys_replace_together(set, 2, &reason);
        std::vector<std::string> names = {"a.txt", "b.txt"};
        if (c.second_becomes_folder) {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_NE(reason.find("b.txt: cannot rename over the file"), std::string::npos)
                << c.what << ": " << reason;
            EXPECT_EQ(vxtest::read_file(a), c.first_exists ? "old a" : "") << c.what;
            if (!c.first_exists) names.erase(names.begin());
        } else {
            EXPECT_EQ(rc, 0) << c.what << ": " << reason;
            EXPECT_EQ(vxtest::read_file(a), "new a") << c.what;
            EXPECT_EQ(vxtest::read_file(b), "new b") << c.what;
        }
        EXPECT_EQ(vxtest::names_in(dir), names) << c.what;  // no temporary file, no second name
    }
}

// A removal in the set: its entry goes with the rest or stays where the set fails; a link is
// removed itself, and an entry that is neither a file nor a link is refused before anything.
TEST(ReplaceTogether, ARemovalGoesWithTheSet) {
    enum Entry { kNone, kFile, kLink, kFolder, kFifo };
    struct Case {
        const char* what;
        Entry entry;      // at the name to remove
        bool last_fails;  // the file replaced after the removal cannot be renamed
        bool opens;       // the removal is accepted
    } cases[] = {
        {"a file removed", kFile, false, true},
        {"nothing to remove", kNone, false, true},
        {"a link removed itself", kLink, false, true},
        {"a file kept when the set fails", kFile, true, true},
        {"a link kept when the set fails", kLink, true, true},
        {"a folder refused", kFolder, false, false},
        {"a FIFO refused", kFifo, false, false},
    };
    for (const auto& c : cases) {
        std::string dir = vxtest::temp_dir();
        std::string r = dir + "/r.txt", b = dir + "/b.txt", target = dir + "/target";
        vxtest::write_file(target, "target");
        vxtest::write_file(b, "old b");
        if (c.entry == kFile) vxtest::write_file(r, "old r");
        if (c.entry == kLink) {
            ASSERT_EQ(symlink("target", r.c_str()), 0);
        }
        if (c.entry == kFolder) {
            ASSERT_EQ(mkdir(r.c_str(), 0755), 0);
        }
        if (c.entry == kFifo) {
            ASSERT_EQ(mkfifo(r.c_str(), 0644), 0);
        }
        SysReplacement removal, last;
        ASSERT_EQ(removal.open_removal(r.c_str()), c.opens ? 0 : -1) << c.what;
        if (!c.opens) {
            EXPECT_EQ(removal.reason(), "not a regular file") << c.what;
            continue;
        }
        ASSERT_EQ(last.open(b.c_str()), 0) << c.what;
        ASSERT_EQ(last.write("new b", 5), 0) << c.what;
        if (c.last_fails) {
            ASSERT_EQ(unlink(b.c_str()), 0);
            ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
            vxtest::write_file(b + "/inside", "x");
        }
        SysReplacement* set[] = {&removal, &last};
        std::string reason;
        int rc = sys_replace_together(set, 2, &reason);
        EXPECT_EQ(rc, c.last_fails ? -1 : 0) << c.what << ": " << reason;
        struct stat st {};
        bool kept = lstat(r.c_str(), &st) == 0;
        EXPECT_EQ(kept, c.last_fails) << c.what;
        if (c.entry == kFile && kept) {
            EXPECT_EQ(vxtest::read_file(r), "old r") << c.what;
        }
        if (c.entry == kLink && kept) {
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
        }
        EXPECT_EQ(vxtest::read_file(target), "target") << c.what;
        if (!c.last_fails) {
            EXPECT_EQ(vxtest::read_file(b), "new b") << c.what;
        }
        std::vector<std::string> names = {"b.txt", "target"};
        if (kept) names.insert(names.begin() + 1, "r.txt");
        EXPECT_EQ(vxtest::names_in(dir), names) << c.what;  // no temporary file, no second name
    }
}

// A set whose names lead to one entry, or whose removal takes away a link that a file of the set
// is reached through, in either order, is refused before anything is replaced; a removal of a
// link that only leads to a file of the set removes the link.
TEST(ReplaceTogether, NamesThatLeadToOneFile) {
    struct Member {
        const char* name;
        bool removal;
    };
    struct Case {
        const char* what;
        Member first, second;
        const char* refusal;  // null: replaced
    } cases[] = {
        {"a link to the other file", {"m.txt", false}, {"to_m", false}, "to_m: the same file as "},
        {"a removal first, of the link the file is reached through",
         {"to_m", true},
         {"via", false},
         "via: reached through "},
        {"a removal last, of the link the file is reached through",
         {"via", false},
         {"to_m", true},
         "to_m: a link that "},
        {"a removal of a link to the file", {"m.txt", false}, {"to_m", true}, nullptr},
    };
    for (const auto& c : cases) {
        std::string dir = vxtest::temp_dir();
        vxtest::write_file(dir + "/m.txt", "old m");
        ASSERT_EQ(symlink("m.txt", (dir + "/to_m").c_str()), 0);
        ASSERT_EQ(symlink("to_m", (dir + "/via").c_str()), 0);
        SysReplacement first, second;
        SysReplacement* set[] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            const Member& m = i ? c.second : c.first;
            std::string path = dir + "/" + m.name;
            ASSERT_EQ(m.removal ? set[i]->open_removal(path.c_str()) : set[i]->open(path.c_str()), 0)
                << c.what;
            if (!m.removal) {
                ASSERT_EQ(set[i]->write("new", 3), 0) << c.what;
            }
        }
        std::string reason;
        EXPECT_EQ(sys_replace_together(set, 2, &reason), c.refusal ? -1 : 0) << c.what;
        std::vector<std::string> names = {"m.txt", "to_m", "via"};
        if (c.refusal) {
            EXPECT_NE(reason.find(c.refusal), std::string::npos) << c.what << ": " << reason;
            EXPECT_EQ(vxtest::read_file(dir + "/m.txt"), "old m") << c.what;
        } else {
            EXPECT_EQ(vxtest::read_file(dir + "/m.txt"), "new") << c.what;
            names.erase(names.begin() + 1);
        }
        EXPECT_EQ(vxtest::names_in(dir), names) << c.what;  // no temporary file, no second name
    }
}

// A set lies in the folder its first file is replaced in: a file or a removal in another folder,
// named there or reached through a link, is refused before anything is replaced; a link in the
// set's folder to a file of that folder is replaced as the file.
TEST(ReplaceTogether, AFileInAnotherFolderIsRefused) {
    struct Case {
        const char* what;
        const char* second;
        bool removal;
        bool refused;
    } cases[] = {
        {"a file of another folder", "sub/b.txt", false, true},
        {"a link to a file of another folder", "to_sub_b", false, true},
        {"a file reached through a link to another folder", "sub_link/b.txt", false, true},
        {"a removal in another folder", "sub/b.txt", true, true},
        {"a file of the same folder through a link", "to_c", false, false},
    };
    for (const auto& c : cases) {
        std::string dir = vxtest::temp_dir();
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        vxtest::write_file(dir + "/a.txt", "old a");
        vxtest::write_file(dir + "/c.txt", "old c");
        vxtest::write_file(dir + "/sub/b.txt", "old b");
        ASSERT_EQ(symlink("sub/b.txt", (dir + "/to_sub_b").c_str()), 0);
        ASSERT_EQ(symlink("sub", (dir + "/sub_link").c_str()), 0);
        ASSERT_EQ(symlink("c.txt", (dir + "/to_c").c_str()), 0);
        SysReplacement first, second;
        ASSERT_EQ(first.open((dir + "/a.txt").c_str()), 0);
        ASSERT_EQ(first.write("new a", 5), 0);
        std::string path = dir + "/" + c.second;
        ASSERT_EQ(c.removal ? second.open_removal(path.c_str()) : second.open(path.c_str()), 0) << c.what;
        if (!c.removal) {
            ASSERT_EQ(second.write("new", 3), 0);
        }
        SysReplacement* set[] = {&first, &second};
        std::string reason;
        EXPECT_EQ(sys_replace_together(set, 2, &reason), c.refused ? -1 : 0) << c.what;
        if (c.refused) {
            EXPECT_EQ(reason, path + ": not in the folder of " + dir + "/a.txt") << c.what;
        }
        EXPECT_EQ(vxtest::read_file(dir + "/a.txt"), c.refused ? "old a" : "new a") << c.what;
        EXPECT_EQ(vxtest::read_file(dir + "/sub/b.txt"), "old b") << c.what;
        EXPECT_EQ(vxtest::read_file(dir + "/c.txt"), c.refused ? "old c" : "new") << c.what;
        EXPECT_EQ(vxtest::names_in(dir + "/sub"), std::vector<std::string>{"b.txt"}) << c.what;
        EXPECT_EQ(vxtest::names_in(dir),
                  (std::vector<std::string>{"a.txt", "c.txt", "sub", "sub_link", "to_c", "to_sub_b"}))
            << c.what;
    }
}

// A batch below a root: files in folders it made and in folders that were there. A commit whose
// rename fails part-way, and a batch dropped before its commit, leave the tree as it was: the old
// files back, the new files and the folders made for them gone, no temporary file.
TEST(ReplaceBatch, AllOldOrAllNew) {
    struct Case {
        const char* what;
        bool commit;
        bool last_becomes_folder;  // after every file is written: its rename fails
    } cases[] = {
        {"all replaced", true, false},
        {"last rename fails", true, true},
        {"not committed", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = vxtest::temp_dir();
        ASSERT_EQ(mkdir((dir + "/old").c_str(), 0755), 0);
        vxtest::write_file(dir + "/old/a", "old a");
        vxtest::write_file(dir + "/z", "old z");
        int root = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int old = open((dir + "/old").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(mkdir((dir + "/made").c_str(), 0755), 0);
        int made = open((dir + "/made").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int rc = 0;
        std::string reason, failed;
        {
            SysReplaceBatch batch(root);
            ASSERT_EQ(batch.made_folder("made"), 0);
            ASSERT_EQ(batch.add(old, "old", "a", "new a", 5), 0) << batch.reason();
            ASSERT_EQ(batch.add(made, "made", "b", "new b", 5), 0) << batch.reason();
            ASSERT_EQ(batch.add(old, "old", "c", "new c", 5), 0) << batch.reason();
            ASSERT_EQ(batch.add(root, "", "z", "new z", 5), 0) << batch.reason();
            close(made);
            close(old);
            if (c.last_becomes_folder) {
                ASSERT_EQ(unlink((dir + "/z").c_str()), 0);
                ASSERT_EQ(mkdir((dir + "/z").c_str(), 0755), 0);
                vxtest::write_file(dir + "/z/inside", "old z");
            }
            if (c.commit) rc = batch.commit();
            reason = batch.reason();
            failed = batch.failed();
        }
        close(root);
        if (c.commit && !c.last_becomes_folder) {
            EXPECT_EQ(rc, 0) << reason;
            EXPECT_EQ(vxtest::read_file(dir + "/old/a"), "new a");
            EXPECT_EQ(vxtest::read_file(dir + "/made/b"), "new b");
            EXPECT_EQ(vxtest::read_file(dir + "/old/c"), "new c");
            EXPECT_EQ(vxtest::read_file(dir + "/z"), "new z");
            EXPECT_EQ(vxtest::names_in(dir), (std::vector<std::string>{"made", "old", "z"}));
            EXPECT_EQ(vxtest::names_in(dir + "/old"), (std::vector<std::string>{"a", "c"}));
            continue;
        }
        if (c.commit) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(failed, "z");
            EXPECT_EQ(reason.rfind("cannot rename over the file", 0), 0u) << reason;
        }
        EXPECT_EQ(vxtest::read_file(dir + "/old/a"), "old a");
        EXPECT_EQ(vxtest::names_in(dir + "/old"), std::vector<std::string>{"a"});
        EXPECT_EQ(vxtest::names_in(dir), (std::vector<std::string>{"old", "z"}));
    }
}

// The program's stop handler, as the tools install it: every temporary file and second name
// under way removed, then out with 128 + the signal.
void stop_handler(int signal) {
    sys_replace_remove_temps();
    _exit(128 + signal);
}

// Sends the signal to the process between the first rename of a set and the next.
void stop_between_renames(int signal) {
    static int stop_signal;
    stop_signal = signal;
    struct sigaction action {};
    action.sa_handler = stop_handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sys_replace_set_hook(
        [](void*, int done) {
            if (done == 1) raise(stop_signal);
        },
        nullptr);
}

// A signal that ends the program (a stop signal, a broken pipe, a timer, a user signal) and comes
// between two renames of a set, at the moment the hook there makes, ends it only once every
// rename is done: the stop handler finds the set all new (or all old), keeps no second name of
// an old file and leaves no temporary file. For each such signal: a pair of files, a file
// replaced with its companion removed, and a batch of files in folders it found and made.
TEST(ReplaceTogether, AStopBetweenRenamesLeavesAllOldOrAllNew) {
    enum Set { kPair, kPairRemoving, kBatch };
    struct Expected {
        std::vector<std::string> names;                          // at the top, sorted
        std::vector<std::pair<std::string, std::string>> files;  // path, content
    };
    const char* set_names[] = {"a pair", "a pair removing its companion", "a batch"};
    const Expected old_of[] = {
        {{"pic.jpg", "pic_a.jpg"}, {{"pic.jpg", "old colour"}, {"pic_a.jpg", "old alpha"}}},
        {{"pic.jpg", "pic_a.jpg"}, {{"pic.jpg", "old colour"}, {"pic_a.jpg", "old alpha"}}},
        {{"found", "z"}, {{"found/a", "old a"}, {"z", "old z"}}},
    };
    const Expected new_of[] = {
        {{"pic.jpg", "pic_a.jpg"}, {{"pic.jpg", "new colour"}, {"pic_a.jpg", "new alpha"}}},
        {{"pic.jpg"}, {{"pic.jpg", "new colour"}}},
        {{"found", "made", "z"}, {{"found/a", "new a"}, {"made/b", "new b"}, {"z", "new z"}}},
    };
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                       SIGVTALRM, SIGPROF}) {
        for (Set set : {kPair, kPairRemoving, kBatch}) {
            std::string what = std::string(strsignal(signal)) + ", " + set_names[set];
            SCOPED_TRACE(what);
            vxtest::ChildResult r = vxtest::run_child([&] {
                vxtest::write_file("pic.jpg", "old colour");
                vxtest::write_file("pic_a.jpg", "old alpha");
                if (set == kBatch) {
                    unlink("pic.jpg");
                    unlink("pic_a.jpg");
                    if (mkdir("found", 0755) != 0 || mkdir("made", 0755) != 0) return 2;
                    vxtest::write_file("found/a", "old a");
                    vxtest::write_file("z", "old z");
                }
                stop_between_renames(signal);
                if (set != kBatch) {
                    SysReplacement colour, alpha;
                    if (colour.open("pic.jpg") != 0 || colour.write("new colour", 10) != 0) return 3;
                    if (set == kPair ? alpha.open("pic_a.jpg") != 0 || alpha.write("new alpha", 9) != 0
                                     : alpha.open_removal("pic_a.jpg") != 0)
                        return 4;
                    SysReplacement* pair[] = {&colour, &alpha};
                    return sys_replace_together(pair, 2, nullptr) == 0 ? 5 : 6;
                }
                int root = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                int found = open("found", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                int made = open("made", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                SysReplaceBatch batch(root);
                if (batch.made_folder("made") != 0 || batch.add(found, "found", "a", "new a", 5) != 0 ||
                    batch.add(made, "made", "b", "new b", 5) != 0 ||
                    batch.add(root, "", "z", "new z", 5) != 0)
                    return 7;
                return batch.commit() == 0 ? 5 : 6;
            });
            // The signal ended the child (5: the set was replaced and the signal never came).
            EXPECT_EQ(r.exit_code, 128 + signal) << r.out;
            auto matches = [&](const Expected& e) {
                if (vxtest::names_in(r.dir) != e.names) return false;
                for (const auto& [path, content] : e.files)
                    if (vxtest::read_file(r.dir + "/" + path) != content) return false;
                return true;
            };
            bool all_old = matches(old_of[set]), all_new = matches(new_of[set]);
            EXPECT_TRUE(all_old || all_new);
            for (const char* folder : {"", "/found", "/made"}) {
                std::vector<std::string> names = vxtest::names_in(r.dir + folder);
                for (const auto& name : names)
                    EXPECT_EQ(name.find(".tmp-"), std::string::npos)
                        << folder << "/" << name << " left behind";
                if (std::string(folder) == "/found" && set == kBatch) {
                    EXPECT_EQ(names, std::vector<std::string>{"a"});
                }
            }
        }
    }
}

// The cleanup on the way out removes every temporary file under way, however many and however
// deep, and the folders made for them; files that were there stay.
TEST(ReplaceBatch, TheCleanupRemovesAnyNumberOfTemporaryFiles) {
    pid_t pid = fork();
    if (pid == 0) {
        std::string dir = vxtest::temp_dir();
        vxtest::write_file(dir + "/kept", "kept");
        int root = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::vector<std::unique_ptr<SysReplacement>> singles;
        for (int i = 0; i < 40; ++i) {
            singles.push_back(std::make_unique<SysReplacement>());
            if (singles.back()->open((dir + "/single" + std::to_string(i)).c_str()) != 0) _exit(2);
        }
        SysReplaceBatch batch(root);
        if (mkdir((dir + "/made").c_str(), 0755) != 0 || batch.made_folder("made") != 0) _exit(3);
        int made = open((dir + "/made").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 200; ++i)
            if (batch.add(i % 2 ? made : root, i % 2 ? "made" : "", "f" + std::to_string(i), "x", 1) != 0)
                _exit(4);
        close(made);
        // A file deeper than the longest path the system takes whole, in folders made for it.
        std::string deep;
        int parent = root;
        for (int level = 0; level < 40; ++level) {
            std::string part(120, static_cast<char>('a' + level % 26));
            deep += (deep.empty() ? "" : "/") + part;
            if (mkdirat(parent, part.c_str(), 0755) != 0 || batch.made_folder(deep) != 0) _exit(5);
            int next = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (parent != root) close(parent);
            parent = next;
        }
        if (batch.add(parent, deep, "deepest", "x", 1) != 0) _exit(6);
        close(parent);
        sys_replace_remove_temps();
        _exit(vxtest::names_in(dir) == std::vector<std::string>{"kept"} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
