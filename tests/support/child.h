// Runs a scenario in a child process, since the framework's state is process-wide, and
// collects what it left behind.
#pragma once
#include <functional>
#include <string>

namespace vxtest {

struct ChildResult {
    int exit_code = -1;  // the child's exit code, or 128 + signal when a signal ended it
    std::string out;     // everything the child wrote to standard output
    std::string dir;     // the child's working directory (a fresh temporary directory)
    std::string file(const std::string& name) const;  // a file of that directory, "" when missing
    bool has_file(const std::string& name) const;
};

// Forks; the child changes into a fresh temporary directory, runs the body with its standard
// output captured and leaves through _exit with the body's result. The parent waits at most
// timeout_s seconds and kills the child after that: the default stops a hung child within the
// test's own limit yet leaves a busy machine (several busy processes a core) time to finish.
ChildResult run_child(const std::function<int()>& body, int timeout_s = 240);

// Replaces every "[file:line:function()]" by "[F:L:f()]", every date stamp "YYYYMMDD HHMMSS"
// by "DATE" and every "0x" address of 9 or more hex digits by "0xADDR".
std::string mask(const std::string& text);

// A fresh empty temporary directory, removed when the test ends (temp.h says where it is).
std::string temp_dir();

// The full path of a file of that name in the working directory. The log takes a relative
// path in the program's directory, so a child that wants its log beside it passes this.
std::string here(const std::string& name);

// A shell command's exit code (-1 when it did not exit) and its standard output.
struct CommandResult {
    int code = -1;
    std::string out;
};
CommandResult run_command(const std::string& command);

// Reads fd until end of file or a read error, appending to into, for at most timeout_s
// seconds. False when the time ran out first. The caller closes fd.
bool read_for(int fd, std::string& into, int timeout_s);

std::string read_file(const std::string& path);
// Closes every descriptor from 3 up but the count ones in keep, which it sorts; system calls only,
// for a child forked from a process that may have other threads.
void close_all_but(int* keep, int count);

// False when the file could not be written whole (errno says why).
bool write_file(const std::string& path, const std::string& data);
// Writes it all to the open file; false with errno when it cannot (a full disk, the file-size
// limit, which fails the write instead of ending the program).
bool write_whole(int fd, const std::string& data);

}  // namespace vxtest
