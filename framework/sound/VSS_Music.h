// Streamed music: one Ogg Vorbis stream played through one OpenAL source with four buffers
// that a player thread of its own keeps refilling.
#pragma once
#include <atomic>
#include <cstdint>

#include "framework/core/thread.h"
#include "framework/sound/Vorbis.h"

enum : int32_t {
    VSS_MUSIC_STOPPED = 0,
    VSS_MUSIC_PLAYING = 1,
    VSS_MUSIC_PAUSED = 2,  // pause toggled
    VSS_MUSIC_FINISHED = 3,
};

constexpr int32_t VSS_MUSIC_BUFFERS = 4;
constexpr int32_t VSS_MUSIC_BUFFER_BYTES = 32768;

struct VSS_Music_t;
using VSS_Music_p = VSS_Music_t*;
using VSS_MusicFill_t = int32_t (*)(VSS_Music_p music, uint32_t buffer);

// Shared by the calling thread and the player thread: state, loop and the player's liveness
// are atomic; the pending seeks and the decoder are used only under the mutex.
struct VSS_Music_t {
    char* name;
    uint32_t buffers[VSS_MUSIC_BUFFERS];
    uint32_t source;
    std::atomic<int32_t> state;
    int32_t kind;    // 0: Ogg Vorbis file, the only kind
    int32_t format;  // AL_FORMAT_MONO16 or AL_FORMAT_STEREO16
    std::atomic<int32_t> loop;
    VSS_MusicFill_t fill;
    Vorbis_t* decoder;
    int32_t seek_bytes;
    int32_t seek_time;
    SYS_Thread_p thread;
    SYS_Thread_Mutex_p mutex;
    bool seek_bytes_pending;
    bool seek_time_pending;
    std::atomic<bool> player_alive;  // from the thread's start until its last touch of the handle
};

VSS_Music_p VSS_NewMusic(int32_t kind, const char* name, int32_t from_memory);
int32_t VSS_FreeMusic(VSS_Music_p music);
int32_t VSS_PlayMusic(VSS_Music_p music);
int32_t VSS_StopMusic(VSS_Music_p music);
int32_t VSS_PauseMusic(VSS_Music_p music);
int64_t VSS_GetMusicPos(VSS_Music_p music);   // decoded bytes, ahead of what is heard
int32_t VSS_GetMusicTime(VSS_Music_p music);  // milliseconds, ahead of what is heard
int32_t VSS_SeekMusic(VSS_Music_p music, int32_t offset);
int32_t VSS_SeekMusicTime(VSS_Music_p music, int32_t milliseconds);
int32_t VSS_GetMusicState(VSS_Music_p music);
int32_t VSS_SetMusicLoop(VSS_Music_p music, int32_t loop);
int32_t VSS_GetMusicLoop(VSS_Music_p music);
int32_t VSS_SetMusicVolume(VSS_Music_p music, float gain);
float VSS_GetMusicVolume(VSS_Music_p music);

// The buffer-fill routine: applies pending seeks, decodes up to 32768 bytes into the buffer;
// returns the byte count, 0 at the end of a stream that does not loop.
int32_t _VSS_MusicFill(VSS_Music_p music, uint32_t buffer);
