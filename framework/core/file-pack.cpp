#include "framework/core/file-pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/core/file-dir.h"
#include "framework/core/file-pack-catalog.h"
#include "framework/core/file-regularfile.h"
#include "framework/core/list.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"
#include "framework/core/z.h"

namespace {

SYS_List_p packs = nullptr;  // SYS_Pack_t records, the most recently mounted first
const char* last_refusal = nullptr;
SysPackMountHook mount_hook = nullptr;
void* mount_hook_context = nullptr;

// One open file of an entry: its own copy of the data and its own position, so two opens of
// one entry (the music thread reading while the main thread opens others) never meet.
struct OpenEntry {
    const SYS_PackEntry_t* entry;
    unsigned char* data;  // null for an empty entry
    uint32_t size;
    uint32_t position;
};

OpenEntry* open_of(SYS_File_p file) { return static_cast<OpenEntry*>(file->entry); }

const SYS_PackEntry_t* find_in(const SYS_Pack_t* pack, const char* name) {
    for (int32_t i = 0; i < pack->count; ++i)
        if (std::strcmp(pack->entries[i].name, name) == 0) return &pack->entries[i];
    return nullptr;
}

const SYS_PackEntry_t* find_entry(const char* name, SYS_Pack_t** owner = nullptr) {
    if (!name) return nullptr;
    for (SYS_List_p node = packs; node; node = node->next) {
        auto* pack = static_cast<SYS_Pack_t*>(node->data);
        if (const SYS_PackEntry_t* e = find_in(pack, name)) {
            if (owner) *owner = pack;
            return e;
        }
    }
    return nullptr;
}

void release_pack(SYS_Pack_t*& pack) {
    if (!pack) return;
    for (int32_t i = 0; i < pack->count; ++i) SYS_MEM_FREE(pack->entries[i].name);
    SYS_MEM_FREE(pack->entries);
    if (pack->file) SYS_FileClose(pack->file);
    SYS_MEM_FREE(pack->path);
    SYS_MEM_FREE(pack);
}

// Seeks and reads exactly length bytes of the pack file; a short read gives code 3.
int32_t read_at(SYS_File_p file, uint32_t offset, void* buffer, uint32_t length) {
    if (SYS_FileSeek(file, static_cast<int32_t>(offset)) != 0) return sys_fail(ERR_FILE_SHORT);
    if (length == 0) return 0;
    if (SYS_FileRead(file, buffer, static_cast<int32_t>(length)) != static_cast<int32_t>(length))
        return sys_fail(ERR_FILE_SHORT);
    return 0;
}

// What the mount builds; everything not handed over is released on the way out.
struct Mount {
    SYS_Pack_t* pack = nullptr;
    void* catalog = nullptr;
    int64_t file_size = 0;
    const char* why = nullptr;
    ~Mount() {
        SYS_MEM_FREE(catalog);
        release_pack(pack);
    }
    int32_t refuse(const char* text) {
        why = text;
        return sys_fail(ERR_NOT_A_PACK);
    }
};

// Fills the next entry from one catalog record; a compressed entry's size comes from the
// header of its block in the file.
int32_t add_entry(void* context, const SYS_PackRecord_t* record) {
    auto* m = static_cast<Mount*>(context);
    SYS_PackEntry_t& e = m->pack->entries[m->pack->count];
    e.stored = record->stored;
    e.offset = record->offset;
    e.flags = record->flags;
    e.size = record->stored;
    if (e.flags & SYS_PACK_FLAG_Z) {
        unsigned char header[SYS_Z_HEADER_SIZE];
        if (record->stored < SYS_Z_HEADER_SIZE) return m->refuse("compressed entry shorter than its header");
        if (read_at(m->pack->file, record->offset, header, sizeof header)) {
            m->why = "file shorter than its catalog says";
            return -1;
        }
        int32_t size = sys_z_unpacked_size(header, record->stored);
        if (size < 0) return m->refuse("compressed entry with an impossible size");
        e.size = static_cast<uint32_t>(size);
    }
    e.name = static_cast<char*>(SYS_MemGet(record->name_length + 1, "pack: name"));
    if (!e.name) return sys_fail(ERR_NO_MEMORY);
    std::memcpy(e.name, record->name, record->name_length);
    ++m->pack->count;
    SYS_LogLevel(2 * sys_log_switch.file, "[file-pack][%s:%d:%s()]     - %s\n", SYS_HERE, e.name);
    return 0;
}

// Opens the pack file on disk for reading without waiting, so a FIFO or a device of that name
// never blocks the mount, and checks on that descriptor that it is a regular file. The
// descriptor, or -1: what is refused is refused before the file layer sees it, so no error
// callback hears of it.
int check_pack_file(const char* path, Mount& m) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) m.why = std::strerror(errno);
        sys_fail(ERR_NO_FILE);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        m.why = std::strerror(errno);
        sys_fail(ERR_NO_FILE);
    } else if (!S_ISREG(st.st_mode)) {
        // A folder that the directory handler could not list is named with that reason.
        m.why = S_ISDIR(st.st_mode) && sys_dir_refusal() ? sys_dir_refusal() : "not a regular file";
        sys_fail(ERR_NOT_A_PACK);
    } else if (st.st_size > INT32_MAX) {  // the file layer's positions and sizes are 32-bit
        m.why = "larger than 2 GiB";
        sys_fail(ERR_RANGE);
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    return -1;
}

// Hands the checked descriptor to the regular-file open in place of its own open by name.
int hand_over(const char*, int32_t, void* context) {
    int* fd = static_cast<int*>(context);
    int given = *fd;
    *fd = -1;
    if (given < 0) errno = EBADF;
    return given;
}

// The pack file as an open file of the file layer, a regular file read through the descriptor
// that was checked: whatever is put at the path afterwards is never read. The descriptor is
// the record's (or closed) afterwards. Null with the code and the error callback told, as a
// failed open of the file layer does.
SYS_File_p open_checked(const char* path, int fd) {
    SYS_LogLevel(2 * sys_log_switch.file, "[file][%s:%d:%s()] opening %s...\n", SYS_HERE, path);
    const SYS_FileHandler_t& regular = SYS_RegularFileHandler;
    auto* file = static_cast<SYS_File_p>(SYS_MemGet(sizeof(SYS_File_t), "SYS_FileOpen"));
    char* copy = file ? SYS_StrDup(path) : nullptr;
    int32_t rc = -1;
    if (copy) {
        file->path = copy;
        file->size = -1;
        file->handler = &regular;
        file->seek = regular.seek;
        file->read = regular.read;
        file->gets = regular.gets;
        file->puts = regular.puts;
        file->write = regular.write;
        file->eof = regular.eof;
        file->tell = regular.tell;
        file->close = regular.close;
        file->exists = regular.exists;
        file->size_of = regular.size;
        rc = sys_file_open_reg_with(file, hand_over, &fd);
    } else {
        sys_fail(ERR_NO_MEMORY);
    }
    if (fd >= 0) close(fd);
    if (rc == 0) return file;
    int32_t code = SYS_GetError();
    SYS_MEM_FREE(copy);
    SYS_MEM_FREE(file);
    SYS_SetErrorPath(code, path);
    return nullptr;
}

int32_t mount_pack(const char* path, Mount& m) {
    int fd = check_pack_file(path, m);
    if (fd < 0) return -1;
    if (mount_hook) mount_hook(mount_hook_context, path);
    SYS_File_p file = open_checked(path, fd);
    if (!file) return -1;
    m.pack = static_cast<SYS_Pack_t*>(SYS_MemGet(sizeof(SYS_Pack_t), "pack: tree list"));
    if (!m.pack) {
        SYS_FileClose(file);
        return sys_fail(ERR_NO_MEMORY);
    }
    m.pack->file = file;
    m.file_size = file->size;
    unsigned char bytes[SYS_PACK_HEADER_SIZE];
    int32_t got = SYS_FileRead(file, bytes, sizeof bytes);
    SYS_PackHeader_t header{};
    if (sys_pack_read_header(bytes, got, m.file_size, &header, &m.why)) return -1;
    int32_t level = 2 * sys_log_switch.file;
    SYS_LogLevel(level, "[file-pack][%s:%d:%s()] %s\n", SYS_HERE, path);
    SYS_LogLevel(level, "[file-pack][%s:%d:%s()]  - number of entries: %d\n", SYS_HERE,
                 static_cast<int32_t>(header.count));
    SYS_LogLevel(level, "[file-pack][%s:%d:%s()]  - catalog's offset: %u\n", SYS_HERE, header.catalog);

    m.pack->path = SYS_StrDup(path);
    int32_t packed_size = static_cast<int32_t>(m.file_size - header.catalog);
    auto* packed = static_cast<unsigned char*>(SYS_MemGet(packed_size, "pack: tree buffer"));
    if (!m.pack->path || !packed) {
        SYS_MEM_FREE(packed);
        return sys_fail(ERR_NO_MEMORY);
    }
    int32_t length = 0;
    int32_t rc = read_at(file, header.catalog, packed, static_cast<uint32_t>(packed_size));
    if (rc) m.why = "file shorter than its size";
    if (rc == 0 && (rc = SYS_ZUncompress(packed, packed_size, &m.catalog, &length)) != 0)
        m.why = "catalog does not unpack";
    SYS_MEM_FREE(packed);
    if (rc) return -1;
    // Checked whole before the entries are allocated by the count it confirms.
    if (sys_pack_walk_catalog(m.catalog, length, header.count, m.file_size, nullptr, nullptr, &m.why))
        return -1;
    uint64_t bytes_needed = uint64_t{header.count} * sizeof(SYS_PackEntry_t);
    if (bytes_needed > INT32_MAX) return sys_fail(ERR_NO_MEMORY);
    m.pack->entries = static_cast<SYS_PackEntry_t*>(SYS_MemGet(static_cast<int32_t>(bytes_needed), "list"));
    if (!m.pack->entries) return sys_fail(ERR_NO_MEMORY);
    SYS_LogLevel(level, "[file-pack][%s:%d:%s()]  - files:\n", SYS_HERE);
    if (sys_pack_walk_catalog(m.catalog, length, header.count, m.file_size, add_entry, &m, &m.why)) return -1;
    SYS_List_p head = SYS_ListAddFirst(packs, m.pack);
    if (!head) return sys_fail(ERR_NO_MEMORY);
    packs = head;
    m.pack = nullptr;
    return 0;
}

int32_t pack_mount(const char* path) {
    SYS_ClearError();
    last_refusal = nullptr;
    if (!path) return sys_fail(ERR_INVALID_ARGUMENT);
    int32_t code = 0;
    const char* why = nullptr;
    {
        Mount m;
        if (mount_pack(path, m) == 0) return 0;
        code = SYS_GetError();
        why = m.why;
    }
    last_refusal = why;
    // Closing the pack file on the way out may clear the code of the failing step.
    if (why) SYS_LogLevel(1, "[file-pack][%s:%d:%s()] %s: refused: %s\n", SYS_HERE, path, why);
    return sys_fail(code);
}

// Reads the entry's data into a buffer of this open's own, unpacking a compressed block.
int32_t load(const SYS_Pack_t* pack, const SYS_PackEntry_t* e, OpenEntry* open) {
    if (e->stored == 0) return 0;
    auto* stored = static_cast<unsigned char*>(SYS_MemGet(static_cast<int32_t>(e->stored), "open: buffer"));
    if (!stored) return sys_fail(ERR_NO_MEMORY);
    if (read_at(pack->file, e->offset, stored, e->stored)) {
        SYS_MEM_FREE(stored);
        return -1;
    }
    if (!(e->flags & SYS_PACK_FLAG_Z)) {
        open->data = stored;
        open->size = e->stored;
        return 0;
    }
    void* data = nullptr;
    int32_t size = 0;
    int32_t rc = SYS_ZUncompress(stored, static_cast<int32_t>(e->stored), &data, &size);
    SYS_MEM_FREE(stored);
    if (rc) return -1;
    open->data = static_cast<unsigned char*>(data);
    open->size = static_cast<uint32_t>(size);
    return 0;
}

int32_t pack_open(SYS_File_p file) {
    SYS_ClearError();
    if (file->flags & (SYS_FILE_WRITE | SYS_FILE_APPEND)) return sys_fail(ERR_NO_HANDLER);
    SYS_Pack_t* pack = nullptr;
    const SYS_PackEntry_t* e = find_entry(file->path, &pack);
    if (!e) return sys_fail(ERR_NO_FILE);
    auto* open = static_cast<OpenEntry*>(SYS_MemGet(sizeof(OpenEntry), "open: entry"));
    if (!open) return sys_fail(ERR_NO_MEMORY);
    open->entry = e;
    if (load(pack, e, open)) {
        SYS_MEM_FREE(open);
        return -1;
    }
    file->entry = open;
    file->handle = pack->file;
    file->size = static_cast<int32_t>(open->size);
    return 0;
}

int32_t pack_seek(SYS_File_p file, int32_t position) {
    SYS_ClearError();
    if (position < 0) return sys_fail(ERR_INVALID_ARGUMENT);
    OpenEntry* open = open_of(file);
    open->position = std::min(static_cast<uint32_t>(position), open->size);
    return 0;
}

int32_t pack_read(SYS_File_p file, void* buffer, int32_t length) {
    SYS_ClearError();
    if (length < 0 || (!buffer && length > 0)) return sys_fail(ERR_INVALID_ARGUMENT);
    OpenEntry* open = open_of(file);
    uint32_t count = std::min(static_cast<uint32_t>(length), open->size - open->position);
    if (count) std::memcpy(buffer, open->data + open->position, count);
    open->position += count;
    return static_cast<int32_t>(count);
}

// One line: at most size - 1 bytes, up to and with the first line feed.
char* pack_gets(SYS_File_p file, char* buffer, int32_t size) {
    SYS_ClearError();
    if (!buffer || size <= 0) return sys_fail_null(ERR_INVALID_ARGUMENT);
    OpenEntry* open = open_of(file);
    std::memset(buffer, 0, static_cast<size_t>(size));
    uint32_t limit = std::min(static_cast<uint32_t>(size - 1), open->size - open->position);
    uint32_t count = 0;
    while (count < limit) {
        char c = static_cast<char>(open->data[open->position + count]);
        buffer[count++] = c;
        if (c == '\n') break;
    }
    open->position += count;
    return buffer[0] ? buffer : nullptr;
}

int32_t pack_puts(SYS_File_p, const char*) { return sys_fail(ERR_NO_HANDLER); }
int32_t pack_write(SYS_File_p, const void*, int32_t) { return sys_fail(ERR_NO_HANDLER); }

int32_t pack_eof(SYS_File_p file) {
    SYS_ClearError();
    OpenEntry* open = open_of(file);
    return open->position >= open->size ? 1 : 0;
}

int32_t pack_tell(SYS_File_p file) {
    SYS_ClearError();
    return static_cast<int32_t>(open_of(file)->position);
}

int32_t pack_close(SYS_File_p file) {
    SYS_ClearError();
    auto* open = open_of(file);
    if (open) SYS_MEM_FREE(open->data);
    SYS_MEM_FREE(open);
    file->entry = nullptr;
    return 0;
}

int32_t pack_exists(const char* name) {
    SYS_ClearError();
    return find_entry(name) ? 0 : sys_fail(ERR_NO_FILE);
}

int32_t pack_size(const char* name) {
    SYS_ClearError();
    const SYS_PackEntry_t* e = find_entry(name);
    return e ? static_cast<int32_t>(e->size) : sys_fail(ERR_NO_FILE);
}

}  // namespace

const SYS_FileHandler_t SYS_PackHandler = {
    "Pack handler", pack_mount, pack_open, pack_seek,  pack_read,   pack_gets, pack_puts,
    pack_write,     pack_eof,   pack_tell, pack_close, pack_exists, pack_size,
};

SYS_Pack_t* SYS_FilePackFind(const char* name) {
    SYS_Pack_t* pack = nullptr;
    find_entry(name, &pack);
    return pack;
}

const char* sys_pack_refusal() { return last_refusal; }

bool sys_pack_file_bytes(SYS_File_p file, const uint8_t** data, int32_t* size) {
    if (!file || file->handler != &SYS_PackHandler || !file->entry) return false;
    const OpenEntry* open = open_of(file);
    *data = open->data;
    *size = static_cast<int32_t>(open->size);
    return true;
}

void sys_pack_unmount_all() {
    while (packs) {
        auto* pack = static_cast<SYS_Pack_t*>(packs->data);
        packs = SYS_ListRemove(packs, pack);
        release_pack(pack);
    }
}

void sys_pack_mount_set_hook(SysPackMountHook hook, void* context) {
    mount_hook = hook;
    mount_hook_context = context;
}
