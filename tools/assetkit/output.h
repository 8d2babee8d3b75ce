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

}  // namespace assetkit
