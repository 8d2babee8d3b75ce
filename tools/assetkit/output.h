// Writing one generated file whole.
#pragma once
#include <cstddef>
#include <string>

namespace assetkit {

// Writes the bytes as the file at path through a temporary file beside it, renamed over the
// path once everything is on the disk: a write that fails (a full disk, the file-size limit)
// leaves the old file, or none, and never a cut one. False with the reason in why (when given)
// on failure.
bool write_file(const std::string& path, const void* data, size_t size, std::string* why = nullptr);

// Copies the regular file from to the path to, written as write_file does. A source that is
// not a regular file is refused without waiting on it.
bool copy_file(const std::string& from, const std::string& to, std::string* why = nullptr);

// A run ended by SIGINT, SIGTERM, SIGHUP or SIGXFSZ (the file-size limit) removes the temporary
// files of the writes under way, says "<program>: stopped by <signal>" on standard error and
// exits with 128 + the signal. Signals ignored when the program started stay ignored (a write at
// the limit then fails with its reason). The program name is kept, not copied.
void remove_temporaries_when_stopped(const char* program);

}  // namespace assetkit
