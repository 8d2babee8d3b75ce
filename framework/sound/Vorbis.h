// Ogg Vorbis stream reader: a stream from the file layer (loose file, mounted directory or
// pack entry) decoded to 16-bit signed little-endian PCM with interleaved channels.
#pragma once
#include <cstdint>

struct SYS_File_t;
struct OggVorbis_File;

struct Vorbis_t {
    SYS_File_t* file;         // opened for binary reading; closed by Vorbis_Close
    OggVorbis_File* decoder;  // the library's stream state
    int64_t size;             // decoded size in bytes: frames x channels x 2
    int32_t channels;
    int32_t rate;  // Hz
};

Vorbis_t* Vorbis_Open(const char* name);
// Bytes decoded (at most length), 0 at the end, negative on a decoder error. Leaves the last
// error alone.
int32_t Vorbis_Read(Vorbis_t* stream, void* buffer, int32_t length);
// The rest of the stream in a new tracked block of `size` bytes.
void* Vorbis_DecodeAll(Vorbis_t* stream);
void Vorbis_Close(Vorbis_t* stream);
int64_t Vorbis_Tell(Vorbis_t* stream);                  // decoded bytes
double Vorbis_TellTime(Vorbis_t* stream);               // seconds
int64_t Vorbis_GetSize(Vorbis_t* stream);               // decoded bytes of the whole stream
int32_t Vorbis_Seek(Vorbis_t* stream, int32_t offset);  // to a decoded-byte offset
int32_t Vorbis_SeekTime(Vorbis_t* stream, int32_t milliseconds);
