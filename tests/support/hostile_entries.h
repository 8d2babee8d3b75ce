// Folder entries that a program walking a folder, or given a name, must meet without a crash, an
// exception or a hang: links that cannot be followed for three reasons, a FIFO, a link to a
// device, a sparse file of 3 GB and a link that leads nowhere.
#pragma once
#include <string>
#include <vector>

namespace vxtest {

enum class HostileEntry {
    kLinkToItself,          // looking at it fails with ELOOP
    kLongTargetName,        // a link whose target's name has 300 bytes: ENAMETOOLONG
    kLinkIntoLockedFolder,  // a link to a file in a folder only its owner may search: EACCES for others
    kFifo,                  // opened for reading, it waits for a writer
    kLinkToDevice,          // a link to /dev/zero, which never ends
    kSparseHuge,            // a regular file of 3 GB that takes no room on the disk
    kDanglingLink,          // a link to a name that is not there
};

// Every kind, in the order above.
std::vector<HostileEntry> hostile_entries();

const char* name_of(HostileEntry kind);

// Whether the entry shows its fault only to a user other than its owner (the superuser searches
// any folder): a program run as the superuser meets it as such a user (see run_as_nobody).
bool needs_other_user(HostileEntry kind);

// Makes the entry at path (whose folder must exist). The locked folder a link leads into is made
// beside path, under a name that begins with ".locked-". False with the reason in why when a step
// fails.
bool make_hostile_entry(const std::string& path, HostileEntry kind, std::string* why);

// Removes the entry at path and the locked folder made for it.
void remove_hostile_entry(const std::string& path);

// In a child before it runs a program: drops to the user and group "nobody" (65534). False when
// that is not possible (not the superuser).
bool run_as_nobody();

}  // namespace vxtest
