#include "framework/sound/Vorbis.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

constexpr int32_t kDecodePiece = 8192;

SYS_File_t* source_file(void* source) { return static_cast<SYS_File_t*>(source); }

// The library's input, read through the file layer. A failed read is reported as no bytes with
// errno set, which the library takes as a read error; it never sees a negative count.
size_t read_source(void* buffer, size_t size, size_t count, void* source) {
    if (size == 0 || count == 0) return 0;
    size_t most = INT32_MAX / size;  // elements that fit in one read of the file layer
    if (count > most) count = most;
    int32_t got = SYS_FileRead(source_file(source), buffer, static_cast<int32_t>(size * count));
    if (got < 0) {
        errno = EIO;
        return 0;
    }
    return static_cast<size_t>(got) / size;
}

int seek_source(void* source, ogg_int64_t offset, int whence) {
    SYS_File_t* file = source_file(source);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = SYS_FileTell(file);
    else if (whence == SEEK_END)
        base = file->size;
    else if (whence != SEEK_SET)
        return -1;
    if (base < 0) return -1;
    int64_t target = base + offset;
    if (offset > INT32_MAX || offset < -static_cast<int64_t>(INT32_MAX) || target < 0 || target > INT32_MAX) {
        return -1;
    }
    return SYS_FileSeek(file, static_cast<int32_t>(target)) < 0 ? -1 : 0;
}

int close_source(void* source) {
    SYS_FileClose(source_file(source));
    return 0;
}

long tell_source(void* source) { return SYS_FileTell(source_file(source)); }

const ov_callbacks kCallbacks = {read_source, seek_source, close_source, tell_source};

// Decoded bytes of the whole stream; 0 when the library cannot tell.
int64_t decoded_size(Vorbis_t* stream) {
    ogg_int64_t frames = ov_pcm_total(stream->decoder, -1);
    return frames > 0 ? static_cast<int64_t>(frames) * stream->channels * 2 : 0;
}

}  // namespace

Vorbis_t* Vorbis_Open(const char* name) {
    SYS_ClearError();
    auto* stream = static_cast<Vorbis_t*>(SYS_MemGet(sizeof(Vorbis_t), "struct"));
    auto* decoder = static_cast<OggVorbis_File*>(SYS_MemGet(sizeof(OggVorbis_File), "file struct"));
    if (!stream || !decoder) {
        SYS_MEM_FREE(stream);
        SYS_MEM_FREE(decoder);
        return sys_fail_null(ERR_NO_MEMORY);
    }
    // The file layer reports a file it cannot open to the error callback itself.
    SYS_File_t* file = name ? SYS_FileOpen(name, 0) : nullptr;
    if (!file) {
        SYS_MEM_FREE(stream);
        SYS_MEM_FREE(decoder);
        return sys_fail_null(ERR_NO_FILE);
    }
    // On failure the library leaves the file to its caller.
    if (ov_open_callbacks(file, decoder, nullptr, 0, kCallbacks) != 0) {
        SYS_FileClose(file);
        SYS_MEM_FREE(stream);
        SYS_MEM_FREE(decoder);
        return sys_fail_null(ERR_NO_FILE);
    }
    stream->file = file;
    stream->decoder = decoder;
    vorbis_info* info = ov_info(decoder, -1);
    stream->channels = info ? info->channels : 0;
    stream->rate = info ? static_cast<int32_t>(info->rate) : 0;
    stream->size = decoded_size(stream);
    SYS_LogLevel(2, "[vorbis][%s:%d:%s()] stream: %s\n", SYS_HERE, name);
    SYS_LogLevel(2, "[vorbis][%s:%d:%s()]  - channels: %d\n", SYS_HERE, stream->channels);
    SYS_LogLevel(2, "[vorbis][%s:%d:%s()]  - rate: %dHz\n", SYS_HERE, stream->rate);
    SYS_LogLevel(2, "[vorbis][%s:%d:%s()]  - size: %lld bytes\n", SYS_HERE,
                 static_cast<long long>(stream->size));
    return stream;
}

int32_t Vorbis_Read(Vorbis_t* stream, void* buffer, int32_t length) {
    if (!stream || !buffer || length <= 0) return length == 0 ? 0 : OV_EINVAL;
    long got;
    do {
        // A hole (a lost page) is skipped: the data after it still plays.
        got = ov_read(stream->decoder, static_cast<char*>(buffer), length, 0, 2, 1, nullptr);
    } while (got == OV_HOLE);
    return static_cast<int32_t>(got);
}

void* Vorbis_DecodeAll(Vorbis_t* stream) {
    SYS_ClearError();
    if (!stream) return sys_fail_null(ERR_INVALID_ARGUMENT);
    if (stream->size > INT32_MAX) return sys_fail_null(ERR_NO_MEMORY);
    auto size = static_cast<int32_t>(stream->size);
    auto* buffer = static_cast<char*>(SYS_MemGet(size > 0 ? size : 1, "buffer"));
    if (!buffer) return sys_fail_null(ERR_NO_MEMORY);
    // A decoder error ends the decoding like the end of the stream; the rest stays zero.
    for (int32_t used = 0; used < size;) {
        int32_t got = Vorbis_Read(stream, buffer + used, std::min(kDecodePiece, size - used));
        if (got <= 0) break;
        used += got;
    }
    return buffer;
}

void Vorbis_Close(Vorbis_t* stream) {
    if (!stream) return;
    ov_clear(stream->decoder);  // closes the file through the close callback
    SYS_MEM_FREE(stream->decoder);
    SYS_MEM_FREE(stream);
}

int64_t Vorbis_Tell(Vorbis_t* stream) {
    SYS_ClearError();
    if (!stream) return sys_fail(ERR_INVALID_ARGUMENT);
    return static_cast<int64_t>(ov_pcm_tell(stream->decoder)) * stream->channels * 2;
}

double Vorbis_TellTime(Vorbis_t* stream) {
    SYS_ClearError();
    if (!stream) return sys_fail(ERR_INVALID_ARGUMENT);
    return ov_time_tell(stream->decoder);
}

int64_t Vorbis_GetSize(Vorbis_t* stream) {
    SYS_ClearError();
    if (!stream) return sys_fail(ERR_INVALID_ARGUMENT);
    return decoded_size(stream);
}

int32_t Vorbis_Seek(Vorbis_t* stream, int32_t offset) {
    SYS_ClearError();
    if (!stream || stream->channels <= 0) return sys_fail(ERR_INVALID_ARGUMENT);
    return ov_pcm_seek(stream->decoder, offset / stream->channels / 2);
}

int32_t Vorbis_SeekTime(Vorbis_t* stream, int32_t milliseconds) {
    SYS_ClearError();
    if (!stream) return sys_fail(ERR_INVALID_ARGUMENT);
    return ov_time_seek(stream->decoder, static_cast<double>(static_cast<float>(milliseconds) * 0.001f));
}
