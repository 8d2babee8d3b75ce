// vmpk: makes, lists and unpacks VMPK packs.
//   vmpk build <dir> <out.dat>    packs every file below dir
//   vmpk list <pack>              one line per entry: size, stored size, "z" or "raw", name
//   vmpk extract <pack> <dir>     writes every entry as a file below dir
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/core/errors.h"
#include "framework/core/exit.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"

namespace {

const char* const kUsage =
    "usage: vmpk build <dir> <out.dat>    pack every file below dir\n"
    "       vmpk list <pack>              list the entries: size, stored size, z or raw, name\n"
    "       vmpk extract <pack> <dir>     write every entry as a file below dir\n";

int usage(FILE* to, int code) {
    std::fputs(kUsage, to);
    return code;
}

void print_skipped(void*, const char* name, const char* why) {
    std::fprintf(stderr, "vmpk: skipped %s: %s\n", name, why);
}

int build(const char* dir, const char* out) {
    if (DIR* d = opendir(dir)) {
        closedir(d);
    } else {
        std::fprintf(stderr, "vmpk: %s: cannot read the folder: %s\n", dir, std::strerror(errno));
        return 1;
    }
    char reason[512] = "";
    errno = 0;
    if (SYS_PackWriteDir(dir, out, reason, sizeof reason, print_skipped, nullptr) == 0) return 0;
    int system_error = errno;  // of the failed file operation, when one failed
    int32_t code = SYS_GetError();
    if (code == ERR_INVALID_ARGUMENT && std::strcmp(reason, "no entries") == 0)
        std::fprintf(stderr, "vmpk: %s: no files to pack\n", dir);
    else if (code == ERR_NO_FILE && system_error != 0)  // an output's reason names the system's own
        std::fprintf(stderr, "vmpk: %s: %s\n", reason, std::strerror(system_error));
    else
        std::fprintf(stderr, "vmpk: %s\n", reason);
    return 1;
}

// Reads the whole file; false with errno set when it cannot.
bool read_file(const char* path, std::string& data) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    bool ok = !std::ferror(f);
    int saved = errno;
    std::fclose(f);
    errno = saved;
    return ok;
}

// A pack read whole, with its unpacked catalog checked against the file's size.
struct Pack {
    const char* path = nullptr;
    std::string bytes;
    SYS_PackHeader_t header{};
    void* catalog = nullptr;
    int32_t catalog_length = 0;
    ~Pack() { SYS_MEM_FREE(catalog); }
};

int read_pack(const char* path, Pack& pack) {
    pack.path = path;
    if (!read_file(path, pack.bytes)) {
        std::fprintf(stderr, "vmpk: %s: cannot read: %s\n", path, std::strerror(errno));
        return 1;
    }
    if (pack.bytes.size() > static_cast<size_t>(INT32_MAX)) {
        std::fprintf(stderr, "vmpk: %s: larger than 2 GiB\n", path);
        return 1;
    }
    const char* why = "";
    auto size = static_cast<int64_t>(pack.bytes.size());
    if (sys_pack_read_header(pack.bytes.data(), size, size, &pack.header, &why)) {
        std::fprintf(stderr, "vmpk: %s: %s\n", path, why);
        return 1;
    }
    if (SYS_ZUncompress(pack.bytes.data() + pack.header.catalog,
                        static_cast<int32_t>(size - pack.header.catalog), &pack.catalog,
                        &pack.catalog_length)) {
        std::fprintf(stderr, "vmpk: %s: catalog does not unpack (code %d)\n", path, SYS_GetError());
        return 1;
    }
    if (sys_pack_walk_catalog(pack.catalog, pack.catalog_length, pack.header.count, size, nullptr, nullptr,
                              &why)) {
        std::fprintf(stderr, "vmpk: %s: %s\n", path, why);
        return 1;
    }
    return 0;
}

// Hands every record of the pack to visit; a visit that fails has printed its message.
int walk(Pack& pack, int32_t (*visit)(void*, const SYS_PackRecord_t*), void* context) {
    const char* why = "";
    return sys_pack_walk_catalog(pack.catalog, pack.catalog_length, pack.header.count,
                                 static_cast<int64_t>(pack.bytes.size()), visit, context, &why)
               ? 1
               : 0;
}

std::string_view name_of(const SYS_PackRecord_t* record) { return {record->name, record->name_length}; }

int32_t print_record(void* context, const SYS_PackRecord_t* record) {
    auto* pack = static_cast<Pack*>(context);
    bool z = record->flags & SYS_PACK_FLAG_Z;
    int64_t size = record->stored;
    if (z) {
        size = sys_z_unpacked_size(pack->bytes.data() + record->offset, record->stored);
        if (size < 0) {
            std::fprintf(stderr, "vmpk: %s: entry block header out of bounds\n", pack->path);
            return -1;
        }
    }
    std::printf("%10" PRId64 " %10" PRIu32 " %-3s %.*s\n", size, record->stored, z ? "z" : "raw",
                static_cast<int>(record->name_length), record->name);
    return 0;
}

int list(const char* path) {
    Pack pack;
    if (read_pack(path, pack)) return 1;
    return walk(pack, print_record, &pack);
}

// Why an entry's name could lead out of the folder it is extracted to, or null when it is a
// plain relative path: no empty, "." or ".." part, not absolute, no zero byte.
const char* name_fault(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name.find('\0') != std::string_view::npos) return "a name with a zero byte";
    if (name.front() == '/') return "an absolute name";
    for (size_t start = 0; start <= name.size();) {
        size_t end = std::min(name.find('/', start), name.size());
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return "a name with a \"..\" part";
        if (part.empty() || part == ".") return "a name with an empty or \".\" part";
        start = end + 1;
    }
    return nullptr;
}

int32_t check_name(void* context, const SYS_PackRecord_t* record) {
    auto* pack = static_cast<Pack*>(context);
    if (const char* fault = name_fault(name_of(record))) {
        std::fprintf(stderr, "vmpk: %s: entry \"%.*s\" refused: %s\n", pack->path,
                     static_cast<int>(record->name_length), record->name, fault);
        return -1;
    }
    return 0;
}

// A descriptor closed with its owner.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

struct Extraction {
    Pack* pack;
    const char* dir;
    int dir_fd;
};

// Opens, or makes and opens, the folder part below parent without following a link.
int open_folder(int parent, const std::string& part, const std::string& shown) {
    int fd = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "vmpk: %s: cannot create the folder: %s\n", shown.c_str(),
                         std::strerror(errno));
            return -1;
        }
        fd = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        struct stat st {};
        if (fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            std::fprintf(stderr, "vmpk: %s: a link, which extract does not follow\n", shown.c_str());
        else
            std::fprintf(stderr, "vmpk: %s: cannot open the folder: %s\n", shown.c_str(),
                         std::strerror(errno));
    }
    return fd;
}

// Writes the file as a temporary file beside it, then renames it over the name: a link of
// that name is replaced, never followed, and a failed write leaves what was there.
int write_entry(int folder, const std::string& base, const std::string& shown, const char* data,
                size_t size) {
    static unsigned serial = 0;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%06x",
                      (static_cast<unsigned>(getpid()) + serial++) & 0xFFFFFFu);
        temp = base + suffix;
        fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        std::fprintf(stderr, "vmpk: %s: cannot create: %s\n", shown.c_str(), std::strerror(errno));
        return 1;
    }
    Fd file(fd);
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "vmpk: %s: write failed: %s\n", shown.c_str(),
                         std::strerror(n < 0 ? errno : EIO));
            unlinkat(folder, temp.c_str(), 0);
            return 1;
        }
        done += static_cast<size_t>(n);
    }
    int closed = close(fd);
    file.fd = -1;
    if (closed != 0 || renameat(folder, temp.c_str(), folder, base.c_str()) != 0) {
        std::fprintf(stderr, "vmpk: %s: cannot write: %s\n", shown.c_str(), std::strerror(errno));
        unlinkat(folder, temp.c_str(), 0);
        return 1;
    }
    return 0;
}

// A tracked block released with its owner.
struct Unpacked {
    void* data = nullptr;
    ~Unpacked() { SYS_MEM_FREE(data); }
};

int32_t extract_record(void* context, const SYS_PackRecord_t* record) {
    auto* x = static_cast<Extraction*>(context);
    std::string name(name_of(record));
    const char* data = x->pack->bytes.data() + record->offset;
    size_t size = record->stored;
    Unpacked unpacked;
    if (record->flags & SYS_PACK_FLAG_Z) {
        int32_t length = 0;
        if (SYS_ZUncompress(data, static_cast<int32_t>(record->stored), &unpacked.data, &length)) {
            std::fprintf(stderr, "vmpk: %s: entry \"%s\" does not unpack (code %d)\n", x->pack->path,
                         name.c_str(), SYS_GetError());
            return -1;
        }
        data = static_cast<const char*>(unpacked.data);
        size = static_cast<size_t>(length);
    }
    std::string shown = std::string(x->dir) + "/";
    Fd folder(-1);
    size_t start = 0;
    for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        int next = open_folder(folder.fd >= 0 ? folder.fd : x->dir_fd, name.substr(start, slash - start),
                               shown + name.substr(0, slash));
        if (next < 0) return -1;
        if (folder.fd >= 0) close(folder.fd);
        folder.fd = next;
    }
    return write_entry(folder.fd >= 0 ? folder.fd : x->dir_fd, name.substr(start), shown + name, data, size)
               ? -1
               : 0;
}

int extract(const char* path, const char* dir) {
    Pack pack;
    if (read_pack(path, pack)) return 1;
    // Every name is checked before anything is written, so a refused pack leaves nothing behind.
    if (walk(pack, check_name, &pack)) return 1;
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vmpk: %s: cannot create the folder: %s\n", dir, std::strerror(errno));
        return 1;
    }
    Fd dir_fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.fd < 0) {
        std::fprintf(stderr, "vmpk: %s: cannot open the folder: %s\n", dir, std::strerror(errno));
        return 1;
    }
    Extraction x{&pack, dir, dir_fd.fd};
    return walk(pack, extract_record, &x);
}

int run(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return usage(stdout, 0);
    if (argc == 4 && std::strcmp(argv[1], "build") == 0) return build(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "list") == 0) return list(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "extract") == 0) return extract(argv[2], argv[3]);
    return usage(stderr, 2);
}

}  // namespace

int main(int argc, char** argv) { sys_exit(run(argc, argv)); }
