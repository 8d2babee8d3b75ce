// Folder trees of any depth for the tests: made and removed through descriptors, a folder at a
// time, so no path passes the system's limit and no call recurses per level.
#pragma once
#include <string>
#include <vector>

namespace vxtest {

// A fresh empty folder for deep trees: in /dev/shm when the system has one, since a tree of
// thousands of levels leaves a disk that discards freed blocks only in half a minute; else a
// folder as temp_dir() makes it. Removed when the test ends, as temp_dir()'s.
std::string deep_tree_dir();

// Makes levels folders "d" one inside the other below root (which must exist) and writes the
// file "f<level>.txt" holding "<level>" at each level listed (0 is root itself). False when any
// step fails.
bool make_deep_tree(const std::string& root, int levels, const std::vector<int>& file_levels);

// The name of that level's file relative to root: "d/" level times, then "f<level>.txt".
std::string deep_name(int level);

// A small folder of links: levels + 1 folders, each with the file "x.txt" holding its level
// (0 to levels), and in each but the last links "l0" to "l<links - 1>" to the next. Below: the
// folders lie one inside the other as "n" ("n/n/x.txt" holds 2) and the links lead to "n"; beside:
// they lie side by side as "f0" to "f<levels>" and the links lead to "../f<level + 1>". Through
// the links, the deepest file has some links ^ levels names. False when any step fails.
enum class LinkTree { kBelow, kBeside };
bool make_link_tree(const std::string& root, int levels, int links, LinkTree shape);

// Removes the tree at path (a folder, or anything else) whole, whatever its depth, with at most
// two descriptors open; links are removed, never followed. False when something stays.
bool remove_tree(const std::string& path);
// The same for the entry name of the folder open as dir, never through a link at dir's own path.
bool remove_tree_at(int dir, const std::string& name);

}  // namespace vxtest
