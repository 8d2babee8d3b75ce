// Several files replaced as one: a rename that fails part-way puts back the files already
// replaced, so the set is all old or all new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
