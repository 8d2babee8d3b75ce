// Replacing a file whole. The new content is written to "<name>.tmp-XXXXXX" in the file's own
// folder, flushed to the disk and renamed over the file only when it is complete, so a failed
// write leaves the old file as it was and only the temporary file is removed.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

class SysReplacement {
public:
    SysReplacement() = default;
    SysReplacement(const SysReplacement&) = delete;
    SysReplacement& operator=(const SysReplacement&) = delete;
    ~SysReplacement();  // removes the temporary file unless it was committed

    // Creates the temporary file for path. A path that exists and is not a regular file (a
    // FIFO, a device, a directory) is refused; a symbolic link has the file it names replaced.
    // 0, or -1 with reason() set.
    int open(const char* path);
    // Writes bytes to the temporary file; 0, or -1 with reason() set.
    int write(const void* data, size_t size);
    int seek(long offset);
    // Flushes the temporary file to the disk, closes it and renames it over the path; 0, or -1
    // with reason() set and the temporary file removed.
    int commit();

    const std::string& reason() const { return reason_; }

private:
    int fail(const char* what);
    void abandon();

    std::string target_, temp_, reason_;
    FILE* stream_ = nullptr;
};
