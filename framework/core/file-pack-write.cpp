#include "framework/core/file-pack-write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/errors.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-replace.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"

namespace {

constexpr uint64_t kMaxOffset = UINT32_MAX;

void put_u32_le(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

struct Reason {
    char* text;
    int32_t size;
    int32_t fail(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        if (text && size > 0) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, static_cast<size_t>(size), format, args);
            va_end(args);
        }
        return sys_fail(code);
    }
};

// The faults of a name, or null when the program can ask for it.
const char* name_fault(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name.size() > UINT16_MAX) return "name longer than 65535 bytes";
    if (name.front() == '/') return "absolute name";
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return "name with a \"..\" part";
        start = end + 1;
    }
    return nullptr;
}

int32_t check_names(const SYS_PackItem_t* items, int32_t count, Reason& reason) {
    if (!items || count <= 0) return reason.fail(ERR_INVALID_ARGUMENT, "no entries");
    std::set<std::string_view> seen;
    for (int32_t i = 0; i < count; ++i) {
        if (!items[i].name) return reason.fail(ERR_INVALID_ARGUMENT, "entry %d has no name", i);
        if (items[i].size < 0 || (items[i].size > 0 && !items[i].data))
            return reason.fail(ERR_INVALID_ARGUMENT, "%s: no data", items[i].name);
        if (const char* fault = name_fault(items[i].name))
            return reason.fail(ERR_INVALID_ARGUMENT, "%s: %s", items[i].name, fault);
        if (!seen.insert(items[i].name).second)
            return reason.fail(ERR_INVALID_ARGUMENT, "%s: name given twice", items[i].name);
    }
    return 0;
}

// A tracked compressed block, released with its owner.
struct Block {
    void* data = nullptr;
    int32_t size = 0;
    ~Block() { SYS_MEM_FREE(data); }
};

// The output, written to a temporary file beside it and renamed over it once complete: a pack
// that is not finished never replaces the one that was there.
class Output {
public:
    Output(const char* path, Reason& reason) : path_(path), reason_(reason) {}
    int32_t open() {
        if (file_.open(path_) != 0)
            return reason_.fail(ERR_WRITE_OPEN, "%s: %s", path_, file_.reason().c_str());
        return put(std::string(SYS_PACK_HEADER_SIZE, '\0'));
    }
    int32_t put(std::string_view bytes) { return put(bytes.data(), bytes.size()); }
    int32_t put(const void* bytes, size_t size) {
        if (file_.write(bytes, size) != 0)
            return reason_.fail(ERR_WRITE_OPEN, "%s: %s", path_, file_.reason().c_str());
        at_ += size;
        if (at_ > kMaxOffset) return reason_.fail(ERR_RANGE, "%s: pack larger than 4 GiB", path_);
        return 0;
    }
    uint64_t at() const { return at_; }
    // Writes the header over its placeholder and puts the pack in place.
    int32_t finish(uint32_t count, uint32_t catalog) {
        std::string header = "VMPK";
        put_u32_le(header, count);
        put_u32_le(header, catalog);
        if (file_.seek(0) != 0 || file_.write(header.data(), header.size()) != 0 || file_.commit() != 0)
            return reason_.fail(ERR_WRITE_OPEN, "%s: %s", path_, file_.reason().c_str());
        return 0;
    }

private:
    const char* path_;
    Reason& reason_;
    SysReplacement file_;
    uint64_t at_ = 0;
};

int32_t write_pack(const char* path, const SYS_PackItem_t* items, int32_t count, Reason& reason) {
    if (!path) return reason.fail(ERR_INVALID_ARGUMENT, "no output path");
    if (check_names(items, count, reason)) return -1;
    Output out(path, reason);
    if (out.open()) return -1;
    std::string catalog;
    for (int32_t i = 0; i < count; ++i) {
        const SYS_PackItem_t& item = items[i];
        Block block;
        if (item.size > 0 && SYS_ZCompress(item.data, item.size, &block.data, &block.size))
            return reason.fail(SYS_GetError(), "%s: cannot compress", item.name);
        bool z = block.data && block.size < item.size;
        uint32_t stored = static_cast<uint32_t>(z ? block.size : item.size);
        put_u32_le(catalog, stored);
        put_u32_le(catalog, static_cast<uint32_t>(out.at()));
        catalog.push_back(static_cast<char>(z ? SYS_PACK_FLAG_Z : 0));
        size_t length = std::strlen(item.name);
        catalog.push_back(static_cast<char>(length));
        catalog.push_back(static_cast<char>(length >> 8));
        catalog.append(item.name, length);
        if (out.put(z ? block.data : item.data, stored)) return -1;
    }
    if (catalog.size() > static_cast<size_t>(INT32_MAX)) return reason.fail(ERR_RANGE, "catalog too large");
    uint64_t catalog_offset = out.at();
    Block block;
    if (SYS_ZCompress(catalog.data(), static_cast<int32_t>(catalog.size()), &block.data, &block.size))
        return reason.fail(SYS_GetError(), "cannot compress the catalog");
    if (out.put(block.data, static_cast<size_t>(block.size))) return -1;
    return out.finish(static_cast<uint32_t>(count), static_cast<uint32_t>(catalog_offset));
}

// A file the walk chose: its name, whether the walk reached it through a link, and the file
// that it saw there.
struct Walked {
    std::string name;
    bool link;
    dev_t device;
    ino_t inode;
};

// Reads the file the walk saw: a link is followed only where the walk saw one, and the opened
// file must be the one it saw (same device and inode), so a link or file put in its place after
// the walk is not read. Fails with why set.
bool read_walked(const std::filesystem::path& path, const Walked& file, std::string& data, const char*& why) {
    why = "cannot read";
    int fd =
        ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (file.link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ELOOP) {
            why = "replaced by a link after the folder was read";
            errno = 0;
        }
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.device || st.st_ino != file.inode) {
        close(fd);
        why = "replaced after the folder was read";
        errno = 0;
        return false;
    }
    data.clear();
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) data.append(buffer, static_cast<size_t>(n));
    close(fd);
    if (data.size() > static_cast<size_t>(INT32_MAX)) why = "larger than 2 GiB";
    return n == 0 && data.size() <= static_cast<size_t>(INT32_MAX);
}

// Why an entry of the folder's walk is not packed, or null when it is a regular file below the
// folder's real path or a folder that the walk enters.
const char* left_out_because(const std::filesystem::directory_entry& entry,
                             const std::filesystem::path& real_root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status own = entry.symlink_status(ec);
    if (ec) return "cannot be read";
    if (fs::is_directory(own)) return nullptr;
    if (fs::is_symlink(own)) {
        fs::file_status target = entry.status(ec);
        if (ec || !fs::exists(target)) return "broken link";
        if (fs::is_directory(target)) return "link to a folder, not followed";
        fs::path real = fs::canonical(entry.path(), ec);
        std::string_view text = real.native(), root = real_root.native();
        bool below = !ec && text.starts_with(root) && text.size() > root.size() &&
                     (root == "/" || text[root.size()] == '/');
        if (!below) return "link out of the folder";
        own = target;
    }
    return fs::is_regular_file(own) ? nullptr : "not a regular file";
}

}  // namespace

int32_t SYS_PackWrite(const char* path, const SYS_PackItem_t* items, int32_t count, char* reason,
                      int32_t reason_size) {
    SYS_ClearError();
    Reason r{reason, reason_size};
    return write_pack(path, items, count, r);
}

int32_t SYS_PackWriteDir(const char* dir, const char* path, char* reason, int32_t reason_size,
                         SYS_PackSkip_f skipped, void* context) {
    namespace fs = std::filesystem;
    SYS_ClearError();
    Reason r{reason, reason_size};
    if (!dir) return r.fail(ERR_INVALID_ARGUMENT, "no directory");
    std::error_code ec;
    fs::path root(dir);
    fs::path real_root = fs::canonical(root, ec);
    if (ec) return r.fail(ERR_NO_FILE, "%s: cannot read the directory", dir);
    std::vector<Walked> files;
    std::vector<std::pair<std::string, const char*>> left_out;
    // Directory links are not followed, so a link loop cannot make the walk endless.
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return r.fail(ERR_NO_FILE, "%s: cannot read the directory", dir);
    for (; it != end; it.increment(ec)) {
        if (ec) return r.fail(ERR_NO_FILE, "%s: cannot read the directory", dir);
        if (it->path().filename().native().starts_with('.')) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        std::string name = it->path().lexically_relative(root).generic_string();
        if (const char* why = left_out_because(*it, real_root))
            left_out.emplace_back(name, why);
        else if (struct stat st{}; it->is_regular_file(ec) && lstat(it->path().c_str(), &st) == 0) {
            bool link = S_ISLNK(st.st_mode);
            if (!link || stat(it->path().c_str(), &st) == 0)
                files.push_back({name, link, st.st_dev, st.st_ino});
        }
    }
    std::sort(files.begin(), files.end(), [](const Walked& a, const Walked& b) { return a.name < b.name; });
    std::sort(left_out.begin(), left_out.end());
    if (skipped)
        for (const auto& [name, why] : left_out) skipped(context, name.c_str(), why);
    std::vector<std::string> contents(files.size());
    std::vector<SYS_PackItem_t> items(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const char* why = nullptr;
        if (!read_walked(root / files[i].name, files[i], contents[i], why))
            return r.fail(ERR_NO_FILE, "%s: %s", files[i].name.c_str(), why);
        items[i] = {files[i].name.c_str(), contents[i].data(), static_cast<int32_t>(contents[i].size())};
    }
    return write_pack(path, items.data(), static_cast<int32_t>(items.size()), r);
}
