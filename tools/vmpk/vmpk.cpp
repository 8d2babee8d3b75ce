// vmpk: makes, lists and unpacks VMPK packs.
//   vmpk build <dir> <out.dat>    packs every file below dir
//   vmpk list <pack>              one line per entry: size, stored size, "z" or "raw", name
//   vmpk extract <pack> <dir>     writes every entry as a file below dir
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "framework/core/errors.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-pack-write.h"
#include "framework/core/file-replace.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/z.h"
#include "tools/common/tool-exit.h"

namespace {

const char* const kUsage =
    "usage: vmpk build <dir> <out.dat>    pack every file below dir\n"
    "       vmpk list <pack>              list the entries: size, stored size, z or raw, name\n"
    "       vmpk extract <pack> <dir>     write every entry as a file below dir\n";

// The length of the UTF-8 sequence at text[i] that prints as a character, or 0 when the byte
// there begins none (a stray byte, an incomplete or overlong sequence, or a C1 control).
size_t printable_sequence(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    unsigned lead = byte(i);
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    unsigned second = byte(i + 1);
    if ((lead == 0xC2 && second < 0xA0) || (lead == 0xE0 && second < 0xA0) ||
        (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return length;
}

// The text as it may reach a terminal: control characters (C0, DEL, C1) and bytes that are no
// UTF-8 character are written as \xNN, so a name cannot drive the terminal.
std::string escaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c >= 0x20 && c < 0x7F ? 1 : c >= 0x80 ? printable_sequence(text, i) : 0;
        if (length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
            ++i;
        }
    }
    return out;
}

// One line on standard error: "vmpk: ", the formatted text escaped, a line feed.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "vmpk: %s\n", escaped(text).c_str());
}

void print_skipped(void*, const char* name, const char* why) { say("skipped %s: %s", name, why); }

// Every fault of the walk or the writing fails the build with its own reason, which names the
// file and the system's reason; nothing is written then.
int build(const char* dir, const char* out) {
    char reason[4096] = "";
    if (SYS_PackWriteDir(dir, out, reason, sizeof reason, print_skipped, nullptr) == 0) return 0;
    if (SYS_GetError() == ERR_INVALID_ARGUMENT && std::strcmp(reason, "no entries") == 0)
        say("%s: no files to pack", dir);
    else
        say("%s", reason);
    return 1;
}

// Reads the whole file; false with the reason when it cannot. The open never waits (a FIFO or a
// device named as the pack), and what is not a regular file is refused.
bool read_file(const char* path, std::string& data, const char** why) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        *why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = "not a regular file";
        close(fd);
        return false;
    }
    // No pack passes 2 GiB: a larger file is refused before any of it is read.
    if (info.st_size > INT32_MAX) {
        *why = "larger than 2 GiB";
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        *why = std::strerror(errno);
        close(fd);
        return false;
    }
    char buffer[65536];
    size_t n;
    bool ok = true;
    try {
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
        ok = !std::ferror(f);
        if (!ok) *why = std::strerror(errno);
    } catch (const std::bad_alloc&) {  // larger than the memory the process may take
        ok = false;
        *why = std::strerror(ENOMEM);
    }
    std::fclose(f);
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
    const char* reason = "";
    if (!read_file(path, pack.bytes, &reason)) {
        say("%s: cannot read: %s", path, reason);
        return 1;
    }
    if (pack.bytes.size() > static_cast<size_t>(INT32_MAX)) {
        say("%s: larger than 2 GiB", path);
        return 1;
    }
    const char* why = "";
    auto size = static_cast<int64_t>(pack.bytes.size());
    if (sys_pack_read_header(pack.bytes.data(), size, size, &pack.header, &why)) {
        say("%s: %s", path, why);
        return 1;
    }
    if (SYS_ZUncompress(pack.bytes.data() + pack.header.catalog,
                        static_cast<int32_t>(size - pack.header.catalog), &pack.catalog,
                        &pack.catalog_length)) {
        say("%s: catalog does not unpack (code %d)", path, SYS_GetError());
        return 1;
    }
    if (sys_pack_walk_catalog(pack.catalog, pack.catalog_length, pack.header.count, size, nullptr, nullptr,
                              &why)) {
        say("%s: %s", path, why);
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
            say("%s: entry block header out of bounds", pack->path);
            return -1;
        }
    }
    std::printf("%10" PRId64 " %10" PRIu32 " %-3s %s\n", size, record->stored, z ? "z" : "raw",
                escaped(name_of(record)).c_str());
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

// The names seen so far by the check before an extraction.
struct NameCheck {
    Pack* pack;
    std::set<std::string_view> seen;  // views of the catalog, which outlives the check
};

// A name the program could not ask for as extracted is refused: one that leads out of the
// folder, and one given twice (the program reads the first, a file can hold only one).
int32_t check_name(void* context, const SYS_PackRecord_t* record) {
    auto* check = static_cast<NameCheck*>(context);
    std::string_view name = name_of(record);
    const char* fault = name_fault(name);
    if (!fault && !check->seen.emplace(name).second) fault = "a name given twice";
    if (fault) {
        say("%s: entry \"%s\" refused: %s", check->pack->path, escaped(name).c_str(), fault);
        return -1;
    }
    return 0;
}

// A name that is a file and also a folder of another name: both cannot be written.
int check_folders(const NameCheck& check) {
    for (std::string_view name : check.seen) {
        std::string folder = std::string(name) + "/";
        auto below = check.seen.lower_bound(folder);
        if (below != check.seen.end() && below->substr(0, folder.size()) == folder) {
            say("%s: entry \"%s\" refused: a name that is also the folder of \"%s\"", check.pack->path,
                escaped(name).c_str(), escaped(*below).c_str());
            return 1;
        }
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

// Every entry is written to its temporary file first; the files are replaced only once all are.
// The folder of the last entry stays open, so the entries of one folder open it once.
struct Extraction {
    Pack* pack;
    const char* dir;
    int dir_fd;
    SysReplaceBatch* batch;
    std::string_view last_folder;  // the last entry's folder as its name gives it
    Fd* last_fd;                   // open on it (-1 for dir itself)
    int last_index = SysReplaceBatch::kRoot;
};

// Opens, or makes and opens, the folder part below parent (recorded in the batch as index)
// without following a link, and records it in the batch as *folder; a failure names the folder
// as dir/upto. At most the parent's and the new descriptor are open, so the folders of a name of
// any depth are made one after the other. A folder made is recorded in the batch as it is made,
// which removes it again when the extraction fails.
int open_folder(int parent, int index, const std::string& part, const char* dir, std::string_view upto,
                SysReplaceBatch& batch, int* folder) {
    auto shown = [&] { return std::string(dir) + "/" + std::string(upto); };
    int fd = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        *folder = batch.make_folder(index, parent, part);
        if (*folder < 0 && errno != EEXIST) {
            int error = errno;
            say("%s: cannot create the folder: %s", shown().c_str(), std::strerror(error));
            return -1;
        }
        made = *folder >= 0;
        fd = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        int error = errno;
        struct stat st {};
        if (fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            say("%s: a link, which extract does not follow", shown().c_str());
        else
            say("%s: cannot open the folder: %s", shown().c_str(), std::strerror(error));
        return -1;
    }
    if (!made && (*folder = batch.folder(index, fd, part)) < 0) {
        say("%s: cannot open the folder: %s", shown().c_str(), std::strerror(ENOMEM));
        close(fd);
        return -1;
    }
    return fd;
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
            say("%s: entry \"%s\" does not unpack (code %d)", x->pack->path, name.c_str(), SYS_GetError());
            return -1;
        }
        data = static_cast<const char*>(unpacked.data);
        size = static_cast<size_t>(length);
    }
    size_t end = name.rfind('/');
    std::string_view folder_name =
        end == std::string::npos ? std::string_view() : std::string_view(name_of(record)).substr(0, end);
    size_t start = end == std::string::npos ? 0 : end + 1;
    if (folder_name != x->last_folder) {
        Fd& folder = *x->last_fd;
        if (folder.fd >= 0) close(folder.fd);
        folder.fd = -1;
        x->last_folder = {};
        x->last_index = SysReplaceBatch::kRoot;
        int index = SysReplaceBatch::kRoot;
        for (size_t from = 0, slash; from < start; from = slash + 1) {
            slash = name.find('/', from);
            int next = open_folder(folder.fd >= 0 ? folder.fd : x->dir_fd, index, name.substr(from, slash - from),
                                   x->dir, folder_name.substr(0, slash), *x->batch, &index);
            if (next < 0) return -1;
            if (folder.fd >= 0) close(folder.fd);
            folder.fd = next;
        }
        x->last_folder = folder_name;
        x->last_index = index;
    }
    // A link of the entry's name is replaced, never followed, and a failed write leaves what was
    // there.
    int fd = x->last_fd->fd >= 0 ? x->last_fd->fd : x->dir_fd;
    if (x->batch->add_at(fd, x->last_index, name.substr(start), data, size) != 0) {
        say("%s/%s: cannot write: %s", x->dir, name.c_str(), x->batch->reason().c_str());
        return -1;
    }
    return 0;
}

// Names each temporary file or second name of an old file that the batch could not remove; 1.
int say_left(const char* dir, const SysReplaceBatch& batch) {
    for (const std::string& left : batch.left()) say("%s/%s", dir, left.c_str());
    return batch.left().empty() ? 0 : 1;
}

int extract(const char* path, const char* dir) {
    Pack pack;
    if (read_pack(path, pack)) return 1;
    // Every name is checked before anything is written, so a refused pack leaves nothing behind.
    NameCheck check{&pack, {}};
    if (walk(pack, check_name, &check) || check_folders(check)) return 1;
    // A folder made for the extraction is recorded as the folders below it are: removed again
    // when the extraction fails or is stopped, kept once it is done.
    std::string made = dir;
    while (made.size() > 1 && made.back() == '/') made.pop_back();
    size_t slash = made.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : made.substr(0, slash);
    Fd parent_fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    SysReplaceBatch outer(parent_fd.fd);
    const std::string name = made.substr(slash + 1);
    if (parent_fd.fd < 0 ||
        (!name.empty() && outer.make_folder(SysReplaceBatch::kRoot, parent_fd.fd, name) < 0 && errno != EEXIST)) {
        say("%s: cannot create the folder: %s", dir, std::strerror(errno));
        return 1;
    }
    Fd dir_fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.fd < 0) {
        say("%s: cannot open the folder: %s", dir, std::strerror(errno));
        return 1;
    }
    SysReplaceBatch batch(dir_fd.fd);
    Fd last_fd(-1);
    Extraction x{&pack, dir, dir_fd.fd, &batch, {}, &last_fd};
    if (walk(pack, extract_record, &x)) {
        batch.abandon();
        say_left(dir, batch);
        return 1;
    }
    if (batch.commit() != 0) {
        say("%s/%s: cannot write: %s", dir, batch.failed().c_str(), batch.reason().c_str());
        return 1;
    }
    outer.commit();
    // Every file is in place, but a file the extraction made is left in the folder.
    return say_left(dir, batch);
}

int run(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "build") == 0) return build(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "list") == 0) return list(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "extract") == 0) return extract(argv[2], argv[3]);
    return tool_usage_error();
}

}  // namespace

// A listing or a usage text that did not all reach standard output fails the run; a build or an
// extraction stopped by a signal removes its temporary files (and the folders an extraction made).
int main(int argc, char** argv) { tool_main("vmpk", kUsage, argc, argv, run); }
