#include "tests/support/temp.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/tree.h"

#ifndef VXTEST_TAG
#define VXTEST_TAG "0"
#endif

namespace vxtest {

namespace {

// One of the two places temporary folders are made in.
struct Place {
    const char* parent;
    std::string program;            // the program's folder, "" when there is none
    std::string test;               // the running test's folder, "" outside a test
    std::vector<std::string> kept;  // the names of the failed tests' folders that stay
};

Place tmp_place{"/tmp", {}, {}, {}};
Place shm_place{"/dev/shm", {}, {}, {}};
int tests_begun = 0;

// Tests run tools as another user, who must reach the folders they hand them.
std::string made_open(std::string pattern) {
    if (!mkdtemp(pattern.data())) return {};
    chmod(pattern.c_str(), 0755);
    return pattern;
}

// A fresh folder in the running test's folder, else in the program's.
std::string make_in(const Place& place) {
    const std::string& in = !place.test.empty() ? place.test : place.program;
    if (in.empty()) return made_open(std::string(place.parent) + "/vxtest-XXXXXX");
    return made_open(in + "/XXXXXX");
}

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The test's name as one part of a path.
std::string folder_name(const testing::TestInfo& info) {
    std::string name = std::to_string(++tests_begun) + "-" + info.test_suite_name() + "." + info.name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name.substr(0, 120);
}

class TempCleanup : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        std::string name = folder_name(info);
        for (Place* place : {&tmp_place, &shm_place}) {
            place->test.clear();
            if (place->program.empty()) continue;
            std::string folder = place->program + "/" + name;
            if (mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), 0755) == 0) place->test = folder;
        }
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        for (Place* place : {&tmp_place, &shm_place}) {
            std::string folder = place->test;
            place->test.clear();
            if (folder.empty() || rmdir(folder.c_str()) == 0) continue;
            if (info.result()->Failed()) {
                std::fprintf(stderr, "The failed test's temporary folder is kept: %s\n", folder.c_str());
                place->kept.push_back(folder.substr(place->program.size() + 1));
                std::string list = read_file(place->program + "/kept.txt");
                write_file(place->program + "/kept.txt",
                           list + info.test_suite_name() + "." + info.name() + ": " + folder + "\n");
            } else if (!remove_tree(folder)) {
                std::fprintf(stderr, "The test's temporary folder cannot be removed whole: %s\n",
                             folder.c_str());
            }
        }
    }
};

}  // namespace

std::string temp_dir() { return make_in(tmp_place); }

// In /dev/shm when the system has one, since a tree of thousands of levels leaves a disk that
// discards freed blocks only in half a minute.
std::string deep_tree_dir() {
    if (!shm_place.program.empty()) return make_in(shm_place);
    std::string made = made_open("/dev/shm/vxtest-XXXXXX");
    return made.empty() ? temp_dir() : made;
}

// VXTEST_TEMP_PARENT puts the program's folders in a folder of its caller's, which removes them
// when it stops the program before the program could.
void temp_folders_begin() {
    const char* parent = std::getenv("VXTEST_TEMP_PARENT");
    for (Place* place : {&tmp_place, &shm_place})
        place->program = made_open(std::string(parent && *parent ? parent : place->parent) +
                                   "/vxtest-" VXTEST_TAG "-XXXXXX");
    testing::UnitTest::GetInstance()->listeners().Append(new TempCleanup);
}

void temp_folders_end() {
    for (Place* place : {&tmp_place, &shm_place}) {
        if (place->program.empty()) continue;
        for (const std::string& name : entries_of(place->program)) {
            bool kept = name == "kept.txt";
            for (const std::string& k : place->kept) kept = kept || k == name;
            if (!kept && !remove_tree(place->program + "/" + name))
                std::fprintf(stderr, "A temporary folder cannot be removed whole: %s/%s\n",
                             place->program.c_str(), name.c_str());
        }
        if (place->kept.empty()) rmdir(place->program.c_str());
        place->program.clear();
    }
}

}  // namespace vxtest
