/*
 * write_file succeeds only if the SysReplacement's open, write and commit each return 0, in that
 * order, and otherwise puts its reason() in why; copy_file reads the source whole through
 * read_regular and writes it the same way.
 */
#include "tools/assetkit/output.h"

#include <cerrno>
#include <cstring>

#include "framework/core/file-replace.h"
#include "tools/assetkit/regular_file.h"

namespace assetkit {

bool write_file(const std::string& path, const void* data, size_t size, std::string* why) {
    SysReplacement out;
    if (out.open(path.c_str()) == 0 && out.write(data, size) == 0 && out.commit() == 0) return true;
    if (why) *why = out.reason();
    return false;
}

bool copy_file(const std::string& from, const std::string& to, std::string* why) {
    std::vector<uint8_t> data;
    if (!read_regular(from, data)) {
        if (why)
            *why = std::string("cannot read: ") +
                   (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    return write_file(to, data.data(), data.size(), why);
}

}  // namespace assetkit
